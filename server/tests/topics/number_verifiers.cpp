// The number area's answers worked out again from each question's given numbers, by digits and
// by search rather than by the generators' formulas: a rounded number is read digit by digit,
// a highest common factor is searched for from the top, a root by squaring upwards.
#include "questions/curriculum.h"
#include "topics/verifiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

namespace velmora::server::testing {

namespace {

using Int = std::int64_t;

std::string text_of(Int value) { return std::to_string(value); }

// Counts the exponent down to nothing, so zero or a negative exponent gives 1. An Int holds powers
// of ten up to 10^18, and nothing here guards against a larger exponent.
Int ten_to(Int exponent)
{
    Int result = 1;
    while (exponent-- > 0)
        result *= 10;
    return result;
}

// The sign follows from the repeated multiplying: -2 raised to 3 is -8, raised to 2 it is 4. An
// exponent of 0 gives 1.
Int raised(Int base, Int exponent)
{
    Int result = 1;
    for (Int i = 0; i < exponent; ++i)
        result *= base;
    return result;
}

// value / 10^places, written with exactly that many places.
std::string with_places(Int scaled, int places)
{
    char buffer[64];
    // The sign is written separately because a whole part of 0 cannot carry it: -5 at one place
    // must read "-0.5". The remainder is padded with zeros to the full width, so 1005 at three
    // places reads "1.005". At 0 places the format would still print a point and a 0, so callers
    // ask for at least one.
    Int unit = ten_to(places);
    Int magnitude = scaled < 0 ? -scaled : scaled;
    std::snprintf(buffer, sizeof buffer, "%s%lld.%0*lld", scaled < 0 ? "-" : "",
                  static_cast<long long>(magnitude / unit), places, static_cast<long long>(magnitude % unit));
    return buffer;
}

// The value must not be negative: the search starts at 0 and would not run, leaving a test failure
// and -1. Callers take the sign off first.
Int whole_root(Int value, int degree)
{
    for (Int root = 0; root <= value; ++root) {
        Int raised_root = raised(root, degree);
        if (raised_root == value)
            return root;
        // Powers only grow with the root, so the first one past the value ends the search: for 50
        // and degree 2 it stops at 8, whose square is 64.
        if (raised_root > value)
            break;
    }
    ADD_FAILURE() << value << " has no whole root of degree " << degree;
    return -1;
}

bool prime(Int value)
{
    // A prime has exactly two divisors, 1 and itself. Counting them keeps 1 out, which has only
    // one, and also 0 and negative values, for which the loop never runs.
    Int divisors = 0;
    for (Int d = 1; d <= value; ++d)
        divisors += value % d == 0;
    return divisors == 2;
}

// The one candidate that passes, and it must be only one.
template <typename Test> Int the_one(const std::vector<Int>& candidates, Test passes)
{
    // With no passing candidate the result stays -1, and with several the last one wins; either
    // way the expectation below has already failed the test. A right choice listed twice counts as
    // two.
    Int found = -1;
    int passing = 0;
    for (Int candidate : candidates) {
        if (passes(candidate)) {
            found = candidate;
            ++passing;
        }
    }
    EXPECT_EQ(passing, 1) << "the question must have exactly one right choice";
    return found;
}

// "2^3 x 3 x 5": the smallest divisor, again and again.
std::string as_primes(Int value)
{
    // The smallest divisor above 1 is always prime, so no primality check is needed. For 120 the
    // divisors come out as 2, 2, 2, 3, 5. They never decrease, so equal ones are neighbours and
    // comparing with the last entry is enough to group them. A value of 1 gives an empty text.
    std::vector<std::pair<Int, Int>> powers;
    while (value > 1) {
        Int d = 2;
        while (value % d != 0)
            ++d;
        value /= d;
        if (!powers.empty() && powers.back().first == d)
            ++powers.back().second;
        else
            powers.emplace_back(d, 1);
    }
    std::string written;
    for (const auto& [p, times] : powers) {
        if (!written.empty())
            written += " x ";
        written += text_of(p);
        if (times > 1)
            written.append("^").append(text_of(times));
    }
    return written;
}

// d.ddd x 10^e from a string of significant digits and the power of the first one.
std::string standard(std::string digits, Int exponent)
{
    // Trailing zeros carry no value after the point, and dropping them leaves the exponent alone
    // because it belongs to the first digit: "4500" with 3 becomes "4.5 x 10^3". One digit is
    // always kept.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    // In the append of digits below, the 1 is a starting position and not a count: it adds
    // everything from the second digit on.
    std::string written = digits.substr(0, 1);
    if (digits.size() > 1)
        written.append(".").append(digits, 1);
    return written.append(" x 10^").append(text_of(exponent));
}

std::string place_value(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    switch (q.level) {
    case 1: {
        std::vector<Int> places;
        // Digits are peeled off from the units upwards, place being the power of ten. For 4720 and
        // the digit 7, the match comes at place 2, so the answer is 700.
        Int rest = g[0];
        for (Int place = 0; rest > 0; ++place, rest /= 10) {
            if (rest % 10 == g[1])
                places.push_back(place);
        }
        // Expectations do not stop the function, so at() matters below: without any match it
        // throws, where plain indexing would read past the end.
        EXPECT_EQ(places.size(), 1u) << "the digit occurs once";
        EXPECT_GT(places.at(0), 0) << "a units digit is worth itself";
        return text_of(g[1] * ten_to(places.at(0)));
    }
    case 2: {
        // The two neighbouring multiples of g[1] are compared by distance: 4720 to the nearest 100
        // lies 20 above 4700 and 80 below 4800, giving 4700. A tie goes to the upper one.
        Int below = g[0] - g[0] % g[1];
        Int above = below + g[1];
        EXPECT_NE(below, g[0]) << "already rounded";
        return text_of(g[0] - below < above - g[0] ? below : above);
    }
    case 3: {
        // g[0] is in thousandths. The point is erased before rounding so that a carry runs through
        // whole-number addition: 2996 to two places is "2.996", kept as 299 with 6 next, then 300,
        // written "3.00".
        std::string digits = with_places(g[0], 3);
        int places = static_cast<int>(g[1]);
        std::string kept = digits.substr(0, digits.find('.') + 1 + static_cast<std::size_t>(places));
        char next = digits[kept.size()];
        std::erase(kept, '.');
        return with_places(std::stoll(kept) + (next >= '5' ? 1 : 0), places);
    }
    default: {
        // Rounds to g[1] significant figures, then puts a zero in place of each digit dropped. A
        // carry that adds a digit still comes out right: 9960 to two figures keeps 99, becomes
        // 100, and with two zeros reads 10000.
        std::string digits = text_of(g[0]);
        auto figures = static_cast<std::size_t>(g[1]);
        EXPECT_LT(figures, digits.size());
        Int kept = std::stoll(digits.substr(0, figures)) + (digits[figures] >= '5' ? 1 : 0);
        return text_of(kept) + std::string(digits.size() - figures, '0');
    }
    }
}

Int sum(const std::vector<Int>& values)
{
    Int total = 0;
    for (Int value : values)
        total += value;
    return total;
}

std::string add_subtract(const GeneratedQuestion& q)
{
    EXPECT_EQ(q.given.size(), q.level == 4 ? 3u : 2u);
    if (q.level == 4) {
        EXPECT_TRUE(q.given[1] < 0 || q.given[2] < 0) << "three numbers mix adding and taking away";
    }
    // The limit applies to each given number by size, whatever its sign, and not to the total.
    // Taking away arrives as a negative number, so 52 and -17 simply add up to 35.
    Int biggest = 0;
    for (Int value : q.given)
        biggest = std::max(biggest, value < 0 ? -value : value);
    EXPECT_LT(biggest, q.level == 1 ? 100 : q.level == 2 ? 1000 : 100000);
    return text_of(sum(q.given));
}

// A product gives its factors smallest first; a quotient its dividend, then its smaller divisor.
std::string product_or_quotient(Int first, Int second)
{
    auto size = [](Int v) { return v < 0 ? -v : v; };
    // The sizes alone decide between the two operations, so a product given larger factor first
    // would be treated as a division. Equal sizes are multiplied.
    if (size(first) > size(second)) {
        EXPECT_EQ(first % second, 0) << first << " ÷ " << second << " is not exact";
        Int quotient = 0;
        // Division by counting steps: for -12 and 3 the steps 3, 6, 9, 12 give 4, and the
        // differing signs make it -4. The second number must not be 0 here.
        for (Int step = size(second); step <= size(first); step += size(second))
            quotient += 1;
        return text_of((first < 0) == (second < 0) ? quotient : -quotient);
    }
    return text_of(first * second);
}

std::string multiply_divide(const GeneratedQuestion& q) { return product_or_quotient(q.given[0], q.given[1]); }

std::string arithmetic(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    switch (q.level) {
    case 1:
        return text_of(g[0] + g[1]);
    case 2:
        return product_or_quotient(g[0], g[1]);
    case 3:
        return text_of(g[0] * g[1] + g[2]);
    default:
        EXPECT_EQ(g[0] % g[1], 0);
        return text_of(g[0] / g[1] + g[2]);
    }
}

std::string negative_numbers(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    switch (q.level) {
    case 1:
    case 2:
        return text_of(g[0] + g[1]);
    case 3:
        // Looking at the answer alone would not be enough: -3 and -6 multiply to a positive 18,
        // yet the question does contain negatives.
        EXPECT_TRUE(q.answer.starts_with("-") || g[0] < 0 || g[1] < 0) << "a negative somewhere";
        return product_or_quotient(g[0], g[1]);
    default:
        return text_of(g[0] + g[1] * g[2]);
    }
}

std::string order_of_operations(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    switch (q.level) {
    case 1:
        return text_of(g[0] + g[1] * g[2]);
    case 2:
        // The bracket is multiplied out term by term: 2, 3 and 4 give 4 x 2 + 4 x 3 = 20, the same
        // as (2 + 3) x 4.
        return text_of(g[2] * g[0] + g[2] * g[1]);
    case 3:
        EXPECT_EQ(g[2] % g[3], 0);
        return text_of(g[0] * g[1] + g[2] / g[3]);
    default: {
        // The bracket comes first, then the square, then the multiplication, and the addition
        // last: 5, 2, 1, 3 give a side of 4 and 5 + 2 x 16 = 37.
        Int side = g[2] + g[3];
        return text_of(g[0] + g[1] * side * side);
    }
    }
}

std::string decimals(const GeneratedQuestion& q)
{
    // The given numbers are whole counts of tenths or hundredths, which keeps floating point out
    // of it.
    const auto& g = q.given;
    switch (q.level) {
    case 1:
        return with_places(g[0] + g[1], 1);
    case 2:
        return with_places(g[0] + g[1], 2);
    case 3:
        // Tenths times tenths are hundredths: 12 and 15 give 180, written "1.80" with its last
        // zero kept.
        return with_places(g[0] * g[1], 2);
    default:
        // hundredths ÷ tenths is tenths: 7.56 ÷ 0.6 is 756 ÷ 6 tenths... as 75.6 ÷ 6 = 12.6.
        EXPECT_EQ(g[0] % g[1], 0) << "the quotient has one decimal place";
        return with_places(g[0] / g[1], 1);
    }
}

std::string factors_multiples_primes(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    // Level 3 gives nothing but candidates; levels 1 and 2 put the number asked about first and
    // the choices after it.
    std::vector<Int> rest(g.begin() + (q.level == 3 ? 0 : 1), g.end());
    switch (q.level) {
    case 1:
        return text_of(the_one(rest, [&](Int c) { return c % g[0] == 0; }));
    case 2:
        return text_of(the_one(rest, [&](Int c) { return g[0] % c == 0; }));
    case 3:
        return text_of(the_one(rest, prime));
    default:
        return as_primes(g[0]);
    }
}

std::string hcf_lcm(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    EXPECT_EQ(g.size(), q.level <= 2 ? 2u : 3u);
    auto divides_all = [&](Int d) { return std::ranges::all_of(g, [&](Int v) { return v % d == 0; }); };
    // Levels 1 and 3 ask for the highest common factor, the others for the lowest common multiple.
    if (q.level == 1 || q.level == 3) {
        // No common factor exceeds the smallest number, and going downwards makes the first hit
        // the highest: for 12 and 18 that is 6. The search ends at 2, so numbers sharing only 1
        // fail the test.
        for (Int d = *std::ranges::min_element(g); d > 1; --d) {
            if (divides_all(d))
                return text_of(d);
        }
        ADD_FAILURE() << "no common factor above 1";
        return "1";
    }
    // A common multiple is also a multiple of the largest number, so stepping by that skips none:
    // 4 and 6 try 6, then 12. For positive numbers the loop ends at their product at the latest.
    Int largest = *std::ranges::max_element(g);
    for (Int multiple = largest;; multiple += largest) {
        if (std::ranges::all_of(g, [&](Int v) { return multiple % v == 0; }))
            return text_of(multiple);
    }
}

std::string exponents(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    switch (q.level) {
    case 1:
        return text_of(raised(g[0], g[1]) + raised(g[2], g[3]));
    case 2:
        return text_of(raised(g[0], g[1]) * raised(g[2], g[3]));
    case 3:
        EXPECT_TRUE(g[0] < 0 || g[2] < 0) << "a negative base";
        return text_of(raised(g[0], g[1]) + raised(g[2], g[3]));
    default: {
        // Count the factors of the base: m of them, n more, then p taken away.
        Int count = 0;
        // The answer is the exponent alone, so the base g[0] plays no part: 5, 3 and 2 give 6.
        count += g[1];
        count += g[2];
        count -= g[3];
        return text_of(count);
    }
    }
}

std::string roots(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    // A negative second number means its root is taken away. The sign is removed before the search
    // and put back on the root: 49 and -16 give 7 - 4 = 3.
    Int sign = g[1] < 0 ? -1 : 1;
    Int second = g[1] * sign;
    switch (q.level) {
    case 1:
        return text_of(whole_root(g[0], 2) + sign * whole_root(second, 2));
    case 2:
        return text_of(whole_root(g[0], 3) + sign * whole_root(second, 2));
    case 3:
        EXPECT_GT(g[0], 100) << "roots of larger numbers";
        return text_of(whole_root(g[0], 2) + sign * whole_root(second, 3));
    default:
        // Only the product has to be a square: 8 and 2 have no whole roots, but 16 gives 4.
        return text_of(whole_root(g[0] * g[1], 2));
    }
}

std::string standard_form(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    switch (q.level) {
    case 1: {
        std::string digits = text_of(g[0]);
        // g[1] is the power of ten of the first digit, and the digits after it already use up some
        // of that: 45 with 3 needs two zeros, giving 4500.
        Int zeros = g[1] - static_cast<Int>(digits.size() - 1);
        EXPECT_GE(zeros, 0);
        return digits + std::string(static_cast<std::size_t>(zeros), '0');
    }
    case 2: {
        std::string digits = text_of(g[0]);
        return standard(digits, static_cast<Int>(digits.size()) - 1);
    }
    case 3: {
        EXPECT_LT(g[1], 0);
        // The first digit stands at place -g[1] after the point, with one zero fewer before it: 45
        // with -3 gives "0.0045".
        return "0." + std::string(static_cast<std::size_t>(-g[1] - 1), '0') + text_of(g[0]);
    }
    default: {
        // Each factor's first digit stands at its power of ten; the product's digits then start
        // at the sum of the two, or one above when the leading digits carry.
        std::string first = text_of(g[0]);
        std::string second = text_of(g[2]);
        std::string digits = text_of(g[0] * g[2]);
        // For 25 with 3 and 5 with 2, the product 125 has as many digits as both factors together,
        // so the exponent is 3 + 2 + 1 = 6. For 2 and 3 it has one fewer, giving 5. That unsigned
        // difference wraps round below zero, and the cast around the whole of it brings back -1.
        Int exponent = g[1] + g[3] + static_cast<Int>(digits.size() - first.size() - second.size()) + 1;
        return standard(digits, exponent);
    }
    }
}

const Curriculum& curriculum()
{
    // Built at the first call and shared by the tests below.
    static const Curriculum instance;
    return instance;
}

// Standard form and prime factorisations are written in a form the question itself describes:
// the answer must follow that description, and its example must not be the answer.
TEST(NumberTopics, StatedAnswersFollowTheFormTheirQuestionDescribes)
{
    // Refuses a fraction ending in 0, an exponent of 0 and a leading zero in the exponent, so
    // "4.50 x 10^3" does not match.
    const std::regex kStandard("[1-9](\\.[0-9]*[1-9])? x 10\\^-?[1-9][0-9]*");
    // Checks the shape only: an exponent of 1 is refused, but "4 x 6" would match although neither
    // number is prime.
    const std::regex kPrimes("[0-9]+(\\^([2-9]|[1-9][0-9]+))?( x [0-9]+(\\^([2-9]|[1-9][0-9]+))?)*");
    // The example runs from "like " to the first comma after it, so it cannot contain a comma
    // itself.
    const std::regex kExample("like ([^,]+),");
    Rng rng(41);
    for (const char* name : {"Standard form", "Factors, multiples and primes"}) {
        const Topic* topic = curriculum().find_topic(name);
        ASSERT_NE(topic, nullptr) << name;
        for (int level = 1; level <= topic->levels; ++level) {
            for (auto style : {QuestionStyle::Standard, QuestionStyle::Word}) {
                std::vector<int> levels(200, level);
                for (const auto& q : Curriculum::generate(*topic, style, levels, rng)) {
                    if (q.form != AnswerForm::Stated)
                        continue;
                    SCOPED_TRACE(q.question + " => " + q.answer);
                    // The first letter of the topic's name picks the pattern; a topic added to the
                    // list gets the prime pattern unless it starts with S.
                    EXPECT_TRUE(std::regex_match(q.answer, name[0] == 'S' ? kStandard : kPrimes));
                    std::smatch example;
                    // Must stop the test on failure, as the capture is read right after.
                    ASSERT_TRUE(std::regex_search(q.question, example, kExample));
                    EXPECT_NE(example[1].str(), q.answer);
                    EXPECT_TRUE(std::regex_match(example[1].str(), name[0] == 'S' ? kStandard : kPrimes))
                        << "the example is in the same form";
                }
            }
        }
    }
}

// Stories count real things: never fewer than none, and a whole number of each.
TEST(NumberTopics, WordStoriesNeverEndBelowZeroWhereCountsCannot)
{
    Rng rng(43);
    for (const char* name : {"Adding and subtracting whole numbers", "Multiplying and dividing whole numbers",
                             "Arithmetic", "Order of operations"}) {
        const Topic* topic = curriculum().find_topic(name);
        // Stops here if the topic has been renamed, before the pointer is used.
        ASSERT_NE(topic, nullptr) << name;
        for (int level = 1; level <= topic->levels; ++level) {
            std::vector<int> levels(200, level);
            for (const auto& q : Curriculum::generate(*topic, QuestionStyle::Word, levels, rng)) {
                SCOPED_TRACE(q.question + " => " + q.answer);
                EXPECT_EQ(q.form, AnswerForm::WholeNumber);
                EXPECT_FALSE(q.answer.starts_with("-"));
            }
        }
    }
}

}

// Each name is the key that ties a topic to its verifier, so renaming a topic means changing it
// here too. The names are views of string literals, which live as long as the program.
std::vector<TopicVerifier> number_verifiers()
{
    return {
        {"Place value and rounding", place_value},
        {"Adding and subtracting whole numbers", add_subtract},
        {"Multiplying and dividing whole numbers", multiply_divide},
        {"Arithmetic", arithmetic},
        {"Negative numbers", negative_numbers},
        {"Order of operations", order_of_operations},
        {"Decimals", decimals},
        {"Factors, multiples and primes", factors_multiples_primes},
        {"HCF and LCM", hcf_lcm},
        {"Exponents", exponents},
        {"Square and cube roots", roots},
        {"Standard form", standard_form},
    };
}

}
