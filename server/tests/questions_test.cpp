// Every generator's answers against a computation of the test's own, for many random draws.
#include "questions/question_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <set>

using namespace velmora::server;

namespace {

using Int = std::int64_t;

// Lowest terms by trial division, deliberately not the gcd the generators use.
std::pair<Int, Int> lowest_terms(Int numerator, Int denominator)
{
    // Each factor is divided out of both numbers for as long as it fits, and the bound shrinks
    // with the denominator. 12/18 becomes 6/9 at factor 2 and 2/3 at factor 3, then the loop ends.
    // A zero numerator reduces the denominator to 1, which fraction_text reports.
    for (Int factor = 2; factor <= std::llabs(denominator); ++factor) {
        while (numerator % factor == 0 && denominator % factor == 0) {
            numerator /= factor;
            denominator /= factor;
        }
    }
    return {numerator, denominator};
}

std::string fraction_text(Int numerator, Int denominator)
{
    auto [n, d] = lowest_terms(numerator, denominator);
    // The check is not fatal: 1/2 + 1/2 arrives as 4/4, is reported here, and still returns "1/1"
    // for the caller to compare.
    EXPECT_GT(d, 1) << "a whole-number result has no fraction form";
    return std::to_string(n) + "/" + std::to_string(d);
}

std::string two_places(long double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2Lf", value);
    return text;
}

// Works from the operands alone, not from the question's wording or its answer. Their order
// depends on the kind, so a change to the order in the generators has to be matched here. A failed
// expectation inside is recorded and a text is still returned.
std::string expected_answer(const Problem& problem)
{
    const auto& o = problem.operands;
    switch (problem.kind) {
    case ProblemKind::Add:
    case ProblemKind::NegativeAdd:
        return std::to_string(o[0] + o[1]);
    case ProblemKind::Subtract:
    case ProblemKind::NegativeSubtract:
        return std::to_string(o[0] - o[1]);
    case ProblemKind::Multiply:
    case ProblemKind::NegativeMultiply:
        return std::to_string(o[0] * o[1]);
    case ProblemKind::Divide:
    case ProblemKind::NegativeDivide:
        // Integer division drops the remainder, so -7 / 2 would quietly become -3 without this
        // check.
        EXPECT_EQ(o[0] % o[1], 0) << "quotients must be exact";
        return std::to_string(o[0] / o[1]);
    case ProblemKind::FractionAdd:
        // Fractions are laid out as numerator, denominator, numerator, denominator: {1, 2, 1, 3}
        // is 1/2 + 1/3, giving 1*3 + 1*2 = 5 over 6.
        return fraction_text(o[0] * o[3] + o[2] * o[1], o[1] * o[3]);
    case ProblemKind::FractionSubtract:
        // Cross-multiplying compares the two fractions without rounding, as long as the
        // denominators are positive: for 3/4 - 1/4, 12 > 4, and the result 8/16 reduces to 1/2.
        EXPECT_GT(o[0] * o[3], o[2] * o[1]) << "differences stay positive";
        return fraction_text(o[0] * o[3] - o[2] * o[1], o[1] * o[3]);
    case ProblemKind::FractionMultiply:
        return fraction_text(o[0] * o[2], o[1] * o[3]);
    case ProblemKind::PercentOf:
        EXPECT_EQ(o[0] * o[1] % 100, 0) << "the part must be a whole number";
        return std::to_string(o[0] * o[1] / 100);
    case ProblemKind::PercentIncrease:
        // The amount comes first and the percentage second: 80 raised by 15 is 80 * 1.15, written
        // "92.00".
        return two_places(static_cast<long double>(o[0]) * (1.0L + o[1] / 100.0L));
    case ProblemKind::PercentDecrease:
        return two_places(static_cast<long double>(o[0]) * (1.0L - o[1] / 100.0L));
    case ProblemKind::Power:
        // pow works in floating point, so the result is rounded to the nearest integer; plain
        // truncation could turn a value just under 81 into 80.
        return std::to_string(std::llround(std::pow(static_cast<double>(o[0]), static_cast<double>(o[1]))));
    case ProblemKind::AddThenMultiply:
        return std::to_string(o[0] + o[1] * o[2]);
    case ProblemKind::BracketsThenMultiply:
        return std::to_string((o[0] + o[1]) * o[2]);
    case ProblemKind::MultiplyThenSubtractQuotient:
        EXPECT_EQ(o[2] % o[3], 0);
        return std::to_string(o[0] * o[1] - o[2] / o[3]);
    case ProblemKind::LinearEquation:
        // Tries candidates instead of rearranging the equation, so a slip in the algebra cannot be
        // shared with the generator. For {3, 4, 19} it stops at x = 5. A solution beyond 1000
        // either way counts as none.
        for (Int x = -1000; x <= 1000; ++x) {
            if (o[0] * x + o[1] == o[2])
                return std::to_string(x);
        }
        ADD_FAILURE() << "no whole-number solution";
        return {};
    case ProblemKind::RatioSimplify: {
        // Unlike a fraction, a ratio may end in 1: 6:3 becomes 2:1, so fraction_text and its check
        // are not used.
        auto [a, b] = lowest_terms(o[0], o[1]);
        return std::to_string(a) + ":" + std::to_string(b);
    }
    case ProblemKind::RatioShare:
        EXPECT_EQ(o[0] % (o[1] + o[2]), 0) << "parts must be whole";
        // The answer is the first share: 60 split 2:3 has parts of 60 / 5 = 12, so 2 * 12 = 24.
        return std::to_string(o[0] / (o[1] + o[2]) * o[1]);
    }
    return {};
}

// The one typed form each kind's answer takes, and the words that ask for it.
struct Form {
    std::regex answer;
    const char* asked_for;
};

// Kinds without a case of their own are held to the whole-number form, so a new kind answered in
// another form needs its case here. The patterns must match the whole answer: "-0", "007", "0/5"
// and "92.0" fit none of them.
Form form_of(ProblemKind kind)
{
    switch (kind) {
    case ProblemKind::FractionAdd:
    case ProblemKind::FractionSubtract:
    case ProblemKind::FractionMultiply:
        return {std::regex("[1-9][0-9]*/[1-9][0-9]*"), "fraction in lowest terms"};
    case ProblemKind::PercentIncrease:
    case ProblemKind::PercentDecrease:
        return {std::regex("(0|[1-9][0-9]*)\\.[0-9]{2}"), "2 decimal places"};
    case ProblemKind::RatioSimplify:
        return {std::regex("[1-9][0-9]*:[1-9][0-9]*"), "simplest form"};
    default:
        return {std::regex("0|-?[1-9][0-9]*"), "as a whole number"};
    }
}

std::vector<Int> numbers_in(const std::string& text)
{
    std::vector<Int> numbers;
    std::regex number("-?[0-9]+");
    // A minus directly before a digit is read as a sign, so "12-5" yields 12 and -5; callers
    // therefore compare absolute values. The pattern is a named variable because the iterator
    // keeps a pointer to it.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it)
        numbers.push_back(std::stoll(it->str()));
    return numbers;
}

// Kept by hand: a kind added to the enum but not here escapes the check that some topic teaches
// it.
constexpr ProblemKind kAllKinds[] = {
    ProblemKind::Add,
    ProblemKind::Subtract,
    ProblemKind::Multiply,
    ProblemKind::Divide,
    ProblemKind::FractionAdd,
    ProblemKind::FractionSubtract,
    ProblemKind::FractionMultiply,
    ProblemKind::PercentOf,
    ProblemKind::PercentIncrease,
    ProblemKind::PercentDecrease,
    ProblemKind::NegativeAdd,
    ProblemKind::NegativeSubtract,
    ProblemKind::NegativeMultiply,
    ProblemKind::NegativeDivide,
    ProblemKind::Power,
    ProblemKind::AddThenMultiply,
    ProblemKind::BracketsThenMultiply,
    ProblemKind::MultiplyThenSubtractQuotient,
    ProblemKind::LinearEquation,
    ProblemKind::RatioSimplify,
    ProblemKind::RatioShare,
};

TEST(Questions, EveryTopicsAnswersAgreeWithAnIndependentComputation)
{
    QuestionBank bank;
    // A constant seed keeps a failure repeatable. The same generator runs through all topics and
    // styles, so changing how one of them draws also changes the questions of those after it.
    Rng rng(20261215);
    for (const auto& topic : bank.topics()) {
        for (auto style : {QuestionStyle::Standard, QuestionStyle::Word}) {
            SCOPED_TRACE(std::string(topic.name) + (style == QuestionStyle::Word ? " (word)" : " (standard)"));
            std::set<ProblemKind> seen;
            for (const auto& question : bank.generate(topic, style, 400, rng)) {
                SCOPED_TRACE(question.question);
                seen.insert(question.problem.kind);
                EXPECT_EQ(question.answer, expected_answer(question.problem));
                auto form = form_of(question.problem.kind);
                EXPECT_TRUE(std::regex_match(question.answer, form.answer)) << question.answer;
                EXPECT_NE(question.question.find(form.asked_for), std::string::npos);

                // The question states the very operands the answer was computed from.
                auto numbers = numbers_in(question.question);
                for (auto operand : question.problem.operands) {
                    // This looks for presence only: one number in the text satisfies two equal
                    // operands. The stricter check of count and order follows for the standard
                    // style.
                    bool stated = std::find_if(numbers.begin(), numbers.end(),
                                               [&](Int n) { return std::llabs(n) == std::llabs(operand); })
                        != numbers.end();
                    EXPECT_TRUE(stated) << operand;
                }
                if (style == QuestionStyle::Standard) {
                    // In a bare exercise they come first and in order, before any instruction.
                    auto stem = question.question.substr(0, question.question.find_first_of(".?"));
                    // Cutting at the first full stop or question mark keeps digits in the
                    // instruction, such as the one in "2 decimal places", from being counted as
                    // operands.
                    auto stated = numbers_in(stem);
                    // Fatal, because the loop below indexes the operands by position in the stem.
                    ASSERT_EQ(stated.size(), question.problem.operands.size()) << stem;
                    for (std::size_t i = 0; i < stated.size(); ++i)
                        EXPECT_EQ(std::llabs(stated[i]), std::llabs(question.problem.operands[i]));
                }
            }
            // Only the sizes are compared, so a kind listed twice in a topic would fail here; 400
            // draws have to be enough for the rarest kind to appear.
            auto expected_kinds = style == QuestionStyle::Word ? topic.word_kinds : topic.standard_kinds;
            EXPECT_EQ(seen.size(), expected_kinds.size()) << "every kind of the topic turns up";
        }
    }
}

TEST(Questions, EveryKindIsTaughtByATopic)
{
    QuestionBank bank;
    std::set<ProblemKind> taught;
    // Word kinds do not count: a kind offered only in word problems would fail this test.
    for (const auto& topic : bank.topics())
        taught.insert(topic.standard_kinds.begin(), topic.standard_kinds.end());
    for (auto kind : kAllKinds)
        EXPECT_TRUE(taught.contains(kind)) << static_cast<int>(kind);
    EXPECT_GE(bank.topics().size(), 8u);
}

TEST(Questions, WordProblemsTellTheirStoryWithPositiveCounts)
{
    Rng rng(7);
    for (auto kind : {ProblemKind::NegativeMultiply, ProblemKind::NegativeDivide, ProblemKind::Power,
                      ProblemKind::LinearEquation}) {
        for (int i = 0; i < 300; ++i) {
            auto problem = make_problem(kind, QuestionStyle::Word, rng);
            // hours, stages, rounds and the number thought of are counted, never negative
            switch (kind) {
            case ProblemKind::NegativeMultiply:
            case ProblemKind::NegativeDivide:
                EXPECT_GT(problem.operands[1], 0);
                break;
            case ProblemKind::Power:
                EXPECT_GT(problem.operands[0], 1);
                EXPECT_GT(problem.operands[1], 0);
                break;
            default:
                // Only the linear equation gets here. Its counted quantity is the solution rather
                // than an operand, so it is solved first.
                EXPECT_GT(std::stoll(solve(problem)), 0);
            }
        }
    }
}

TEST(Questions, TopicsAreFoundByTheirListedNameOrIgnoringCase)
{
    QuestionBank bank;
    for (const auto& topic : bank.topics())
        EXPECT_EQ(bank.find_topic(topic.name), &topic);
    EXPECT_NE(bank.find_topic("negative NUMBERS"), nullptr);
    // Case is ignored but white space is not: the trailing space makes this a different name.
    EXPECT_EQ(bank.find_topic("Negative numbers "), nullptr);
    EXPECT_EQ(bank.find_topic(""), nullptr);
}

}
