#pragma once

#include "core/result.h"
#include "tracing/answer_sequences.h"
#include "tracing/bkt.h"

namespace velmora::server {

struct BktFit {
    BktParameters parameters = BktParameters::defaults();
    double log_likelihood = 0;  // natural log, over every answer
    int iterations = 0;         // of the winning start
};

// Fits the four tracing parameters of one skill to its students' answer sequences by
// expectation-maximisation (Baum-Welch over the two-state hidden Markov model of knowing the
// skill, no forgetting), from several starting points, keeping the one of highest likelihood.
// Guess and slip stay at most kMaxGuessOrSlip each, the usual bound that keeps "knows it" and
// "does not" from trading places; guess + slip < 1 follows.
class BktFitter {
public:
    static constexpr double kMaxGuessOrSlip = 0.3;
    static constexpr int kMaxIterations = 400;
    // EM stops once an iteration gains less log-likelihood than this per answer.
    static constexpr double kTolerancePerAnswer = 1e-9;

    // Fails only when there are no answers to fit.
    static Result<BktFit> fit(const AnswerSequences& data);

    // One EM run from the given start.
    static BktFit fit_from(const AnswerSequences& data, const BktParameters& start);
};

}
