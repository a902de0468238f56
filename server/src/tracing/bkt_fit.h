#pragma once

#include "core/result.h"
#include "tracing/answer_sequences.h"
#include "tracing/bkt.h"
#include "tracing/skill_model.h"

#include <cstddef>
#include <vector>

namespace velmora::server {

// Whether a fit gives each level of the questions a guess and a slip of its own, or fits the
// plain model, every answer alike (what the service did before it knew levels; kept to compare).
enum class LevelUse { PerLevel, Ignored };

struct BktFit {
    SkillModel model = SkillModel::defaults();
    // Answers per level class the fit saw (one class when levels were ignored). A level without
    // answers has no fitted guess or slip: the model carries the defaults there, except level 0,
    // which then takes what all levels together say.
    std::vector<std::size_t> answers_per_level;
    double log_likelihood = 0;  // natural log, over every answer
    int iterations = 0;         // of the winning start
};

// Fits one skill's tracing parameters to its students' answer sequences by
// expectation-maximisation (Baum-Welch over the two-state hidden Markov model of knowing the
// skill, no forgetting, each answer emitted with its level's guess and slip), from several
// starting points, keeping the one of highest likelihood. Every guess and slip stays at most
// kMaxGuessOrSlip, the usual bound that keeps "knows it" and "does not" from trading places;
// guess + slip < 1 follows.
class BktFitter {
public:
    static constexpr double kMaxGuessOrSlip = 0.3;
    static constexpr int kMaxIterations = 400;
    // EM stops once an iteration gains less log-likelihood than this per answer.
    static constexpr double kTolerancePerAnswer = 1e-9;

    // Fails only when there are no answers to fit.
    static Result<BktFit> fit(const AnswerSequences& data, LevelUse use = LevelUse::PerLevel);

    // One EM run from the given start, every level starting from its guess and slip.
    static BktFit fit_from(const AnswerSequences& data, const BktParameters& start, LevelUse use = LevelUse::PerLevel);
};

}
