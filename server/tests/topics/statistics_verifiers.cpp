// Averages and probability, recomputed from each question's given numbers: the data sorted by
// hand and tallied, fractions reduced by trial division, two-step probabilities counted as
// outcomes rather than multiplied.
#include "questions/curriculum.h"
#include "topics/verifiers.h"

#include <gtest/gtest.h>

#include <regex>

namespace velmora::server::testing {

namespace {

using Int = std::int64_t;

// Insertion sort, so as not to lean on the generator's way of ordering.
std::vector<Int> in_order(std::vector<Int> values)
{
    for (std::size_t i = 1; i < values.size(); ++i) {
        for (std::size_t j = i; j > 0 && values[j - 1] > values[j]; --j)
            std::swap(values[j - 1], values[j]);
    }
    return values;
}

std::string averages(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    switch (q.level) {
    case 1: {
        // Tally each distinct value; exactly one must come out on top, more than once.
        Int best = 0, best_count = 0;
        bool tie = false;
        for (Int value : g) {
            Int count = 0;
            for (Int other : g)
                count += other == value;
            if (count > best_count) {
                best = value;
                best_count = count;
                tie = false;
            } else if (count == best_count && value != best) {
                tie = true;
            }
        }
        EXPECT_FALSE(tie) << "one mode";
        EXPECT_GE(best_count, 2);
        return std::to_string(best);
    }
    case 2: {
        auto sorted = in_order(g);
        return std::to_string(sorted.back() - sorted.front());
    }
    case 3: {
        auto sorted = in_order(g);
        // Strike off the smallest and largest in pairs until one or two are left.
        std::size_t low = 0, high = sorted.size() - 1;
        while (high - low > 1) {
            ++low;
            --high;
        }
        EXPECT_EQ((sorted[low] + sorted[high]) % 2, 0) << "a whole median";
        return std::to_string((sorted[low] + sorted[high]) / 2);
    }
    case 4: {
        Int total = 0;
        for (Int value : g)
            total += value;
        EXPECT_EQ(total % static_cast<Int>(g.size()), 0) << "a whole mean";
        return std::to_string(total / static_cast<Int>(g.size()));
    }
    default: {
        Int count = g[0], mean = g[1];
        EXPECT_EQ(static_cast<Int>(g.size()) - 2, count - 1) << "all but one value are listed";
        Int missing = count * mean;
        for (std::size_t i = 2; i < g.size(); ++i)
            missing -= g[i];
        EXPECT_GE(missing, 0);
        return std::to_string(missing);
    }
    }
}

std::string lowest_terms(Int numerator, Int denominator)
{
    for (Int divisor = 2; divisor <= numerator; ++divisor) {
        while (numerator % divisor == 0 && denominator % divisor == 0) {
            numerator /= divisor;
            denominator /= divisor;
        }
    }
    EXPECT_GT(denominator, 1) << "a probability below 1";
    return std::to_string(numerator) + "/" + std::to_string(denominator);
}

std::string probability(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    Int total = 0;
    for (Int count : g)
        total += count;
    switch (q.level) {
    case 1:
        return lowest_terms(g[0], total);
    case 2:
        return lowest_terms(total - g[0], total);
    case 3: {
        // Every pair of one from each bag is equally likely; count the pairs of the colour.
        Int pairs = 0, wanted = 0;
        for (Int a = 0; a < g[0] + g[1]; ++a) {
            for (Int b = 0; b < g[2] + g[3]; ++b) {
                ++pairs;
                wanted += a < g[0] && b < g[2];
            }
        }
        return lowest_terms(wanted, pairs);
    }
    default: {
        // Ordered pairs of two different things from the one bag.
        Int pairs = 0, wanted = 0;
        for (Int first = 0; first < total; ++first) {
            for (Int second = 0; second < total; ++second) {
                if (first == second)
                    continue;
                ++pairs;
                wanted += first < g[0] && second < g[0];
            }
        }
        EXPECT_GT(wanted, 0);
        return lowest_terms(wanted, pairs);
    }
    }
}

TEST(StatisticsQuestions, MeasuresOfWordStoriesKeepToTheirStoryAndNeverGoNegativeUnlessTheyAreTemperatures)
{
    static const Curriculum curriculum;
    const Topic* topic = curriculum.find_topic("Mean, median, mode and range");
    ASSERT_NE(topic, nullptr);
    Rng rng(5);
    for (int level = 1; level <= topic->levels; ++level) {
        std::vector<int> levels(300, level);
        for (const auto& q : Curriculum::generate(*topic, QuestionStyle::Word, levels, rng)) {
            SCOPED_TRACE(q.question);
            bool temperatures = q.question.find("°C") != std::string::npos;
            EXPECT_EQ(q.form == AnswerForm::SignedWholeNumber, temperatures && level != 2);
            if (!temperatures) {
                for (Int value : q.given)
                    EXPECT_GE(value, 0);
                EXPECT_GE(std::stoll(q.answer), 0);
            }
        }
    }
}

}

std::vector<TopicVerifier> statistics_verifiers()
{
    return {
        {"Mean, median, mode and range", averages},
        {"Probability", probability},
    };
}

}
