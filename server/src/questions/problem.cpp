/*
 * Draws operands for a kind of problem, computes the answer and words the question as a bare
 * exercise or a story. make_problem decides the order and ranges of the operands; solve and both
 * renderers index into them by position without checking, so a change to one case usually has to
 * be carried through the others. All arithmetic is on integers, and solve relies on make_problem
 * having chosen operands whose divisions come out exact. A story needs operands made with the Word
 * style, because some stories cannot tell the numbers the Standard style allows.
 */
#include "questions/problem.h"

#include <array>
#include <cstdlib>
#include <numeric>
#include <stdexcept>

namespace velmora::server {

namespace {

using Int = std::int64_t;

// Both ends are included, and low must not exceed high. Each call advances the shared generator,
// so adding, dropping or reordering draws changes the questions that follow from the same seed.
Int pick(Rng& rng, Int low, Int high) { return std::uniform_int_distribution<Int>(low, high)(rng); }

// Redraws on zero, which leaves the other values equally likely. The range must hold a nonzero
// value, or the loop never ends.
Int pick_nonzero(Rng& rng, Int low, Int high)
{
    Int value = 0;
    while (value == 0)
        value = pick(rng, low, high);
    return value;
}

// The upper bound is N - 1 because pick includes both ends. The array must not be empty.
template <typename T, std::size_t N> const T& pick_from(Rng& rng, const std::array<T, N>& items)
{
    return items[static_cast<std::size_t>(pick(rng, 0, static_cast<Int>(N) - 1))];
}

// Proper fractions a/b and c/d with denominators 2 to 12.
std::vector<Int> two_fractions(Rng& rng)
{
    // Starting at 2 keeps the numerator range 1 to b - 1 from being empty; a denominator of 2
    // leaves only the numerator 1.
    Int b = pick(rng, 2, 12);
    Int d = pick(rng, 2, 12);
    // A braced list is evaluated left to right, so the draws happen in a fixed order. The
    // fractions may be unreduced, such as 2/4.
    return {pick(rng, 1, b - 1), b, pick(rng, 1, d - 1), d};
}

struct Fraction {
    Int numerator;
    Int denominator;
};

// Moves the sign to the numerator and divides by the greatest common divisor, so equal fractions
// get equal fields and can be tested or printed directly. For example -6/8 becomes -3/4, and 0/5
// becomes 0/1.
Fraction reduced(Int numerator, Int denominator)
{
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    Int divisor = std::gcd(numerator, denominator);
    // gcd is zero only when both arguments are; dividing by 1 then avoids an integer division by
    // zero.
    if (divisor == 0)
        divisor = 1;
    return {numerator / divisor, denominator / divisor};
}

// Works over the product of the denominators and leaves the simplifying to reduced: 3/4 + 1/6
// gives (18 + 4)/24 = 22/24, then 11/12. Any kind other than add and subtract is multiplied, so
// callers must pass fraction kinds only.
Fraction fraction_result(const Problem& problem)
{
    const auto& o = problem.operands;
    switch (problem.kind) {
    case ProblemKind::FractionAdd:
        return reduced(o[0] * o[3] + o[2] * o[1], o[1] * o[3]);
    case ProblemKind::FractionSubtract:
        return reduced(o[0] * o[3] - o[2] * o[1], o[1] * o[3]);
    default:
        return reduced(o[0] * o[2], o[1] * o[3]);
    }
}

// Formats a count of hundredths without floating point, so nothing is rounded: 1205 becomes
// "12.05".
std::string two_decimal_places(Int hundredths)
{
    // The sign is taken off first because integer division would lose it for small values: -50 /
    // 100 is 0, yet the text must be "-0.50".
    std::string sign = hundredths < 0 ? "-" : "";
    Int magnitude = std::llabs(hundredths);
    Int cents = magnitude % 100;
    return sign + std::to_string(magnitude / 100) + "." + (cents < 10 ? "0" : "") + std::to_string(cents);
}

// Multiplies integers, so the result is exact. An exponent of 0 skips the loop and gives 1.
// Nothing guards against overflow, but the ranges in make_problem stay small: the largest result
// is 5 to the power 5, or 3125.
Int power(Int base, Int exponent)
{
    Int result = 1;
    for (Int i = 0; i < exponent; ++i)
        result *= base;
    return result;
}

std::string n(Int value) { return std::to_string(value); }

// A negative number after an operator is bracketed, as it is written by hand.
std::string bracketed(Int value) { return value < 0 ? "(" + n(value) + ")" : n(value); }

// render_word redraws until it has two different names, so this list needs at least two distinct
// entries.
constexpr std::array kNames{"Maya", "Sam", "Priya", "Tom", "Lena", "Omar", "Zoe", "Ravi", "Ines", "Jonas"};
// Plural nouns, because the stories put them after a number and after "How many".
constexpr std::array kThings{"apples", "marbles", "stickers", "pencils", "cards", "shells", "stamps", "beads"};
constexpr std::array kCurrencies{"euros", "pounds", "dollars"};
// Each entry opens a sentence and is followed by "costs", so it needs its capital letter and a
// singular verb.
constexpr std::array kPricedItems{"A bike", "A coat", "A tablet", "A tent", "A guitar", "A pair of trainers"};

// The learning screen compares the typed answer with ours as exact text (trimmed, lower-cased),
// so every question names the one form its answer takes. The examples "3/4" and "2:3" are never
// an answer themselves (see make_problem), so that they do not give one away.
constexpr const char* kWholeForm = " Give your answer as a whole number.";
// For kinds whose answer can be below zero, so that its sign is not given away either.
constexpr const char* kSignedWholeForm = " Give your answer as a whole number, with a minus sign if it is negative.";
// make_problem rejects the result 3/4 by its literal numbers; a different example here needs the
// same change there.
constexpr const char* kFractionForm = " Give your answer as a fraction in lowest terms, like 3/4.";
constexpr const char* kDecimalForm = " Give your answer to 2 decimal places.";
// Tied in the same way to the 2 and 3 that make_problem rejects for RatioSimplify.
constexpr const char* kRatioForm = " Give your answer in its simplest form, like 2:3.";

}

// The style matters only for the negative-number kinds, Power and LinearEquation; the other kinds
// draw from the same ranges for both. Where an answer must be exact, the case draws the answer or
// a factor first and derives the shown operand from it.
Problem make_problem(ProblemKind kind, QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    switch (kind) {
    case ProblemKind::Add:
        return {kind, {pick(rng, 10, 999), pick(rng, 10, 999)}};
    case ProblemKind::Subtract: {
        // The second number stops at a - 1, so the difference is at least 1.
        Int a = pick(rng, 20, 999);
        return {kind, {a, pick(rng, 1, a - 1)}};
    }
    case ProblemKind::Multiply:
        return {kind, {pick(rng, 2, 25), pick(rng, 2, 15)}};
    case ProblemKind::Divide: {
        // The dividend is built as divisor times quotient: divisor 7 and quotient 12 give 84 ÷ 7.
        Int divisor = pick(rng, 2, 12);
        return {kind, {divisor * pick(rng, 2, 20), divisor}};
    }
    case ProblemKind::FractionAdd:
    case ProblemKind::FractionSubtract:
    case ProblemKind::FractionMultiply:
        // Draws afresh until a pair passes the tests below. The subtraction test cross-multiplies,
        // which compares the fractions without dividing and is valid because both denominators are
        // positive.
        for (;;) {
            Problem problem{kind, two_fractions(rng)};
            const auto& o = problem.operands;
            // A difference must stay positive (the stories take away from what is there) and a
            // result must not be a whole number, which has no "a/b" form in lowest terms.
            if (kind == ProblemKind::FractionSubtract && o[0] * o[3] <= o[2] * o[1])
                continue;
            // The tests look at the reduced result, since the raw one hides the cases to reject:
            // 1/2 + 1/2 is 4/4, and 1/2 + 1/4 is 6/8, which is 3/4.
            auto result = fraction_result(problem);
            if (result.denominator == 1 || (result.numerator == 3 && result.denominator == 4))
                continue;
            return problem;
        }
    case ProblemKind::PercentOf: {
        // A percent that is not a multiple of 5 would break solve's exact division: 12% of 20 is
        // 2.4 but would come out as 2.
        constexpr std::array<Int, 12> kPercents{5, 10, 15, 20, 25, 30, 40, 50, 60, 75, 80, 90};
        // Every percent above is a multiple of 5, so a whole of 20·k gives a whole-number part.
        return {kind, {pick_from(rng, kPercents), 20 * pick(rng, 1, 40)}};
    }
    case ProblemKind::PercentIncrease:
    case ProblemKind::PercentDecrease:
        // The amount comes first and the percent second, the reverse of PercentOf. A percent of at
        // most 60 keeps a decreased price above zero.
        return {kind, {pick(rng, 10, 500), pick(rng, 1, 60)}};
    case ProblemKind::NegativeAdd:
        // Redraws until at least one operand is negative, as two positive ones would make a plain
        // addition.
        for (;;) {
            // Word problems tell these as temperatures, so keep them to weather that happens.
            Int a = word ? pick_nonzero(rng, -25, 30) : pick_nonzero(rng, -50, 50);
            Int b = word ? pick_nonzero(rng, -15, 15) : pick_nonzero(rng, -50, 50);
            if (a < 0 || b < 0)
                return {kind, {a, b}};
        }
    case ProblemKind::NegativeSubtract:
        for (;;) {
            Int a = word ? pick_nonzero(rng, -25, 30) : pick_nonzero(rng, -50, 50);
            Int b = word ? pick_nonzero(rng, -25, 30) : pick_nonzero(rng, -50, 50);
            // The story asks how many degrees warmer the first place is, so a word problem also
            // needs a > b; 3 and -4 give 7.
            if ((a < 0 || b < 0) && (!word || a > b))
                return {kind, {a, b}};
        }
    case ProblemKind::NegativeMultiply: {
        Int a = pick(rng, -12, -2);
        // In the story the second operand is a number of hours, so it must be positive there.
        Int b = word ? pick(rng, 2, 12) : pick_nonzero(rng, -12, 12);
        return {kind, {a, b}};
    }
    case ProblemKind::NegativeDivide: {
        if (word) {
            // The number of stages is positive and the change per stage negative, so the story
            // always goes down and divides evenly: 4 stages of -6 make -24.
            Int parts = pick(rng, 2, 12);
            return {kind, {parts * pick(rng, -15, -1), parts}};
        }
        for (;;) {
            Int divisor = pick_nonzero(rng, -12, 12);
            Int quotient = pick_nonzero(rng, -15, 15);
            // One negative factor is enough to put a negative number in the question, even when
            // the dividend is positive: divisor -4 and quotient -6 give 24 ÷ (-4). Divisors of 1
            // and -1 are left out as trivial.
            if (std::llabs(divisor) >= 2 && (divisor < 0 || quotient < 0))
                return {kind, {divisor * quotient, divisor}};
        }
    }
    case ProblemKind::Power: {
        if (word)
            return {kind, {pick(rng, 2, 5), pick(rng, 2, 5)}};
        // Ten equally likely outcomes: one gives the exponent 0, two give a negative base and the
        // other seven a positive base.
        switch (pick(rng, 0, 9)) {
        case 0:
            return {kind, {pick(rng, 2, 12), 0}};
        case 1:
        case 2:
            return {kind, {pick(rng, -5, -2), pick(rng, 2, 3)}};
        default: {
            Int base = pick(rng, 2, 12);
            // Bases above 5 get only squares and cubes, which keeps the answer at or below 12
            // cubed, 1728.
            return {kind, {base, base <= 5 ? pick(rng, 2, 5) : pick(rng, 2, 3)}};
        }
        }
    }
    case ProblemKind::AddThenMultiply:
        return {kind, {pick(rng, 1, 30), pick(rng, 2, 12), pick(rng, 2, 12)}};
    case ProblemKind::BracketsThenMultiply:
        return {kind, {pick(rng, 1, 20), pick(rng, 1, 20), pick(rng, 2, 12)}};
    case ProblemKind::MultiplyThenSubtractQuotient: {
        // d is drawn once and used twice, so the third operand is a multiple of the fourth and the
        // quotient is whole.
        Int d = pick(rng, 2, 10);
        return {kind, {pick(rng, 2, 12), pick(rng, 2, 12), d * pick(rng, 2, 12), d}};
    }
    case ProblemKind::LinearEquation: {
        Int a = pick(rng, 2, 12);
        // The solution is chosen first and the right-hand side derived from it: a = 3, x = -4, b =
        // 5 gives 3x + 5 = -7. In a story x is positive, which is why its wording needs no hint
        // about a sign.
        Int x = word ? pick(rng, 1, 20) : pick(rng, -15, 15);
        // Zero is excluded so that there is always a constant to add or subtract.
        Int b = pick_nonzero(rng, -30, 30);
        return {kind, {a, b, a * x + b}};
    }
    case ProblemKind::RatioSimplify:
        for (;;) {
            Int p = pick(rng, 1, 12);
            Int q = pick(rng, 1, 12);
            // The pair must already be in simplest form. Comparing p with q removes 1:1, the only
            // equal pair that the gcd test would let through.
            if (p == q || std::gcd(p, q) != 1 || (p == 2 && q == 3))
                continue;
            // A scale of at least 2 guarantees something to simplify: 3:4 scaled by 5 is shown as
            // 15:20.
            Int scale = pick(rng, 2, 12);
            return {kind, {p * scale, q * scale}};
        }
    case ProblemKind::RatioShare: {
        Int a = pick(rng, 1, 9);
        Int b = pick(rng, 1, 9);
        // The total is a multiple of a + b, so each share is whole. The ratio itself may be
        // unreduced or equal, such as 2:4 or 3:3.
        return {kind, {(a + b) * pick(rng, 2, 20), a, b}};
    }
    }
    // Reached only for a value outside the enumeration. The switch has no default, so compilers
    // that check enum switches can point out a kind that was added but not handled.
    throw std::logic_error("unknown problem kind");
}

// Computes the answer from the operands alone, so it must agree with both renderings of the same
// problem. Integer division truncates, and exactness comes from how make_problem built the
// operands; hand-made operands need the same care, including nonzero divisors.
std::string solve(const Problem& problem)
{
    const auto& o = problem.operands;
    switch (problem.kind) {
    case ProblemKind::Add:
    case ProblemKind::NegativeAdd:
        return n(o[0] + o[1]);
    case ProblemKind::Subtract:
    case ProblemKind::NegativeSubtract:
        return n(o[0] - o[1]);
    case ProblemKind::Multiply:
    case ProblemKind::NegativeMultiply:
        return n(o[0] * o[1]);
    case ProblemKind::Divide:
    case ProblemKind::NegativeDivide:
        return n(o[0] / o[1]);
    case ProblemKind::FractionAdd:
    case ProblemKind::FractionSubtract:
    case ProblemKind::FractionMultiply: {
        auto result = fraction_result(problem);
        // The denominator is printed even if it is 1, so whole results have to be kept out
        // beforehand.
        return n(result.numerator) + "/" + n(result.denominator);
    }
    case ProblemKind::PercentOf:
        // Multiplying before dividing matters: 15% of 140 is 2100 / 100 = 21, whereas 140 / 100
        // would first truncate to 1.
        return n(o[0] * o[1] / 100);
    case ProblemKind::PercentIncrease:
        // The product is already in hundredths, so no division is needed: 37 raised by 15% is 37 ×
        // 115 = 4255, printed as "42.55".
        return two_decimal_places(o[0] * (100 + o[1]));
    case ProblemKind::PercentDecrease:
        return two_decimal_places(o[0] * (100 - o[1]));
    case ProblemKind::Power:
        return n(power(o[0], o[1]));
    case ProblemKind::AddThenMultiply:
        return n(o[0] + o[1] * o[2]);
    case ProblemKind::BracketsThenMultiply:
        return n((o[0] + o[1]) * o[2]);
    case ProblemKind::MultiplyThenSubtractQuotient:
        return n(o[0] * o[1] - o[2] / o[3]);
    case ProblemKind::LinearEquation:
        // Undoes the equation: 3x + 5 = -7 gives (-7 - 5) / 3 = -4.
        return n((o[2] - o[1]) / o[0]);
    case ProblemKind::RatioSimplify: {
        // For a problem from make_problem this divisor is the scale it multiplied by, so 15:20
        // returns to 3:4.
        Int divisor = std::gcd(o[0], o[1]);
        return n(o[0] / divisor) + ":" + n(o[1] / divisor);
    }
    case ProblemKind::RatioShare:
        // The first part's share of the total: 20 in the ratio 2:3 gives 20 × 2 / 5 = 8.
        return n(o[0] * o[1] / (o[1] + o[2]));
    }
    throw std::logic_error("unknown problem kind");
}

// Uses no random draws, so a problem has exactly one standard text.
std::string render_standard(const Problem& problem)
{
    const auto& o = problem.operands;
    switch (problem.kind) {
    case ProblemKind::Add:
        return "Calculate " + n(o[0]) + " + " + n(o[1]) + "." + kWholeForm;
    case ProblemKind::Subtract:
        return "Calculate " + n(o[0]) + " - " + n(o[1]) + "." + kWholeForm;
    case ProblemKind::Multiply:
        return "Calculate " + n(o[0]) + " × " + n(o[1]) + "." + kWholeForm;
    case ProblemKind::Divide:
        return "Calculate " + n(o[0]) + " ÷ " + n(o[1]) + "." + kWholeForm;
    case ProblemKind::NegativeAdd:
        // Only the operand after the operator is bracketed, as in "-5 + (-3)"; a leading minus
        // sign is clear without brackets.
        return "Calculate " + n(o[0]) + " + " + bracketed(o[1]) + "." + kSignedWholeForm;
    case ProblemKind::NegativeSubtract:
        return "Calculate " + n(o[0]) + " - " + bracketed(o[1]) + "." + kSignedWholeForm;
    case ProblemKind::NegativeMultiply:
        return "Calculate " + n(o[0]) + " × " + bracketed(o[1]) + "." + kSignedWholeForm;
    case ProblemKind::NegativeDivide:
        return "Calculate " + n(o[0]) + " ÷ " + bracketed(o[1]) + "." + kSignedWholeForm;
    case ProblemKind::FractionAdd:
        return "Calculate " + n(o[0]) + "/" + n(o[1]) + " + " + n(o[2]) + "/" + n(o[3]) + "." + kFractionForm;
    case ProblemKind::FractionSubtract:
        return "Calculate " + n(o[0]) + "/" + n(o[1]) + " - " + n(o[2]) + "/" + n(o[3]) + "." + kFractionForm;
    case ProblemKind::FractionMultiply:
        return "Calculate " + n(o[0]) + "/" + n(o[1]) + " × " + n(o[2]) + "/" + n(o[3]) + "." + kFractionForm;
    case ProblemKind::PercentOf:
        return "What is " + n(o[0]) + "% of " + n(o[1]) + "?" + kWholeForm;
    case ProblemKind::PercentIncrease:
        return "Increase " + n(o[0]) + " by " + n(o[1]) + "%." + kDecimalForm;
    case ProblemKind::PercentDecrease:
        return "Decrease " + n(o[0]) + " by " + n(o[1]) + "%." + kDecimalForm;
    case ProblemKind::Power:
        // The base needs its brackets: (-3) squared is 9, while -3 with a bare exponent reads as
        // -9. The hint about the sign follows the base and not the answer, so it does not reveal
        // which sign the answer has.
        return "Calculate " + bracketed(o[0]) + "<sup>" + n(o[1]) + "</sup>."
            + (o[0] < 0 ? kSignedWholeForm : kWholeForm);
    case ProblemKind::AddThenMultiply:
        return "Calculate " + n(o[0]) + " + " + n(o[1]) + " × " + n(o[2]) + "." + kWholeForm;
    case ProblemKind::BracketsThenMultiply:
        return "Calculate (" + n(o[0]) + " + " + n(o[1]) + ") × " + n(o[2]) + "." + kWholeForm;
    case ProblemKind::MultiplyThenSubtractQuotient:
        // 2 × 2 - 24 ÷ 2 is below zero, so the sign may be needed.
        return "Calculate " + n(o[0]) + " × " + n(o[1]) + " - " + n(o[2]) + " ÷ " + n(o[3]) + "." + kSignedWholeForm;
    case ProblemKind::LinearEquation: {
        // Folds the sign into the operator, giving "3x - 5" instead of "3x + -5".
        std::string constant = o[1] < 0 ? " - " + n(-o[1]) : " + " + n(o[1]);
        return "Solve for x: " + n(o[0]) + "x" + constant + " = " + n(o[2])
            + ". Give x as a whole number, with a minus sign if it is negative.";
    }
    case ProblemKind::RatioSimplify:
        return "Simplify the ratio " + n(o[0]) + ":" + n(o[1]) + "." + kRatioForm;
    case ProblemKind::RatioShare:
        // The part asked for belongs to the second operand, the one solve multiplies by.
        return "Share " + n(o[0]) + " in the ratio " + n(o[1]) + ":" + n(o[2]) + ". How large is the first part?"
            + kWholeForm;
    }
    throw std::logic_error("unknown problem kind");
}

// Uses the generator only for names, things, currencies and priced items; the numbers come from
// the problem, so the answer from solve holds whichever story details are drawn.
std::string render_word(const Problem& problem, Rng& rng)
{
    const auto& o = problem.operands;
    // These draws happen before the switch for every kind, even for stories that use none of them.
    std::string name = pick_from(rng, kNames);
    std::string other = name;
    // Two people in one story must have different names, or the question of who is warmer or gets
    // which share would be ambiguous.
    while (other == name)
        other = pick_from(rng, kNames);
    std::string things = pick_from(rng, kThings);
    std::string currency = pick_from(rng, kCurrencies);
    switch (problem.kind) {
    case ProblemKind::Add:
        return name + " has " + n(o[0]) + " " + things + " and is given " + n(o[1]) + " more. How many " + things
            + " does " + name + " have now?" + kWholeForm;
    case ProblemKind::Subtract:
        return name + " has " + n(o[0]) + " " + things + " and gives " + n(o[1]) + " of them away. How many " + things
            + " does " + name + " have left?" + kWholeForm;
    case ProblemKind::Multiply:
        return name + " buys " + n(o[0]) + " packs with " + n(o[1]) + " " + things + " in each pack. How many " + things
            + " is that altogether?" + kWholeForm;
    case ProblemKind::Divide:
        return name + " shares " + n(o[0]) + " " + things + " equally among " + n(o[1]) + " friends. How many " + things
            + " does each friend get?" + kWholeForm;
    case ProblemKind::FractionAdd:
        return name + " walks " + n(o[0]) + "/" + n(o[1]) + " of a kilometre to school and then " + n(o[2]) + "/"
            + n(o[3]) + " of a kilometre to the library. How many kilometres is that in total?" + kFractionForm;
    case ProblemKind::FractionSubtract:
        return name + " has " + n(o[0]) + "/" + n(o[1]) + " of a litre of juice and drinks " + n(o[2]) + "/" + n(o[3])
            + " of a litre. How many litres are left?" + kFractionForm;
    case ProblemKind::FractionMultiply:
        // The second fraction is a part of the ribbon and not a length in metres, which is what
        // makes this a multiplication.
        return "A ribbon is " + n(o[0]) + "/" + n(o[1]) + " of a metre long. " + name + " uses " + n(o[2]) + "/"
            + n(o[3]) + " of the ribbon. How many metres of ribbon does " + name + " use?" + kFractionForm;
    case ProblemKind::PercentOf:
        // The story names the whole first, so the operands appear in reverse order.
        return "A shop has " + n(o[1]) + " " + things + ". " + name + " buys " + n(o[0]) + "% of them. How many "
            + things + " does " + name + " buy?" + kWholeForm;
    case ProblemKind::PercentIncrease:
        // The std::string wrapper is needed because two C strings cannot be joined with +.
        return std::string(pick_from(rng, kPricedItems)) + " costs " + n(o[0]) + " " + currency
            + ". Its price goes up by " + n(o[1]) + "%. What is the new price in " + currency + "?" + kDecimalForm;
    case ProblemKind::PercentDecrease:
        return std::string(pick_from(rng, kPricedItems)) + " costs " + n(o[0]) + " " + currency
            + ". In a sale its price goes down by " + n(o[1]) + "%. What is the sale price in " + currency + "?"
            + kDecimalForm;
    case ProblemKind::NegativeAdd: {
        // The verb carries the sign, so the number is shown without its minus: -4 becomes "falls
        // by 4".
        std::string change = o[1] < 0 ? "falls by " + n(-o[1]) : "rises by " + n(o[1]);
        return "At dawn the temperature in " + name + "'s town is " + n(o[0]) + " °C. By noon it " + change
            + " °C. What is the temperature at noon, in °C?" + kSignedWholeForm;
    }
    case ProblemKind::NegativeSubtract:
        // The first operand belongs to the person asked about, and it is the warmer one for
        // word-style operands, so no sign hint is needed.
        return "It is " + n(o[0]) + " °C where " + name + " lives and " + n(o[1]) + " °C where " + other
            + " lives. How many degrees warmer is it where " + name + " lives?" + kWholeForm;
    case ProblemKind::NegativeMultiply:
        // The hourly change keeps its minus sign in the text: -3 over 5 hours asks for -15.
        return "The temperature in a freezer changes by " + n(o[0])
            + " °C every hour. By how many °C has it changed after " + n(o[1])
            + " hours? Give your answer as a whole number, with a minus sign for a fall.";
    case ProblemKind::NegativeDivide:
        return "A diver's depth changes by " + n(o[0]) + " metres in " + n(o[1])
            + " equal stages. By how many metres does it change in each stage? Give your answer as a whole number, "
              "with a"
              " minus sign for going down.";
    case ProblemKind::Power:
        // The story states the power in the notation the topic teaches, so the word problem shows
        // the same formatting as the bare exercise.
        return name + " starts a chain message by sending it to " + n(o[0]) + " friends. Each of them sends it to "
            + n(o[0]) + " new friends, and so on, so that in round n, " + n(o[0])
            + "<sup>n</sup> people receive it. How many people receive it in round " + n(o[1]) + "?" + kWholeForm;
    case ProblemKind::AddThenMultiply:
        return name + " has " + n(o[0]) + " " + things + " and buys " + n(o[1]) + " packs with " + n(o[2]) + " "
            + things + " in each. How many " + things + " does " + name + " have now?" + kWholeForm;
    case ProblemKind::BracketsThenMultiply:
        return name + " buys " + n(o[0]) + " red packs and " + n(o[1]) + " blue packs of " + things
            + ". Every pack holds " + n(o[2]) + " " + things + ". How many " + things + " is that altogether?"
            + kWholeForm;
    case ProblemKind::MultiplyThenSubtractQuotient:
        // No story reads naturally for this shape; the topic's word problems do not use it.
        return render_standard(problem);
    case ProblemKind::LinearEquation: {
        // Tells the constant's sign as an action, so -5 reads "subtracts 5".
        std::string step = o[1] < 0 ? "subtracts " + n(-o[1]) : "adds " + n(o[1]);
        return name + " thinks of a number, multiplies it by " + n(o[0]) + " and then " + step + ". The result is "
            + n(o[2]) + ". What number did " + name + " think of?" + kWholeForm;
    }
    case ProblemKind::RatioSimplify:
        // Red must come first in both sentences, since solve prints the ratio in operand order and
        // 3:4 does not match 4:3.
        return name + " has " + n(o[0]) + " red " + things + " and " + n(o[1]) + " blue " + things
            + ". What is the ratio of red to blue " + things + "?" + kRatioForm;
    case ProblemKind::RatioShare:
        // The person asked about is named first and so owns the first number of the ratio, the
        // share that solve computes.
        return name + " and " + other + " share " + n(o[0]) + " " + things + " in the ratio " + n(o[1]) + ":" + n(o[2])
            + ". How many " + things + " does " + name + " get?" + kWholeForm;
    }
    throw std::logic_error("unknown problem kind");
}

}
