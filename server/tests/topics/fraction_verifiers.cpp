// The fraction area's answers worked out again from each question's given numbers: fractions are
// brought to lowest terms by trial division, common denominators are found by stepping through
// multiples, and decimals are written out digit by digit, so that none of the generators' helpers
// is trusted to check itself.
#include "questions/curriculum.h"
#include "topics/verifiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

namespace velmora::server::testing {

namespace {

using Int = std::int64_t;

// Nothing here normalises the pair: it may be unreduced, as add_up leaves it, and any sign belongs
// on top. A bottom of 0 breaks add_up, which divides by it.
struct Rational {
    Int top;
    Int bottom;
};

// Tries each divisor from 2 upwards and stays on it while it still divides both numbers, so
// repeated factors go too: 12/18 becomes 6/9 by 2, then 2/3 by 3. A top of 0 skips the loop, so
// 0/5 comes back as 0/5.
Rational lowest(Int top, Int bottom)
{
    // The sign moves to the top first, because the loop below would never run against a negative
    // bottom.
    if (bottom < 0) {
        top = -top;
        bottom = -bottom;
    }
    // Both limits are read again on each pass, so the search shortens as the numbers shrink. No
    // common divisor can be larger than the smaller of the two.
    for (Int divisor = 2; divisor <= std::llabs(top) && divisor <= bottom;) {
        if (top % divisor == 0 && bottom % divisor == 0) {
            top /= divisor;
            bottom /= divisor;
        } else {
            ++divisor;
        }
    }
    return {top, bottom};
}

// Comparing the bottoms is enough, since every successful division makes the bottom smaller. The
// bottom passed in must be positive: lowest flips a negative one, which would then never compare
// equal.
bool in_lowest_terms(Int top, Int bottom) { return lowest(top, bottom).bottom == bottom; }

// The slash is always written, so a whole result keeps its 1: 6/2 gives "3/1".
std::string as_fraction(Int top, Int bottom)
{
    auto r = lowest(top, bottom);
    return std::to_string(r.top) + "/" + std::to_string(r.bottom);
}

// Reducing first means the part left over is in lowest terms as well: 22/8 becomes 11/4, then 2
// whole with 3 left, "2 3/4".
std::string as_mixed_number(Int top, Int bottom)
{
    auto r = lowest(top, bottom);
    EXPECT_GT(r.top, r.bottom) << "a mixed number is more than 1";
    return std::to_string(r.top / r.bottom) + " " + std::to_string(r.top % r.bottom) + "/" + std::to_string(r.bottom);
}

// scaled / 10^places, written out with exactly that many places.
std::string as_decimal(Int scaled, int places)
{
    // The sign is left off until the end, so that the padding zeros go between it and the digits.
    std::string digits = std::to_string(std::llabs(scaled));
    // Pads to one digit more than the places, which guarantees a digit before the point: 5 with 2
    // places grows to "005" and then reads "0.05".
    while (static_cast<int>(digits.size()) <= places)
        digits.insert(0, "0");
    if (places > 0)
        digits.insert(digits.size() - static_cast<std::size_t>(places), ".");
    return (scaled < 0 ? "-" : "") + digits;
}

Int power_of_ten(int places)
{
    Int value = 1;
    while (places-- > 0)
        value *= 10;
    return value;
}

// top/bottom (both positive) to the places, a half rounded up. Questions avoid exact halves, which
// the verifiers EXPECT where it matters.
Int rounded(Int top, Int bottom, int places)
{
    Int scaled = top * power_of_ten(places);
    Int quotient = scaled / bottom;
    // Doubling the remainder compares it with half the divisor without leaving whole numbers: 2/3
    // to 2 places is 200/3 = 66 with 2 left, and 4 >= 3 lifts it to 67.
    return 2 * (scaled % bottom) >= bottom ? quotient + 1 : quotient;
}

// A whole quotient, EXPECTed to be exact.
Int exactly(Int top, Int bottom)
{
    EXPECT_NE(bottom, 0);
    // EXPECT_NE only records the failure and carries on, so this return is what keeps the division
    // below from running on 0.
    if (bottom == 0)
        return 0;
    EXPECT_EQ(top % bottom, 0) << top << " / " << bottom << " is not whole";
    return top / bottom;
}

// The smallest number both divide, by stepping through the multiples of the first.
Int common_multiple(Int a, Int b)
{
    // For 4 and 6 this tries 4, 8, then stops at 12. Both numbers must be non-zero, and with
    // positive ones the loop ends at a * b at the latest.
    Int multiple = a;
    while (multiple % b != 0)
        multiple += a;
    return multiple;
}

// Signed fractions added over their least common denominator.
Rational add_up(const std::vector<Rational>& terms)
{
    // Starting from 1 and folding in one bottom at a time gives the least common multiple of them
    // all: for 1/4 and 1/6 it goes 1, 4, 12, and the tops add up as 3 + 2 = 5.
    Int denominator = 1;
    for (const auto& term : terms)
        denominator = common_multiple(denominator, term.bottom);
    Int numerator = 0;
    for (const auto& term : terms) {
        numerator += term.top * (denominator / term.bottom);
        // Checked after each term and not just at the end, so 1/4 - 1/2 + 1/2 fails although its
        // total is positive.
        EXPECT_GT(numerator, 0) << "the amount drops to nothing or below along the way";
    }
    // Returned unreduced; the callers reduce it when they write it out with as_fraction or
    // as_mixed_number.
    return {numerator, denominator};
}

// The order of the arguments matters: it asks whether a goes into b, and a must not be 0.
bool divides(Int a, Int b) { return b % a == 0; }

// Takes its own copy of the parts because it divides them in place. 12:18:30 goes to 6:9:15 by 2
// and to 2:3:5 by 3. There must be at least one part, as parts[0] sets the limit of the search.
std::string ratio_text(std::vector<Int> parts)
{
    for (Int divisor = 2; divisor <= parts[0]; ++divisor) {
        while (std::ranges::all_of(parts, [&](Int part) { return part % divisor == 0; })) {
            for (Int& part : parts)
                part /= divisor;
        }
    }
    std::string text;
    for (Int part : parts)
        text += (text.empty() ? "" : ":") + std::to_string(part);
    return text;
}

// Levels 2 and 4 give one fraction to simplify; the others give a/b and one number of an equal
// fraction, and ask for its partner.
std::string equivalent_fractions(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    if (q.level == 2 || q.level == 4) {
        EXPECT_EQ(g.size(), 2u);
        EXPECT_FALSE(in_lowest_terms(g[0], g[1])) << "nothing to simplify";
        if (q.level == 4) {
            EXPECT_GE(g[1], 24) << "level 4 simplifies larger numbers";
        }
        return as_fraction(g[0], g[1]);
    }
    EXPECT_EQ(g.size(), 3u);
    // a/b = c/d with one of c and d in the box: cross-multiplying, box × (its partner in a/b) equals
    // the other two.
    if (q.level == 1) {
        EXPECT_TRUE(in_lowest_terms(g[0], g[1]));
        EXPECT_TRUE(divides(g[0], g[2])) << "level 1 scales by a whole number";
    } else {
        EXPECT_FALSE(in_lowest_terms(g[0], g[1])) << "level 3 starts from a fraction to simplify";
        EXPECT_FALSE(divides(g[0], g[2])) << "level 3 is no whole-number scaling";
    }
    // Multiplying before dividing also covers level 3, where the scale is not whole: 6/8 = 9/box
    // gives 8 * 9 / 6 = 12.
    return std::to_string(exactly(g[1] * g[2], g[0]));
}

// The first number given is the shared denominator and the rest are signed numerators: 8, 5, -2
// stands for 5/8 - 2/8 and gives "3/8".
std::string like_denominators(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    // Level 3 has no fixed number of terms, so there the size is compared with itself.
    EXPECT_EQ(g.size(), q.level == 1 ? 3u : q.level == 2 ? 4u : g.size());
    Int total = 0;
    for (std::size_t i = 1; i < g.size(); ++i) {
        total += g[i];
        EXPECT_GT(total, 0) << "the amount drops to nothing or below along the way";
    }
    if (q.level == 3) {
        EXPECT_GT(total, g[0]) << "level 3 adds up to more than 1";
    } else {
        EXPECT_LT(total, g[0]) << "levels 1 and 2 stay below 1";
    }
    return as_fraction(total, g[0]);
}

std::string unlike_denominators(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    std::vector<Rational> terms;
    // The numbers come as top, bottom pairs. Testing i + 1 keeps the loop from reading past the
    // end if the count is odd.
    for (std::size_t i = 0; i + 1 < g.size(); i += 2)
        terms.push_back({g[i], g[i + 1]});
    if (q.level < 3) {
        EXPECT_EQ(terms.size(), 2u);
        if (terms.size() == 2) {
            Int a = terms[0].bottom;
            Int b = terms[1].bottom;
            EXPECT_NE(a, b);
            // Comparing two truth values checks both levels at once: 4 and 8 suit level 1 only, 4
            // and 6 level 2 only.
            EXPECT_EQ(q.level == 1, divides(a, b) || divides(b, a)) << "level 1 has one denominator a multiple of "
                                                                       "the other, level 2 not";
        }
    } else {
        EXPECT_EQ(terms.size(), 3u);
        if (terms.size() == 3) {
            EXPECT_TRUE(terms[0].bottom != terms[1].bottom && terms[0].bottom != terms[2].bottom
                        && terms[1].bottom != terms[2].bottom);
        }
    }
    auto total = add_up(terms);
    return as_fraction(total.top, total.bottom);
}

std::string multiplying_fractions(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    if (q.level == 1) {
        EXPECT_EQ(g.size(), 3u);
        // A fraction of a whole number: 3/4 of 20 is 3 * 20 / 4 = 15, and the answer must come out
        // whole.
        return std::to_string(exactly(g[0] * g[2], g[1]));
    }
    Int top = 1;
    Int bottom = 1;
    for (std::size_t i = 0; i + 1 < g.size(); i += 2) {
        top *= g[i];
        bottom *= g[i + 1];
    }
    if (q.level == 3) {
        // Tested on the raw product, before as_fraction reduces it: 2/3 * 3/4 is 6/12, which has
        // something to cancel.
        EXPECT_FALSE(in_lowest_terms(top, bottom)) << "level 3 has factors to cancel";
    } else {
        EXPECT_EQ(g.size(), 4u);
    }
    return as_fraction(top, bottom);
}

std::string dividing_fractions(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    EXPECT_GE(g.size(), 3u);
    if (g.size() < 3)
        return "";
    // The form tells the two kinds of level 1 question apart, and with it the order of the
    // numbers. For a whole answer they are N, c, d: 6 ÷ 3/4 is 6 * 4 / 3 = 8. Otherwise they are
    // a, b and a whole divisor: 3/4 ÷ 2 is 3/8.
    if (q.level == 1) {
        // How many c/d fit into a whole number N: N whole ones hold N × d pieces of 1/d.
        if (q.form == AnswerForm::WholeNumber)
            return std::to_string(exactly(g[0] * g[2], g[1]));
        return as_fraction(g[0], g[1] * g[2]);
    }
    EXPECT_EQ(g.size(), 4u);
    // Over a common denominator, dividing is dividing the numerators.
    Int denominator = common_multiple(g[1], g[3]);
    // 2/3 ÷ 4/5 over 15 is 10 fifteenths by 12 fifteenths, so 10/12, written "5/6".
    return as_fraction(g[0] * (denominator / g[1]), g[2] * (denominator / g[3]));
}

std::string mixed_numbers(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    if (q.level == 1) {
        // Two numbers are an improper fraction to turn into a mixed number; three are a whole, top
        // and bottom to turn back, so 2 3/4 has 2 * 4 + 3 = 11 pieces.
        if (g.size() == 2)
            return as_mixed_number(g[0], g[1]);
        EXPECT_EQ(g.size(), 3u);
        Int pieces = g[0] * g[2] + g[1];
        return q.form == AnswerForm::WholeNumber ? std::to_string(pieces) : as_fraction(pieces, g[2]);
    }
    auto improper = [](Int whole, Int top, Int bottom) {
        // A minus on the whole part covers the fraction too: -2 1/4 is -2 * 4 - 1 = -9 quarters,
        // not -7. A whole part of 0 cannot carry a sign.
        return Rational{whole < 0 ? whole * bottom - top : whole * bottom + top, bottom};
    };
    if (q.level == 4) {
        Rational first = improper(g[0], g[1], g[2]);
        // With four numbers the second factor is a plain whole number, put over 1 so that both
        // cases multiply alike.
        Rational second = g.size() == 4 ? Rational{g[3], 1} : improper(g[3], g[4], g[5]);
        return as_mixed_number(first.top * second.top, first.bottom * second.bottom);
    }
    EXPECT_EQ(g.size(), 6u);
    if (g.size() != 6)
        return "";
    EXPECT_EQ(q.level == 2, g[2] == g[5]) << "level 2 has one denominator, level 3 two";
    auto total = add_up({improper(g[0], g[1], g[2]), improper(g[3], g[4], g[5])});
    return as_mixed_number(total.top, total.bottom);
}

std::string fractions_review(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    if (q.level == 1) {
        EXPECT_EQ(g.size(), 4u);
        auto total = add_up({{g[0], g[1]}, {g[2], g[3]}});
        return as_fraction(total.top, total.bottom);
    }
    if (q.level == 2) {
        EXPECT_EQ(g.size(), 4u);
        return as_fraction(g[0] * g[2], g[1] * g[3]);
    }
    EXPECT_EQ(g.size(), 6u);
    // The product is formed before the sum, as the order of operations demands: 1/4 + 2/3 * 1/2 is
    // 1/4 + 2/6, over 12 that is 3 + 4, so 7/12.
    auto total = add_up({{g[0], g[1]}, {g[2] * g[4], g[3] * g[5]}});
    return as_fraction(total.top, total.bottom);
}

// "45%", "12.5%", and to 1 place at level 3 of conversions: "19.0%".
std::string percent_text(Int tenths, bool always_one_place)
{
    // The value counts tenths of a percent, so 450 is a whole 45% and drops its place unless one
    // is always wanted.
    if (!always_one_place && tenths % 10 == 0)
        return std::to_string(tenths / 10) + "%";
    return as_decimal(tenths, 1) + "%";
}

bool decimal_never_ends(Int top, Int bottom)
{
    // A decimal ends exactly when the reduced denominator has no prime factor but 2 and 5. Without
    // reducing, 3/6 would wrongly seem endless because of the 3 in 6.
    Int rest = lowest(top, bottom).bottom;
    for (Int factor : {2, 5}) {
        while (rest % factor == 0)
            rest /= factor;
    }
    return rest > 1;
}

std::string fractions_decimals_percentages(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    if (g.size() == 1) {
        if (q.form == AnswerForm::Fraction)  // a percentage (level 2) or a decimal with 3 places (level 3)
            return as_fraction(g[0], q.level == 2 ? 100 : 1000);
        EXPECT_EQ(q.level, 1);
        if (q.form == AnswerForm::Decimal)  // a percentage, in tenths when the answer has 3 places
            return as_decimal(g[0], q.decimals);
        return std::to_string(g[0]) + "%";  // a decimal's hundredths
    }
    EXPECT_EQ(g.size(), 2u);
    if (g.size() != 2)
        return "";
    EXPECT_EQ(q.level == 3, decimal_never_ends(g[0], g[1])) << "only level 3 rounds";
    if (q.level == 3) {
        if (q.form == AnswerForm::Decimal)
            return as_decimal(rounded(g[0], g[1], q.decimals), q.decimals);
        // Rounding the percentage to 1 place leaves it in the tenths percent_text expects: 2/3 is
        // 200/3, which gives 667 and "66.7%".
        return percent_text(rounded(g[0] * 100, g[1], 1), true);
    }
    if (q.form == AnswerForm::Decimal)
        return as_decimal(exactly(g[0] * power_of_ten(q.decimals), g[1]), q.decimals);
    // Multiplying by 1000 goes straight to tenths of a percent, 1/8 being 125 or "12.5%". A
    // percentage needing more than one place fails inside exactly.
    return percent_text(exactly(g[0] * 1000, g[1]), false);
}

// The level is passed separately so that percentages_review can pick a calculation by its own
// choice of level.
std::string percentage_of_amount_at(int level, const std::vector<Int>& g)
{
    EXPECT_EQ(g.size(), 2u);
    if (level == 1)
        return std::to_string(exactly(g[0] * g[1], 100));
    // An amount times a percentage is already in hundredths, so it only needs its point placed.
    if (level == 2)
        return as_decimal(g[0] * g[1], 2);
    // Tenths of a percent of the amount are thousandths of it.
    EXPECT_NE(g[0] * g[1] % 10, 5) << "an exact half a hundredth";
    return as_decimal(rounded(g[0] * g[1], 1000, 2), 2);
}

std::string percentage_of_amount(const GeneratedQuestion& q) { return percentage_of_amount_at(q.level, q.given); }

std::string percentage_change_at(int level, const GeneratedQuestion& q)
{
    const auto& g = q.given;
    if (level == 1 || level == 2) {
        EXPECT_EQ(g.size(), 2u);
        // The change on its own, then added to the amount.
        Int change_in_hundredths = g[0] * g[1];
        // Kept in hundredths to stay whole: 80 with 15% added is 8000 + 1200 = 9200, or 92. A
        // negative percentage lowers the amount by the same sum.
        Int hundredths = 100 * g[0] + change_in_hundredths;
        return level == 1 ? std::to_string(exactly(hundredths, 100)) : as_decimal(hundredths, 2);
    }
    if (level == 3) {
        EXPECT_EQ(g.size(), 2u);
        Int change = exactly((g[1] - g[0]) * 100, g[0]);
        // A whole-number answer states only the size of the change, while other forms keep the
        // sign: 80 to 68 is -1200 / 80 = -15, shown as 15 or -15.
        return std::to_string(q.form == AnswerForm::WholeNumber ? std::llabs(change) : change);
    }
    EXPECT_EQ(g.size(), 3u);
    // Two changes in a row multiply and do not add: 50 up 10% and down 20% is 50 * 110 * 80 =
    // 440000 ten-thousandths, or 44.00.
    Int ten_thousandths = g[0] * (100 + g[1]) * (100 + g[2]);
    EXPECT_NE(ten_thousandths % 100, 50) << "an exact half a hundredth";
    return as_decimal(rounded(ten_thousandths, 100, 0), 2);
}

std::string percentage_change(const GeneratedQuestion& q) { return percentage_change_at(q.level, q); }

std::string reverse_percentages_at(int level, const std::vector<Int>& g)
{
    EXPECT_EQ(g.size(), 2u);
    // Here the percentage comes first and the part second: if 30% is 45, the whole is 4500 / 30 =
    // 150.
    if (level == 1)
        return std::to_string(exactly(g[1] * 100, g[0]));
    // The amount after the change comes first, then the signed percentage: 92 after a rise of 15%
    // was 9200 / 115 = 80.
    Int before = exactly(g[0] * 100, 100 + g[1]);
    // The change applied to the answer gives back the amount stated.
    EXPECT_EQ(before * (100 + g[1]), g[0] * 100);
    // Beyond level 2 the amount given is read as hundredths, so the result is in hundredths as
    // well.
    return level == 2 ? std::to_string(before) : as_decimal(before, 2);
}

std::string reverse_percentages(const GeneratedQuestion& q) { return reverse_percentages_at(q.level, q.given); }

std::string percentages_review(const GeneratedQuestion& q)
{
    if (q.level == 1)
        return percentage_of_amount_at(1, q.given);
    if (q.level == 2)
        return percentage_change_at(2, q);
    // Passes 2 and not q.level, since the review's remaining level uses the whole-number kind of
    // reverse percentage.
    return reverse_percentages_at(2, q.given);
}

std::string ratios(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    if (q.level == 1) {
        EXPECT_GE(g.size(), 2u);
        return g.size() >= 2 ? ratio_text(g) : "";
    }
    EXPECT_EQ(g.size(), 3u);
    if (g.size() != 3)
        return "";
    // Sharing a total in a ratio, answered with the first share: 40 in 3:5 is 40 / 8 = 5 a part,
    // so 15.
    if (q.level == 2)
        return std::to_string(exactly(g[0], g[1] + g[2]) * g[1]);
    // Here the first share is known and the second is wanted: 3:5 with a first share of 12 makes 4
    // a part, so 20.
    if (q.level == 3)
        return std::to_string(exactly(g[2], g[0]) * g[1]);
    // The difference between the shares is known, and either may be the larger, hence the absolute
    // value: 3:5 with a difference of 8 makes 4 a part and a first share of 12. Equal parts would
    // divide by 0, which exactly reports.
    return std::to_string(exactly(g[2], std::llabs(g[0] - g[1])) * g[0]);
}

std::string proportion(const GeneratedQuestion& q)
{
    const auto& g = q.given;
    EXPECT_EQ(g.size(), 3u);
    if (g.size() != 3)
        return "";
    // Inverse proportion: the product of the first pair stays fixed, so 6 and 4 with a new 8 give
    // 24 / 8 = 3.
    if (q.level == 4)
        return std::to_string(exactly(g[0] * g[1], g[2]));
    if (q.level == 1) {
        EXPECT_TRUE(divides(g[0], g[1])) << "level 1 has a whole rate";
    }
    if (q.level == 2) {
        EXPECT_FALSE(divides(g[0], g[1])) << "level 2 has a rate that is not whole";
    }
    // Multiplying first keeps the division whole even when the rate is not: 4 for 10 makes 6 cost
    // 10 * 6 / 4 = 15. At level 3 the result counts hundredths.
    Int second = exactly(g[1] * g[2], g[0]);
    return q.level == 3 ? as_decimal(second, 2) : std::to_string(second);
}

}

// Stands between the two unnamed namespaces because it must be callable from other source files,
// unlike the functions it lists.
std::vector<TopicVerifier> fraction_verifiers()
{
    return {
        {"Equivalent fractions", equivalent_fractions},
        {"Adding and subtracting fractions with like denominators", like_denominators},
        {"Adding and subtracting fractions with unlike denominators", unlike_denominators},
        {"Multiplying fractions", multiplying_fractions},
        {"Dividing fractions", dividing_fractions},
        {"Mixed numbers", mixed_numbers},
        {"Fractions", fractions_review},
        {"Fractions, decimals and percentages", fractions_decimals_percentages},
        {"Percentage of an amount", percentage_of_amount},
        {"Percentage change", percentage_change},
        {"Reverse percentages", reverse_percentages},
        {"Percentages", percentages_review},
        {"Ratios", ratios},
        {"Proportion", proportion},
    };
}

namespace {

std::vector<GeneratedQuestion> questions_of(std::string_view topic_name, int level, QuestionStyle style, int amount)
{
    static const Curriculum curriculum;
    const Topic* topic = curriculum.find_topic(topic_name);
    // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded here
    // and the null topic is handled by the return below.
    EXPECT_NE(topic, nullptr) << topic_name;
    if (!topic)
        return {};
    // The seed depends only on level and style, so a failing run can be repeated with the same
    // starting state.
    Rng rng(static_cast<unsigned>(level) * 101 + static_cast<unsigned>(style));
    std::vector<int> levels(static_cast<std::size_t>(amount), level);
    return Curriculum::generate(*topic, style, levels, rng);
}

// A percentage is typed with its sign, rounded where the level rounds, and the example in the
// question's last sentence is neither the answer nor one of the question's numbers.
TEST(FractionArea, PercentageAnswersAreTypedWithTheirSignAndTheExampleGivesNothingAway)
{
    static const std::regex kExample("like ([0-9.]+%)\\.$");
    for (int level = 1; level <= 3; ++level) {
        for (auto style : {QuestionStyle::Standard, QuestionStyle::Word}) {
            for (const auto& q : questions_of("Fractions, decimals and percentages", level, style, 300)) {
                if (q.form != AnswerForm::Stated)
                    continue;
                SCOPED_TRACE(q.question + " => " + q.answer);
                EXPECT_TRUE(
                    std::regex_match(q.answer, std::regex(level == 3 ? "[0-9]+\\.[0-9]%" : "[0-9]+(\\.[0-9])?%")));
                std::smatch m;
                // Must be an ASSERT, because the lines below read the captured example from m.
                ASSERT_TRUE(std::regex_search(q.question, m, kExample));
                EXPECT_NE(m[1].str(), q.answer);
                // The search stops where the closing "like ..." match begins, or the example would
                // always find itself.
                EXPECT_EQ(q.question.substr(0, static_cast<std::size_t>(m.position(0))).find(m[1].str()),
                          std::string::npos);
            }
        }
    }
}

// Stories of shares and differences never ask about a negative or empty share, and a story that
// says an amount rose shows a larger amount after.
TEST(FractionArea, StoriesOfChangeSayWhichWayTheAmountWent)
{
    for (const auto& q : questions_of("Percentage change", 3, QuestionStyle::Word, 300)) {
        SCOPED_TRACE(q.question);
        ASSERT_EQ(q.given.size(), 2u);
        bool rose = q.given[1] > q.given[0];
        bool says_rise = q.question.find(" rose ") != std::string::npos
            || q.question.find(" went up ") != std::string::npos
            || q.question.find("amount rise?") != std::string::npos;
        // An equality checks both ways: a fall must not use these phrases, and a rise must use
        // one. New wording for a rise has to be added to the list above.
        EXPECT_EQ(rose, says_rise);
    }
    // Level 1 is left out because its answers are ratios with colons, not single numbers that
    // stoll could read in full.
    for (int level = 2; level <= 4; ++level) {
        for (const auto& q : questions_of("Ratios", level, QuestionStyle::Word, 300))
            EXPECT_GT(std::stoll(q.answer), 0) << q.question;
    }
}

}

}
