#include "tracing/skill_model.h"

#include <algorithm>
#include <cmath>

namespace velmora::server {

SkillModel::SkillModel(double prior, double learn, std::vector<LevelEmission> per_level)
    : m_prior(prior),
      m_learn(learn),
      m_levels(std::move(per_level))
{
}

SkillModel::SkillModel(const BktParameters& plain)
    : SkillModel(plain.prior(), plain.learn(), {{plain.guess(), plain.slip()}})
{
}

SkillModel SkillModel::defaults() { return SkillModel(BktParameters::defaults()); }

LevelEmission SkillModel::default_emission(int level)
{
    if (level <= 0)
        return {BktParameters::kDefaultGuess, BktParameters::kDefaultSlip};
    // From 0.25 guess and 0.05 slip at level 1 by 0.05 a level to 0.05 and 0.25 at level 5:
    // guess + slip stays at the literature's 0.3, so a right answer is equally strong evidence
    // on average, and a hard question answered right says more than an easy one.
    int step = std::min(level, 5) - 1;
    return {0.25 - 0.05 * step, 0.05 + 0.05 * step};
}

Result<SkillModel> SkillModel::create(double prior, double learn, std::vector<LevelEmission> per_level)
{
    if (per_level.empty())
        per_level.push_back(default_emission(0));
    if (per_level.size() > static_cast<std::size_t>(kMaxLevel) + 1)
        return Error::invalid("too many levels");
    for (const auto& level : per_level) {
        // BktParameters holds the rules for each set of four.
        auto checked = BktParameters::create(prior, learn, level.guess, level.slip);
        if (!checked)
            return checked.error();
    }
    return SkillModel(prior, learn, std::move(per_level));
}

LevelEmission SkillModel::emission(int level) const
{
    if (level >= 0 && static_cast<std::size_t>(level) < m_levels.size())
        return m_levels[static_cast<std::size_t>(level)];
    return default_emission(level);
}

double SkillModel::predict_right(double mastery, int level) const
{
    double known = std::clamp(mastery, 0.0, 1.0);
    auto e = emission(level);
    return known * (1 - e.slip) + (1 - known) * e.guess;
}

double SkillModel::posterior(double mastery, AnswerOutcome outcome, int level) const
{
    double known = std::clamp(mastery, 0.0, 1.0);
    auto e = emission(level);
    double evidence_if_known = outcome == AnswerOutcome::Correct ? 1 - e.slip : e.slip;
    double evidence_if_unknown = outcome == AnswerOutcome::Correct ? e.guess : 1 - e.guess;
    double total = known * evidence_if_known + (1 - known) * evidence_if_unknown;
    // 0 only for an impossible answer (a slip where slip is 0 and mastery 1): keep the estimate.
    if (total <= 0)
        return known;
    return known * evidence_if_known / total;
}

double SkillModel::update(double mastery, AnswerOutcome outcome, int level) const
{
    double after_answer = posterior(mastery, outcome, level);
    // Kept off certainty: a run of right answers to hard questions would otherwise round the
    // estimate to exactly 1, which no later wrong answer could move, and the levels served would
    // never come down again.
    return std::clamp(after_answer + (1 - after_answer) * m_learn, 0.0, kMaxEstimate);
}

}
