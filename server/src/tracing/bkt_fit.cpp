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
    double prior, learn, guess, slip;
};

// Expected counts of one E-step, summed over students.
struct Counts {
    double known_first = 0;          // expected students knowing the skill at their first answer
    double learned = 0;              // expected unknown -> known moves
    double unknown_before_move = 0;  // expected unknown states that had a next step
    double right_while_unknown = 0, unknown = 0;
    double wrong_while_known = 0, known = 0;
    double log_likelihood = 0;
};

// Forward-backward over one student's answers, scaled at each step so that long sequences
// never underflow. State 0 is "does not know", 1 is "knows".
class ForwardBackward {
public:
    explicit ForwardBackward(std::size_t longest) : m_alpha(longest), m_beta(longest), m_scale(longest) { }

    void add(std::span<const std::uint8_t> answers, const Parameters& p, Counts& counts)
    {
        std::size_t steps = answers.size();
        auto emit = [&](int state, std::uint8_t right) {
            double p_right = state == 0 ? p.guess : 1 - p.slip;
            return right ? p_right : 1 - p_right;
        };
        // Forward: m_alpha[t] is P(state at t | answers up to t).
        std::array<double, 2> a{(1 - p.prior) * emit(0, answers[0]), p.prior * emit(1, answers[0])};
        for (std::size_t t = 0;; ++t) {
            double scale = a[0] + a[1];
            m_scale[t] = scale;
            m_alpha[t] = {a[0] / scale, a[1] / scale};
            counts.log_likelihood += std::log(scale);
            if (t + 1 == steps)
                break;
            double unknown = m_alpha[t][0] * (1 - p.learn);
            double known = m_alpha[t][0] * p.learn + m_alpha[t][1];
            a = {unknown * emit(0, answers[t + 1]), known * emit(1, answers[t + 1])};
        }
        // Backward, scaled by the same factors, so that alpha * beta is the posterior at once.
        m_beta[steps - 1] = {1, 1};
        for (std::size_t t = steps - 1; t-- > 0;) {
            double stay_unknown = emit(0, answers[t + 1]) * m_beta[t + 1][0];
            double be_known = emit(1, answers[t + 1]) * m_beta[t + 1][1];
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
            counts.unknown += unknown;
            counts.known += known;
            if (answers[t])
                counts.right_while_unknown += unknown;
            else
                counts.wrong_while_known += known;
        }
    }

private:
    std::vector<std::array<double, 2>> m_alpha;
    std::vector<std::array<double, 2>> m_beta;
    std::vector<double> m_scale;
};

double bounded(double value, double high) { return std::clamp(std::isfinite(value) ? value : kFloor, kFloor, high); }

// The M-step. Each parameter's expected log-likelihood is concave in it alone, so the bounded
// maximum is the unbounded one clamped to the bounds.
Parameters maximise(const Counts& c, std::size_t students)
{
    return {
        bounded(c.known_first / static_cast<double>(students), 1 - kFloor),
        bounded(c.unknown_before_move > 0 ? c.learned / c.unknown_before_move : kFloor, 1 - kFloor),
        bounded(c.unknown > 0 ? c.right_while_unknown / c.unknown : kFloor, BktFitter::kMaxGuessOrSlip),
        bounded(c.known > 0 ? c.wrong_while_known / c.known : kFloor, BktFitter::kMaxGuessOrSlip),
    };
}

Counts expect(const AnswerSequences& data, const Parameters& p, ForwardBackward& pass)
{
    Counts counts;
    for (std::size_t s = 0; s < data.students(); ++s)
        pass.add(data.sequence(s), p, counts);
    return counts;
}

}

BktFit BktFitter::fit_from(const AnswerSequences& data, const BktParameters& start)
{
    ForwardBackward pass(data.longest());
    Parameters p{bounded(start.prior(), 1 - kFloor), bounded(start.learn(), 1 - kFloor),
                 bounded(start.guess(), kMaxGuessOrSlip), bounded(start.slip(), kMaxGuessOrSlip)};
    double tolerance = kTolerancePerAnswer * static_cast<double>(data.answers());
    double previous = -std::numeric_limits<double>::infinity();
    int iteration = 0;
    for (; iteration < kMaxIterations; ++iteration) {
        auto counts = expect(data, p, pass);
        // EM never lowers the likelihood: a gain below the tolerance means it has settled.
        bool settled = counts.log_likelihood - previous < tolerance;
        previous = counts.log_likelihood;
        if (settled)
            break;
        p = maximise(counts, data.students());
    }
    // previous is the likelihood of p itself unless the loop ran out after an M-step.
    if (iteration == kMaxIterations)
        previous = expect(data, p, pass).log_likelihood;
    auto parameters = BktParameters::create(p.prior, p.learn, p.guess, p.slip);
    return {parameters ? parameters.value() : BktParameters::defaults(), previous, iteration};
}

Result<BktFit> BktFitter::fit(const AnswerSequences& data)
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
        auto fit = fit_from(data, BktParameters::create(start[0], start[1], start[2], start[3]).value());
        if (!best || fit.log_likelihood > best->log_likelihood)
            best = fit;
    }
    return *best;
}

}
