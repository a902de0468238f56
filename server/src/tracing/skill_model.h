#pragma once

#include "core/result.h"
#include "tracing/bkt.h"

#include <vector>

namespace velmora::server {

// How likely a right answer is at one level of a skill, knowing it or not.
struct LevelEmission {
    double guess = 0;  // P(right | does not know the skill)
    double slip = 0;   // P(wrong | knows it)
};

// Knowledge tracing with item difficulty: one prior and one learn rate per skill, a guess and a
// slip per level of its questions. Level 0 is the class of answers whose level is unknown (every
// answer logged before levels were, and any the service could not attribute); levels 1..N are
// the curriculum's, 1 the easiest.
class SkillModel {
public:
    // Levels above what a curriculum has used so far share the last graded default.
    static constexpr int kMaxLevel = 127;
    // The highest estimate an update gives (see update()).
    static constexpr double kMaxEstimate = 1 - 1e-9;

    // Before a fit: today's literature values for the unknown level, and for the curriculum's
    // levels the belief that easy questions are guessed more and hard ones slipped on more (see
    // default_emission). The skill's prior and learn rate are the literature's.
    static SkillModel defaults();
    // Every level answered alike: the plain model, whose guess and slip become level 0's and the
    // graded defaults the others'.
    SkillModel(const BktParameters& plain);  // NOLINT(google-explicit-constructor): a plain model is one
    // per_level[l] holds level l's guess and slip (per_level[0] the unknown level's); levels past
    // its end use default_emission. Refuses what BktParameters::create refuses, per level.
    static Result<SkillModel> create(double prior, double learn, std::vector<LevelEmission> per_level);

    static LevelEmission default_emission(int level);

    double prior() const { return m_prior; }
    double learn() const { return m_learn; }
    LevelEmission emission(int level) const;
    // How many levels carry parameters of their own (level 0 included).
    int stored_levels() const { return static_cast<int>(m_levels.size()); }

    // P(right) of the next answer at this level for a student with this estimate.
    double predict_right(double mastery, int level) const;
    double posterior(double mastery, AnswerOutcome outcome, int level) const;
    // The estimate after one answer at this level: the posterior, then the chance to learn.
    double update(double mastery, AnswerOutcome outcome, int level) const;

private:
    SkillModel(double prior, double learn, std::vector<LevelEmission> per_level);

    double m_prior;
    double m_learn;
    std::vector<LevelEmission> m_levels;
};

}
