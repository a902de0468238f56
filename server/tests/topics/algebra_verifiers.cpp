// The algebra topics' answers worked out again from the numbers each question states: sums of
// like terms, polynomial products, factor pairs found by search, solutions found by trying
// values until the equation holds, and an inequality's direction read off by testing the numbers
// on either side of its boundary.
#include "questions/curriculum.h"
#include "topics/verifiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <utility>

namespace velmora::server::testing {

namespace {

using Int = std::int64_t;
using Terms = std::vector<std::pair<Int, std::string>>;

// How a student writes a sum of terms: the first sign only when negative, " + " and " - "
// between, no coefficient of 1 before a letter, no zero terms.
std::string written(const Terms& terms)
{
    std::ostringstream out;
    bool first = true;
    for (const auto& [coefficient, unit] : terms) {
        // Skipped before `first` is touched, so a leading zero term leaves no stray sign: 0x and
        // -5 give "-5", not " - 5".
        if (coefficient == 0)
            continue;
        if (first)
            out << (coefficient < 0 ? "-" : "");
        else
            out << (coefficient < 0 ? " - " : " + ");
        Int size = coefficient < 0 ? -coefficient : coefficient;
        // A size of 1 is dropped only before a unit: {-1, "x"} gives "-x", while the constant {1,
        // ""} still gives "1".
        if (size != 1 || unit.empty())
            out << size;
        out << unit;
        first = false;
    }
    // `first` is still set only when there were no non-zero terms, and such a sum is written "0".
    return first ? "0" : out.str();
}

// Adds the half-open range [from, to); `to` must not pass the end of `values`.
Int sum(const std::vector<Int>& values, std::size_t from, std::size_t to)
{
    Int total = 0;
    for (std::size_t i = from; i < to; ++i)
        total += values[i];
    return total;
}

// The letter the bare exercises chose: the first single letter after a digit or an opening
// bracket, else the one squared.
std::string letter_of(const std::string& question)
{
    // The lookahead rejects a letter that begins a longer run, such as the c of "5cm"; "3(a + 2)"
    // gives a through its bracket.
    static const std::regex kAfterNumber("[0-9(]([a-z])(?![a-z])");
    std::smatch m;
    if (std::regex_search(question, m, kAfterNumber))
        return m[1];
    // Reached for questions like "n<sup>2</sup> - 9", where the letter follows neither a digit nor
    // a bracket. With no square to look before, the letter is taken to be x.
    auto at = question.find("<sup>2</sup>");
    return at == std::string::npos || at == 0 ? "x" : question.substr(at - 1, 1);
}

// Polynomials as coefficients from the constant up, multiplied term by term.
std::vector<Int> times(const std::vector<Int>& p, const std::vector<Int>& q)
{
    // Degrees add, so the sizes add less one; neither factor may be empty. 3(x + 2) is times({3},
    // {2, 1}) = {6, 3}, that is 3x + 6.
    std::vector<Int> product(p.size() + q.size() - 1, 0);
    for (std::size_t i = 0; i < p.size(); ++i) {
        for (std::size_t j = 0; j < q.size(); ++j)
            product[i + j] += p[i] * q[j];
    }
    return product;
}

// Takes three coefficients, constant first, and writes them highest power first: {6, 5, 1} becomes
// "x^2 + 5x + 6".
std::string quadratic(const std::vector<Int>& coefficients, const std::string& x)
{
    return written({{coefficients[2], x + "^2"}, {coefficients[1], x}, {coefficients[0], ""}});
}

Int highest_common_factor(std::vector<Int> values)
{
    // Stays 0 while only zeros have been seen. Zeros are passed over because they are divisible by
    // everything and would otherwise end the search at once.
    Int smallest = 0;
    for (Int v : values) {
        Int size = v < 0 ? -v : v;
        if (size != 0 && (smallest == 0 || size < smallest))
            smallest = size;
    }
    // No common factor can exceed the smallest non-zero size, and counting down makes the first
    // hit the highest: {12, -18} starts at 12 and stops at 6. A list of zeros skips the loop and
    // gives 1.
    for (Int k = smallest; k > 1; --k) {
        if (std::ranges::all_of(values, [k](Int v) { return v % k == 0; }))
            return k;
    }
    return 1;
}

// Whole numbers p <= q with p + q = sum and pq = product, found by trying every p.
std::pair<Int, Int> factor_pair(Int sum_of, Int product)
{
    // Sum 1 and product -6 give p = -2, q = 3. Requiring p <= q leaves one order for the pair,
    // which fixes the order of the brackets built from it.
    for (Int p = -200; p <= 200; ++p) {
        Int q = sum_of - p;
        if (p <= q && p * q == product)
            return {p, q};
    }
    // ADD_FAILURE records the failure without stopping the test, so a value must still be
    // returned.
    ADD_FAILURE() << "no whole factor pair for sum " << sum_of << ", product " << product;
    return {0, 0};
}

// With a multiple of 1 the letter stands alone: bracket(1, -3, "x") is "(x - 3)".
std::string bracket(Int multiple, Int number, const std::string& x)
{
    return std::string("(").append(written({{multiple, x}, {number, ""}})).append(")");
}

// The whole number that makes the two sides equal, found by trying them.
template <typename Left, typename Right> std::string solution(Left left, Right right)
{
    // The smallest match wins, so the equation must have a single solution; two sides equal
    // everywhere would give "-2000".
    for (Int x = -2000; x <= 2000; ++x) {
        if (left(x) == right(x))
            return std::to_string(x);
    }
    // The empty string marks a search that found nothing; inequalities() tests for it before
    // converting the boundary to a number.
    ADD_FAILURE() << "no whole solution";
    return "";
}

std::string simplifying(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    // From level 2 on, the first half of the numbers belongs to the first kind of term and the
    // second half to the other: {3, 2, 5, -1} at level 2 gives "5x + 4y".
    std::size_t half = g.size() / 2;
    switch (q.level) {
    case 1:
        return written({{sum(g, 0, g.size()), "x"}});
    case 2:
        return written({{sum(g, 0, half), "x"}, {sum(g, half, g.size()), "y"}});
    case 3:
        return written({{sum(g, 0, half), "x"}, {sum(g, half, g.size()), ""}});
    default:
        // The given numbers are coefficients only, so the square has to be confirmed from the
        // question's text before x^2 is written into the answer.
        EXPECT_NE(q.question.find("x<sup>2</sup>"), std::string::npos);
        return written({{sum(g, 0, half), "x^2"}, {sum(g, half, g.size()), "x"}});
    }
}

std::string substitution(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    // Level 1 gives coefficient, constant, value: {3, 4, 5} is 3 × 5 + 4 = 19. Level 2 gives two
    // coefficients, then their two values: {2, 3, -4, 5} is -8 + 15 = 7.
    switch (q.level) {
    case 1:
        return std::to_string(g[0] * g[2] + g[1]);
    case 2:
        EXPECT_TRUE(std::ranges::any_of(g, [](Int v) { return v < 0; })) << "level 2 brings in negatives";
        return std::to_string(g[0] * g[2] + g[1] * g[3]);
    default: {
        // The value of x comes last, after a constant only when there are four numbers: {2, 3, 4}
        // is 2 × 16 + 3 × 4 = 44, and {2, 3, 1, 4} is 45.
        Int x = g.back();
        Int value = g[0] * x * x + g[1] * x + (g.size() == 4 ? g[2] : 0);
        return std::to_string(value);
    }
    }
}

std::string expanding(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    std::string x = letter_of(q.question);
    switch (q.level) {
    case 1:
    case 2: {
        // Two numbers mean a(x + c), three mean a(px + c): {3, 2} expands to "3x + 6" and {3, 2,
        // 5} to "6x + 15".
        Int a = g[0], p = g.size() == 3 ? g[1] : 1, c = g.back();
        if (q.level == 2) {
            EXPECT_TRUE(a < 0 || c < 0) << "level 2 brings in negatives";
        }
        auto product = times({a}, {c, p});
        return written({{product[1], x}, {product[0], ""}});
    }
    case 3: {
        // Two brackets added together: {2, 3, 4, 1} is 2(x + 3) + 4(x + 1), which gives "6x + 10".
        auto first = times({g[0]}, {g[1], 1}), second = times({g[2]}, {g[3], 1});
        return written({{first[1] + second[1], x}, {first[0] + second[0], ""}});
    }
    default: {
        // Two numbers are the constants of (x + a)(x + b). Four are read as (ax + b)(cx + d),
        // swapped here into constant-first order: {2, 1, 3, -4} gives "6x^2 - 5x - 4".
        auto product = g.size() == 2 ? times({g[0], 1}, {g[1], 1}) : times({g[1], g[0]}, {g[3], g[2]});
        return quadratic(product, x);
    }
    }
}

// Finds positive roots only; zero or a negative number never enters the loop and is reported as a
// failure.
Int square_root(Int square)
{
    for (Int root = 1; root * root <= square; ++root) {
        if (root * root == square)
            return root;
    }
    ADD_FAILURE() << square << " is not a square";
    return 0;
}

std::string factorising(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    std::string x = letter_of(q.question);
    std::string answer;
    switch (q.level) {
    case 1: {
        // {12, -18} has h = 6 and gives "6(2x - 3)".
        Int h = highest_common_factor(g);
        answer = std::to_string(h) + bracket(g[0] / h, g[1] / h, x);
        break;
    }
    case 2: {
        Int h = highest_common_factor(g);
        // The letter comes out along with the number, and a factor of 1 is not written: {6, 9}
        // gives "3x(2x + 3)", {2, 3} gives "x(2x + 3)".
        answer = (h == 1 ? "" : std::to_string(h)) + x + bracket(g[0] / h, g[1] / h, x);
        break;
    }
    case 3: {
        // The coefficient of x is the sum and the constant the product: {5, 6} gives "(x + 2)(x +
        // 3)".
        auto [p, q2] = factor_pair(g[0], g[1]);
        answer = bracket(1, p, x) + bracket(1, q2, x);
        break;
    }
    default:
        if (g.size() <= 2) {
            // A difference of two squares, with the subtracted square given as a positive number.
            // One number alone means the leading coefficient is 1; {9, 25} gives "(3x - 5)(3x +
            // 5)".
            Int m = g.size() == 2 ? square_root(g[0]) : 1, k = square_root(g.back());
            answer = bracket(m, -k, x) + bracket(m, k, x);
        } else {
            Int h = highest_common_factor(g);
            EXPECT_GT(h, 1) << "level 4 has a common factor to take out first";
            // Only when the leading coefficient equals h does dividing leave a plain x^2, which
            // factor_pair needs: {2, 10, 12} leaves sum 5 and product 6, so "2(x + 2)(x + 3)".
            EXPECT_EQ(g[0], h);
            auto [p, q2] = factor_pair(g[1] / h, g[2] / h);
            answer = std::to_string(h) + bracket(1, p, x) + bracket(1, q2, x);
        }
        break;
    }
    return answer;
}

// Subtraction has no value of its own: one_step adds the given number, so taking away 4 is adding
// -4.
enum class Operation { Add, Multiply, Divide };

// What a one-step question does to its unknown, as its equation or its story says.
Operation operation_of(const std::string& question)
{
    // Division is looked for first, because "Solve x ÷ 4 = 3" would otherwise reach the test below
    // and count as Add.
    for (std::string_view divide : {"÷", "divides", "equally among", "equal pieces"}) {
        if (question.find(divide) != std::string::npos)
            return Operation::Divide;
    }
    // A number directly before the letter and an equals sign directly after it mean Multiply, as
    // in "Solve 5x = 35"; "Solve x + 3 = 8" is Add.
    if (question.starts_with("Solve "))
        return std::regex_search(question, std::regex("^Solve -?[0-9]+[a-z] =")) ? Operation::Multiply : Operation::Add;
    for (std::string_view multiply : {"multiplies", "each pack", "each row", "each hour", "each minute"}) {
        if (question.find(multiply) != std::string::npos)
            return Operation::Multiply;
    }
    // Add is the fallback, so a new multiplying or dividing story needs its telling phrase in the
    // lists above.
    return Operation::Add;
}

std::string one_step(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    std::string x;
    switch (operation_of(q.question)) {
    case Operation::Add:
        x = solution([&](Int v) { return v + g[0]; }, [&](Int) { return g[1]; });
        break;
    case Operation::Multiply:
        x = solution([&](Int v) { return g[0] * v; }, [&](Int) { return g[1]; });
        break;
    // The remainder test matters for negatives, since integer division truncates: for x ÷ 4 = -3,
    // -15 / 4 is also -3 and would be met before -12. Numbers that do not divide are sent far
    // outside the range of ordinary quotients instead.
    case Operation::Divide:
        // x ÷ a = c exactly: x = a × c is the one whole number whose quotient is c.
        x = solution([&](Int v) { return v % g[0] == 0 ? v / g[0] : v * 1000003; }, [&](Int) { return g[1]; });
        break;
    }
    if (q.level < 3) {
        EXPECT_FALSE(x.starts_with("-")) << "levels 1 and 2 stay positive";
    } else {
        EXPECT_TRUE(x.starts_with("-") || std::ranges::any_of(g, [](Int v) { return v < 0; }))
            << "level 3 brings in negatives";
    }
    return x;
}

std::string two_step(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    Int a = g[0], b = g[1], c = g[2];
    // The shapes are ax + b = c, then x ÷ a + b = c with the same guard against truncated
    // quotients as in one_step, then a(x + b) = c: {3, 2, 21} at the last gives 5.
    switch (q.level) {
    case 1:
    case 2:
        return solution([&](Int x) { return a * x + b; }, [&](Int) { return c; });
    case 3:
        return solution([&](Int x) { return x % a == 0 ? x / a + b : x * 1000003; }, [&](Int) { return c; });
    default:
        return solution([&](Int x) { return a * (x + b); }, [&](Int) { return c; });
    }
}

std::string both_sides(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    Int a = g[0], b = g[1], c = g[2], d = g[3];
    // Up to level 2 the sides are ax + b and cx + d, so {5, 2, 3, 10} gives 4. Above that they are
    // a(x + b) and c(x + d), so {4, 1, 2, 5} gives 3.
    if (q.level <= 2)
        return solution([&](Int x) { return a * x + b; }, [&](Int x) { return c * x + d; });
    return solution([&](Int x) { return a * (x + b); }, [&](Int x) { return c * (x + d); });
}

std::string linear_equations(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    if (q.level <= 2)
        return solution([&](Int x) { return g[0] * x + g[1]; }, [&](Int) { return g[2]; });
    if (q.level == 3)
        return solution([&](Int x) { return g[0] * x + g[1]; }, [&](Int x) { return g[2] * x + g[3]; });
    // ax + b = cx + d: x = (d - b)/(a - c), cut down by every common factor and signed on top.
    Int top = g[3] - g[1], bottom = g[0] - g[2];
    // Moves the sign to the top: {2, 1, 6, 4} starts as 3 over -4 and is written "-3/4".
    if (bottom < 0) {
        top = -top;
        bottom = -bottom;
    }
    Int h = highest_common_factor({top, bottom});
    // A reduced denominator of 1 would mean a whole solution, which this level must not have.
    EXPECT_NE(bottom / h, 1) << "level 4 solutions are fractions";
    return std::to_string(top / h) + "/" + std::to_string(bottom / h);
}

// The relation the question states: its symbol in a bare exercise, its words in a story.
std::string relation_of(const std::string& question)
{
    // The instruction after the question may show a relation in its example, so it is cut off
    // first. Without that phrase the whole text is kept.
    std::string body = question.substr(0, question.find(" Write your answer"));
    std::vector<std::pair<std::string_view, std::string>> signs{
        {"&lt;", "<"},     {"&gt;", ">"},      {"≤", "<="},        {"≥", ">="},         {"at least", ">="},
        {"at most", "<="}, {"more than", ">"}, {"less than", "<"}, {"taller than", ">"}};
    std::string found;
    // The loop goes on after a match so that a second mark is noticed. A new story wording needs
    // its mark here, and no mark may contain another, or one phrase would count twice.
    for (const auto& [mark, relation] : signs) {
        if (body.find(mark) != std::string::npos) {
            EXPECT_EQ(found, "") << "two relations in one question";
            found = relation;
        }
    }
    EXPECT_NE(found, "") << "no relation";
    return found;
}

// Text other than the first three relations is read as ">=", including the empty string from a
// relation_of that found none.
bool holds(Int left, const std::string& relation, Int right)
{
    if (relation == "<")
        return left < right;
    if (relation == "<=")
        return left <= right;
    if (relation == ">")
        return left > right;
    return left >= right;
}

// Which whole numbers satisfy ax + b (relation) cx + d: the boundary where the two sides meet,
// and the side of it (and whether it is included) found by testing.
std::string inequalities(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    // The defaults let shorter lists share one form: two numbers mean x + b against d, three mean
    // ax + b against d, four fill both sides.
    Int a = 1, b = 0, c = 0, d = 0;
    if (g.size() == 2) {
        b = g[0];
        d = g[1];
    } else if (g.size() == 3) {
        a = g[0];
        b = g[1];
        d = g[2];
    } else {
        a = g[0];
        b = g[1];
        c = g[2];
        d = g[3];
    }
    if (q.level == 3) {
        EXPECT_LT(a, 0) << "level 3 divides by a negative number";
    }
    std::string relation = relation_of(q.question);
    std::string boundary = solution([&](Int x) { return a * x + b; }, [&](Int x) { return c * x + d; });
    if (boundary.empty())
        return "";
    Int at = std::stoll(boundary);
    auto satisfied = [&](Int x) { return holds(a * x + b, relation, c * x + d); };
    // Testing a neighbour handles a negative coefficient without a rule for flipping the sign: -2x
    // + 3 < 7 meets at -2, and -1 satisfies it (5 < 7) while -2 does not, giving "x > -2".
    std::string side = satisfied(at + 1) ? ">" : "<";
    // Exactly one neighbour may satisfy the relation, otherwise the boundary does not separate
    // solutions from the rest.
    EXPECT_NE(satisfied(at + 1), satisfied(at - 1));
    return "x " + side + (satisfied(at) ? "=" : "") + " " + boundary;
}

std::string sequences(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    // The first two numbers are consecutive terms. A third, where the level uses one, is a
    // position at level 1 and a term to locate at level 4.
    Int first = g[0], step = g[1] - g[0];
    switch (q.level) {
    case 1: {
        Int term = first;
        // The first term is position 1, so position 10 takes nine steps: {3, 7, 10} gives 3 + 9 ×
        // 4 = 39.
        for (Int position = 1; position < g[2]; ++position)
            term += step;
        return std::to_string(term);
    }
    case 2:
    case 3:
        if (q.level == 3) {
            EXPECT_TRUE(step < 0 || first < 0) << "level 3 falls or starts below zero";
        }
        // The constant is the term one step before the first: {5, 8} has step 3 and 5 - 3 = 2,
        // giving "3n + 2".
        return written({{step, "n"}, {first - step, ""}});
    default: {
        Int term = first;
        // Walks the terms until the given one appears: {5, 8, 302} stops at position 100. The
        // limit ends the search when the term does not belong.
        for (Int position = 1; position <= 1000; ++position, term += step) {
            if (term == g[2])
                return std::to_string(position);
        }
        ADD_FAILURE() << g[2] << " is not in the sequence";
        return "";
    }
    }
}

// Built on first use and shared by the tests below, so the topics that find_topic points to
// outlive each call.
const Curriculum& curriculum()
{
    static const Curriculum instance;
    return instance;
}

// Generates 200 questions for every level of a topic. The fixed seed makes a failing question come
// up again on the next run.
std::vector<GeneratedQuestion> many(std::string_view topic_name, QuestionStyle style, int seed)
{
    const Topic* topic = curriculum().find_topic(topic_name);
    // An unknown name gives an empty list, over which a caller's loop checks nothing, so the names
    // used in the tests must match the curriculum exactly.
    if (topic == nullptr)
        return {};
    // One generator runs through all the levels, so a change to what an early level draws also
    // changes the questions of later ones.
    Rng rng(static_cast<unsigned>(seed));
    std::vector<GeneratedQuestion> questions;
    for (int level = 1; level <= topic->levels; ++level) {
        std::vector<int> levels(200, level);
        auto some = Curriculum::generate(*topic, style, levels, rng);
        questions.insert(questions.end(), some.begin(), some.end());
    }
    return questions;
}

constexpr std::string_view kStatedTopics[]
    = {"Simplifying expressions", "Expanding brackets", "Factorising", "Inequalities", "Sequences and the nth term"};

// The generic tests check a stated form's sentence only for its lead word: here its example must
// not be the answer, and must be written in the question's own letter.
TEST(AlgebraQuestions, StatedFormsShowAnExampleThatIsNotTheAnswer)
{
    for (auto topic : kStatedTopics) {
        for (auto style : {QuestionStyle::Standard, QuestionStyle::Word}) {
            for (const auto& q : many(topic, style, 11)) {
                if (q.form != AnswerForm::Stated)
                    continue;
                SCOPED_TRACE(q.question);
                // The last " like " introduces the example; an earlier one could belong to the
                // story. The 6 below is the length of that marker.
                auto at = q.question.rfind(" like ");
                ASSERT_NE(at, std::string::npos);
                std::string example = q.question.substr(at + 6);
                // The example ends at whichever separator comes first. A missing one yields npos,
                // the largest value, so min picks the other, or keeps everything when both are
                // missing.
                example = example.substr(0, std::min(example.find(", "), example.find(": ")));
                if (example.ends_with("."))
                    example.pop_back();
                // Questions carry HTML entities while answers use plain signs; without this, an
                // example equal to the answer would still compare as different.
                example = std::regex_replace(example, std::regex("&lt;"), "<");
                example = std::regex_replace(example, std::regex("&gt;"), ">");
                EXPECT_NE(example, q.answer);
                // Sequence questions are answered in n whatever letters their text holds, so
                // letter_of is not asked.
                std::string letter = topic == "Sequences and the nth term" ? "n" : letter_of(q.question);
                EXPECT_NE(example.find(letter), std::string::npos) << "the example is in another letter";
            }
        }
    }
}

// A story about things a person counts, saves or pays never has a negative or zero solution:
// only thinking of a number, temperatures, bank balances and depths may.
TEST(AlgebraQuestions, StoriesOfThingsCountedHavePositiveSolutions)
{
    for (auto topic : {"One-step equations", "Two-step equations", "Equations with unknowns on both sides",
                       "Linear equations", "Inequalities"}) {
        for (const auto& q : many(topic, QuestionStyle::Word, 12)) {
            bool may_be_negative = false;
            for (std::string_view story : {"think", "temperature", "balance", "depth"})
                may_be_negative = may_be_negative || q.question.find(story) != std::string::npos;
            if (may_be_negative)
                continue;
            SCOPED_TRACE(q.question + " => " + q.answer);
            // The minus search also catches negative fractions and boundaries, and the " 0" ending
            // catches inequalities such as "x > 0".
            EXPECT_FALSE(q.answer.find('-') != std::string::npos || q.answer == "0" || q.answer.ends_with(" 0"));
        }
    }
}

}

// Pairs topic names with the functions that rebuild their answers. Expectations inside those
// functions are recorded against whichever test calls them, so a verifier can fail a test even
// when its returned text matches.
std::vector<TopicVerifier> algebra_verifiers()
{
    return {
        {"Simplifying expressions", simplifying},
        {"Substitution", substitution},
        {"Expanding brackets", expanding},
        {"Factorising", factorising},
        {"One-step equations", one_step},
        {"Two-step equations", two_step},
        {"Equations with unknowns on both sides", both_sides},
        {"Linear equations", linear_equations},
        {"Inequalities", inequalities},
        {"Sequences and the nth term", sequences},
    };
}

}
