/*
 * Moves a mastery estimate by one answer: Bayes' rule weighs how well knowing and not knowing
 * explain it, then the chance of learning is added. create() checks parameters from outside, while
 * defaults() builds from constants directly.
 */
#include "tracing/bkt.h"

#include <algorithm>
#include <cmath>

namespace velmora::server {

BktParameters::BktParameters(double prior, double learn, double guess, double slip)
    : m_prior(prior),
      m_learn(learn),
      m_guess(guess),
      m_slip(slip)
{
}

BktParameters BktParameters::defaults() { return {kDefaultPrior, kDefaultLearn, kDefaultGuess, kDefaultSlip}; }

Result<BktParameters> BktParameters::create(double prior, double learn, double guess, double slip)
{
    for (double value : {prior, learn, guess, slip}) {
        // NaN would pass both range comparisons, so it needs the isfinite test.
        if (!std::isfinite(value) || value < 0 || value > 1)
            return Error::invalid("tracing parameters must lie between 0 and 1");
    }
    if (guess + slip >= 1)
        return Error::invalid("guess + slip must stay below 1");
    return BktParameters(prior, learn, guess, slip);
}

double BktParameters::posterior(double mastery, AnswerOutcome outcome) const
{
    double known = std::clamp(mastery, 0.0, 1.0);
    double unknown = 1 - known;
    double evidence_if_known = outcome == AnswerOutcome::Correct ? 1 - m_slip : m_slip;
    double evidence_if_unknown = outcome == AnswerOutcome::Correct ? m_guess : 1 - m_guess;
    double total = known * evidence_if_known + unknown * evidence_if_unknown;
    // total is 0 only when an impossible answer was seen (e.g. a slip with slip = 0 and mastery
    // 1): keep the estimate rather than divide by zero.
    if (total <= 0)
        return known;
    // With the defaults and mastery 0.2, a right answer gives 0.18 / (0.18 + 0.16), about 0.53.
    return known * evidence_if_known / total;
}

double BktParameters::update(double mastery, AnswerOutcome outcome) const
{
    double after_answer = posterior(mastery, outcome);
    // Only the part still unknown can be learned: 0.53 becomes 0.53 + 0.47 * 0.1, about 0.58.
    return std::clamp(after_answer + (1 - after_answer) * m_learn, 0.0, 1.0);
}

}
