/*
 * Checks the knowledge-tracing arithmetic on its own, without a server. Parameters are built
 * through a checked factory, which yields no value for numbers the model cannot use. A posterior
 * first weighs the mastery estimate against one answer, and an update then adds the learning step
 * to that posterior. The tests compare both stages with fractions worked out by hand, then follow
 * a run of answers to see that the estimate moves the right way and stays within bounds.
 */
#include "tracing/bkt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora::server;

namespace {

TEST(Bkt, UpdatesMatchHandComputedValues)
{
    struct Case {
        const char* name;
        double prior, learn, guess, slip;
        double mastery;
        AnswerOutcome outcome;
        double expected_posterior;
        double expected_update;
    };
    const Case cases[] = {
        // 0.2·0.9 / (0.2·0.9 + 0.8·0.2) = 0.18/0.34 = 9/17; then 9/17 + (8/17)·0.1 = 49/85.
        {"defaults, right", 0.2, 0.1, 0.2, 0.1, 0.2, AnswerOutcome::Correct, 9.0 / 17, 49.0 / 85},
        // 0.2·0.1 / (0.2·0.1 + 0.8·0.8) = 0.02/0.66 = 1/33; then 1/33 + (32/33)·0.1 = 7/55.
        {"defaults, wrong", 0.2, 0.1, 0.2, 0.1, 0.2, AnswerOutcome::Incorrect, 1.0 / 33, 7.0 / 55},
        // 0.5·0.75 / (0.5·0.75 + 0.5·0.25) = 3/4; no learning step.
        {"even odds, right", 0.5, 0.0, 0.25, 0.25, 0.5, AnswerOutcome::Correct, 0.75, 0.75},
        // 0.9·0.3 / (0.9·0.3 + 0.1·0.6) = 0.27/0.33 = 9/11; then 9/11 + (2/11)·0.3 = 96/110.
        {"high mastery, slip", 0.2, 0.3, 0.4, 0.3, 0.9, AnswerOutcome::Incorrect, 9.0 / 11, 9.6 / 11},
        // Known for sure and never slips: a wrong answer is impossible, so the estimate stays.
        {"impossible evidence", 0.2, 0.1, 0.2, 0.0, 1.0, AnswerOutcome::Incorrect, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parameters = BktParameters::create(c.prior, c.learn, c.guess, c.slip);
        ASSERT_TRUE(parameters.has_value());
        // The last case would be 0/0 by the plain formula: 1·0 / (1·0 + 0·0.8). A NaN result would
        // fail the comparison.
        EXPECT_NEAR(parameters.value().posterior(c.mastery, c.outcome), c.expected_posterior, 1e-12);
        EXPECT_NEAR(parameters.value().update(c.mastery, c.outcome), c.expected_update, 1e-12);
    }
}

TEST(Bkt, DefaultsAreTheLiteratureValues)
{
    auto defaults = BktParameters::defaults();
    EXPECT_EQ(defaults.prior(), 0.2);
    EXPECT_EQ(defaults.learn(), 0.1);
    EXPECT_EQ(defaults.guess(), 0.2);
    EXPECT_EQ(defaults.slip(), 0.1);
}

TEST(Bkt, ParametersThatBreakTheModelAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double prior, learn, guess, slip;
    };
    // The first two have guess + slip at 1 and 1.1, though each value is in range alone. NaN needs
    // its own case because it compares false with both bounds.
    for (const auto& c : {Case{0.2, 0.1, 0.5, 0.5}, Case{0.2, 0.1, 0.7, 0.4}, Case{-0.1, 0.1, 0.2, 0.1},
                          Case{0.2, 1.1, 0.2, 0.1}, Case{nan, 0.1, 0.2, 0.1}, Case{0.2, 0.1, 0.2, INFINITY}}) {
        EXPECT_FALSE(BktParameters::create(c.prior, c.learn, c.guess, c.slip).has_value())
            << c.prior << " " << c.learn << " " << c.guess << " " << c.slip;
    }
}

TEST(Bkt, RightAnswersRaiseAndWrongAnswersLowerTheEstimateWithinBounds)
{
    auto parameters = BktParameters::defaults();
    double mastery = parameters.prior();
    for (int i = 0; i < 10; ++i) {
        double next = parameters.update(mastery, AnswerOutcome::Correct);
        EXPECT_GT(next, mastery);
        EXPECT_LE(next, 1.0);
        mastery = next;
    }
    EXPECT_GT(mastery, 0.99);  // ten right answers in a row: mastered
    // Tests the posterior because the learning step can outweigh a wrong answer: from 0.05, the
    // posterior is about 0.007 but the update about 0.106.
    EXPECT_LT(parameters.posterior(mastery, AnswerOutcome::Incorrect), mastery);
}

}
