#include "tracing/bkt_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace velmora::server {

namespace {

// Keeps every probability off 0 and 1, where a single surprising answer would have no
// explanation and the likelihood would fall to zero.
constexpr double kFloor = 1e-4;

struct Parameters {
    double prior, learn;
    std::vector<LevelEmission> levels;  // by level class
};

// Expected counts of one level class.
struct LevelCounts {
    double right_while_unknown = 0, unknown = 0;
    double wrong_while_known = 0, known = 0;
};

// Expected counts of one E-step, summed over students.
struct Counts {
    double known_first = 0;          // expected students knowing the skill at their first answer
    double learned = 0;              // expected unknown -> known moves
    double unknown_before_move = 0;  // expected unknown states that had a next step
    std::vector<LevelCounts> levels;
    double log_likelihood = 0;
};

// Forward-backward over one student's answers, scaled at each step so that long sequences
// never underflow. State 0 is "does not know", 1 is "knows".
class ForwardBackward {
public:
    ForwardBackward(std::size_t longest, LevelUse use)
        : m_alpha(longest),
          m_beta(longest),
          m_scale(longest),
          m_emit(longest),
          m_use(use)
    {
    }

    int class_of(std::uint8_t answer) const { return m_use == LevelUse::Ignored ? 0 : AnswerSequences::level(answer); }

    void add(std::span<const std::uint8_t> answers, const Parameters& p, Counts& counts)
    {
        std::size_t steps = answers.size();
        // P(this answer | unknown) and P(this answer | known), looked up once per answer.
        for (std::size_t t = 0; t < steps; ++t) {
            const auto& e = p.levels[static_cast<std::size_t>(class_of(answers[t]))];
            bool right = AnswerSequences::right(answers[t]);
            m_emit[t] = {right ? e.guess : 1 - e.guess, right ? 1 - e.slip : e.slip};
        }
        // Forward: m_alpha[t] is P(state at t | answers up to t).
        std::array<double, 2> a{(1 - p.prior) * m_emit[0][0], p.prior * m_emit[0][1]};
        for (std::size_t t = 0;; ++t) {
            double scale = a[0] + a[1];
            m_scale[t] = scale;
            m_alpha[t] = {a[0] / scale, a[1] / scale};
            counts.log_likelihood += std::log(scale);
            if (t + 1 == steps)
                break;
            double unknown = m_alpha[t][0] * (1 - p.learn);
            double known = m_alpha[t][0] * p.learn + m_alpha[t][1];
            a = {unknown * m_emit[t + 1][0], known * m_emit[t + 1][1]};
        }
        // Backward, scaled by the same factors, so that alpha * beta is the posterior at once.
        m_beta[steps - 1] = {1, 1};
        for (std::size_t t = steps - 1; t-- > 0;) {
            double stay_unknown = m_emit[t + 1][0] * m_beta[t + 1][0];
            double be_known = m_emit[t + 1][1] * m_beta[t + 1][1];
            m_beta[t]
                = {((1 - p.learn) * stay_unknown + p.learn * be_known) / m_scale[t + 1], be_known / m_scale[t + 1]};
            counts.learned += m_alpha[t][0] * p.learn * be_known / m_scale[t + 1];
        }
        for (std::size_t t = 0; t < steps; ++t) {
            double unknown = m_alpha[t][0] * m_beta[t][0];
            double known = m_alpha[t][1] * m_beta[t][1];
            if (t == 0)
                counts.known_first += known;
            if (t + 1 < steps)
                counts.unknown_before_move += unknown;
            auto& level = counts.levels[static_cast<std::size_t>(class_of(answers[t]))];
            level.unknown += unknown;
            level.known += known;
            if (AnswerSequences::right(answers[t]))
                level.right_while_unknown += unknown;
            else
                level.wrong_while_known += known;
        }
    }

private:
    std::vector<std::array<double, 2>> m_alpha;
    std::vector<std::array<double, 2>> m_beta;
    std::vector<double> m_scale;
    std::vector<std::array<double, 2>> m_emit;
    LevelUse m_use;
};

double bounded(double value, double high) { return std::clamp(std::isfinite(value) ? value : kFloor, kFloor, high); }

LevelEmission maximise(const LevelCounts& c)
{
    return {bounded(c.unknown > 0 ? c.right_while_unknown / c.unknown : kFloor, BktFitter::kMaxGuessOrSlip),
            bounded(c.known > 0 ? c.wrong_while_known / c.known : kFloor, BktFitter::kMaxGuessOrSlip)};
}

// The M-step. Each parameter's expected log-likelihood is concave in it alone, so the bounded
// maximum is the unbounded one clamped to the bounds. A level class without answers keeps its
// start: nothing speaks for any other value.
Parameters maximise(const Counts& c, std::size_t students, const std::vector<std::size_t>& answers_per_level,
                    Parameters p)
{
    p.prior = bounded(c.known_first / static_cast<double>(students), 1 - kFloor);
    p.learn = bounded(c.unknown_before_move > 0 ? c.learned / c.unknown_before_move : kFloor, 1 - kFloor);
    for (std::size_t l = 0; l < p.levels.size(); ++l) {
        if (answers_per_level[l] > 0)
            p.levels[l] = maximise(c.levels[l]);
    }
    return p;
}

Counts expect(const AnswerSequences& data, const Parameters& p, ForwardBackward& pass)
{
    Counts counts;
    counts.levels.resize(p.levels.size());
    for (std::size_t s = 0; s < data.students(); ++s)
        pass.add(data.sequence(s), p, counts);
    return counts;
}

}

