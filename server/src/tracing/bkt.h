#pragma once

#include "core/result.h"

namespace velmora::server {

enum class AnswerOutcome { Correct, Incorrect };

// The four parameters of Bayesian Knowledge Tracing for one skill.
class BktParameters {
public:
    // Literature defaults (Corbett and Anderson's model as usually fitted for school mathematics).
    static constexpr double kDefaultPrior = 0.2;  // P(L0): knows the skill before practice
    static constexpr double kDefaultLearn = 0.1;  // P(T): learns it at one practice opportunity
    static constexpr double kDefaultGuess = 0.2;  // P(G): right answer without knowing
    static constexpr double kDefaultSlip = 0.1;   // P(S): wrong answer despite knowing

    static BktParameters defaults();
    // Refuses values outside [0, 1] and guess + slip >= 1, where a right answer would stop being
    // evidence of knowing the skill and the update would run backwards.
    static Result<BktParameters> create(double prior, double learn, double guess, double slip);

    double prior() const { return m_prior; }
    double learn() const { return m_learn; }
    double guess() const { return m_guess; }
    double slip() const { return m_slip; }

    // P(L) after observing one answer (the posterior), then the chance to learn at that step.
    double update(double mastery, AnswerOutcome outcome) const;
    double posterior(double mastery, AnswerOutcome outcome) const;

private:
    BktParameters(double prior, double learn, double guess, double slip);

    double m_prior;
    double m_learn;
    double m_guess;
    double m_slip;
};

}