BktFit BktFitter::fit_from(const AnswerSequences& data, const BktParameters& start, LevelUse use)
{
    ForwardBackward pass(data.longest(), use);
    const std::size_t classes = use == LevelUse::Ignored ? 1 : static_cast<std::size_t>(data.level_classes());
    std::vector<std::size_t> answers_per_level(classes, 0);
    for (std::size_t s = 0; s < data.students(); ++s) {
        for (auto answer : data.sequence(s))
            ++answers_per_level[static_cast<std::size_t>(pass.class_of(answer))];
    }
    Parameters p{
        bounded(start.prior(), 1 - kFloor), bounded(start.learn(), 1 - kFloor),
        std::vector<LevelEmission>(
            classes, LevelEmission{bounded(start.guess(), kMaxGuessOrSlip), bounded(start.slip(), kMaxGuessOrSlip)})};
    double tolerance = kTolerancePerAnswer * static_cast<double>(data.answers());
    double previous = -std::numeric_limits<double>::infinity();
    Counts counts;
    int iteration = 0;
    for (; iteration < kMaxIterations; ++iteration) {
        counts = expect(data, p, pass);
        // EM never lowers the likelihood: a gain below the tolerance means it has settled.
        bool settled = counts.log_likelihood - previous < tolerance;
        previous = counts.log_likelihood;
        if (settled)
            break;
        p = maximise(counts, data.students(), answers_per_level, std::move(p));
    }
    // previous is the likelihood of p itself unless the loop ran out after an M-step.
    if (iteration == kMaxIterations) {
        counts = expect(data, p, pass);
        previous = counts.log_likelihood;
    }
    // Levels without answers: the defaults, and for the unknown level what every level together
    // says, the best guess for an answer nobody knows the level of.
    LevelCounts pooled;
    for (const auto& level : counts.levels) {
        pooled.right_while_unknown += level.right_while_unknown;
        pooled.unknown += level.unknown;
        pooled.wrong_while_known += level.wrong_while_known;
        pooled.known += level.known;
    }
    for (std::size_t l = 0; l < classes; ++l) {
        if (answers_per_level[l] == 0)
            p.levels[l] = l == 0 ? maximise(pooled) : SkillModel::default_emission(static_cast<int>(l));
    }
    auto model = SkillModel::create(p.prior, p.learn, p.levels);
    return {model ? std::move(model).value() : SkillModel::defaults(), std::move(answers_per_level), previous,
            iteration};
}

Result<BktFit> BktFitter::fit(const AnswerSequences& data, LevelUse use)
{
    if (data.answers() == 0)
        return Error::invalid("no answers to fit");
    // Spread over the plausible region, so that one start lands in the basin of the best fit:
    // the likelihood of this model has several local maxima.
    constexpr std::array<std::array<double, 4>, 6> kStarts{{
        {BktParameters::kDefaultPrior, BktParameters::kDefaultLearn, BktParameters::kDefaultGuess,
         BktParameters::kDefaultSlip},
        {0.5, 0.3, 0.1, 0.05},
        {0.1, 0.05, 0.25, 0.2},
        {0.4, 0.15, 0.15, 0.15},
        {0.3, 0.2, 0.28, 0.05},
        {0.15, 0.25, 0.05, 0.25},
    }};
    std::optional<BktFit> best;
    for (const auto& start : kStarts) {
        auto fit = fit_from(data, BktParameters::create(start[0], start[1], start[2], start[3]).value(), use);
        if (!best || fit.log_likelihood > best->log_likelihood)
            best = std::move(fit);
    }
    return std::move(*best);
}

}
