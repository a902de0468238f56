/*
 * Builds algebra questions, from collecting like terms to nth terms, each as a sentence, its exact
 * answer text and the numbers it was built from. algebra_topics() hands out one generator per
 * topic. A generator takes a level and a style, usually picks the solution or the factors first,
 * works the shown numbers out from them, and draws again when they do not suit the level.
 * Expressions are written by expression() and linear(), and the result leaves through stated(),
 * numeric() or, for fractional solutions, text::state_form(). The only state that changes is the
 * random generator passed in.
 */
#include "questions/topics/topics.h"

#include "questions/question_text.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <utility>

namespace velmora::server {

// Questions are short sentences built once per question, many of them inside the loops that draw
// numbers until they suit the level; the temporaries of a + b + c cost nothing a student could
// notice, and the sentences read better written out whole.
// NOLINTBEGIN(performance-inefficient-string-concatenation)

namespace {

using text::chance;
using text::count;
using text::Int;
using text::n;
using text::Noun;
using text::pick;
using text::pick_from;
using text::pick_nonzero;

// x squared as the question shows it and as a student types it.
constexpr std::string_view kSquareShown = "x<sup>2</sup>";
// Answers are compared as plain text, so they are written in this form, while the question shows
// the marked-up one above.
constexpr std::string_view kSquareTyped = "x^2";

struct Term {
    Int coefficient = 0;
    // A view, not a copy: a temporary such as x.square_typed() lasts only to the end of the full
    // expression, so it may be passed straight to expression() but not kept in a stored Term.
    std::string_view unit;  // "" for a number on its own
};

// Terms in the order given, each with its own sign, as written by hand: "3x - y + 4". A unit's
// coefficient of 1 is left out ("x", "-x"); zero terms are dropped.
std::string expression(std::initializer_list<Term> terms)
{
    std::string written;
    for (const auto& term : terms) {
        // Skipping a zero before any sign is chosen lets the next term lead: 0x followed by -5 is
        // written -5, with no stray operator.
        if (term.coefficient == 0)
            continue;
        Int size = std::llabs(term.coefficient);
        // The 1 is left out only beside a unit. A number on its own must keep it, so coefficients
        // 1 and 1 for x and a constant give x + 1.
        std::string body = !term.unit.empty() && size == 1 ? std::string(term.unit) : n(size) + std::string(term.unit);
        // The leading term has its minus attached, while later ones turn the sign into a spaced
        // operator before the bare size: -1 for x and -4 alone give -x - 4.
        if (written.empty())
            written = (term.coefficient < 0 ? "-" : "") + body;
        else
            written += (term.coefficient < 0 ? " - " : " + ") + body;
    }
    return written.empty() ? "0" : written;
}

std::string linear(Int coefficient, Int constant, std::string_view unit = "x")
{
    // A constant of 0 disappears, so linear(5, 0) is 5x, which the ax = c equations use, and
    // linear(1, -7) is x - 7.
    return expression({{coefficient, unit}, {constant, ""}});
}

// The first candidate that is not the answer, so that the example never gives it away.
std::string example_unlike(const std::string& answer, std::initializer_list<std::string_view> candidates)
{
    for (auto candidate : candidates) {
        if (candidate != answer)
            return std::string(candidate);
    }
    // Reached only if each candidate equals the answer. The callers here pass two different
    // candidates, so one of them is returned above. The list must not be empty, because the
    // element before its end is read.
    return std::string(*std::prev(candidates.end()));
}

std::string linear_form(const std::string& answer, std::string_view unit = "x")
{
    // The sentence fixes order and spacing, because an equal expression typed another way, such as
    // 2 - 5x for -5x + 2, would not match as text. The unit n serves nth terms, where the example
    // needs that letter too.
    if (unit == "n")
        return " Write your answer like " + example_unlike(answer, {"4n + 1", "5n - 2"})
            + ", with the n term first and spaces around + and -.";
    return " Write your answer like " + example_unlike(answer, {"5x - 2", "4x + 9"})
        + ", with the x term first and spaces around + and -.";
}

// Counts with their nouns for the stories.
constexpr Noun kBag{"bag", "bags"};
constexpr Noun kPack{"pack", "packs"};
constexpr Noun kBox{"box", "boxes"};
constexpr Noun kTicket{"ticket", "tickets"};
constexpr Noun kEuro{"euro", "euros"};
constexpr Noun kFriend{"friend", "friends"};
constexpr Noun kPerson{"person", "people"};
constexpr Noun kLitre{"litre", "litres"};

std::string plural(const Noun& noun) { return std::string(noun.plural); }

GeneratedQuestion stated(std::string question, std::string answer, std::vector<Int> given)
{
    // Stated makes finish() append nothing, so the question passed in must already say how to
    // write the answer.
    return text::finish(std::move(question), std::move(answer), AnswerForm::Stated, std::move(given));
}

// may_be_negative describes what the level can produce, not the sign of this answer: a sentence
// about minus signs shown only with negative answers would give the sign away. Pass false only
// when the answer cannot fall below zero, as the other sentence mentions no minus.
GeneratedQuestion numeric(std::string question, Int answer, std::vector<Int> given, bool may_be_negative)
{
    return text::finish(std::move(question), n(answer),
                        may_be_negative ? AnswerForm::SignedWholeNumber : AnswerForm::WholeNumber, std::move(given));
}

template <typename T> void shuffle(std::vector<T>& items, Rng& rng) { std::shuffle(items.begin(), items.end(), rng); }

// ---------------------------------------------------------------------------------------------
// Simplifying expressions. given: the coefficients of the question's terms, first those of the
// leading unknown (x, or x squared at level 4), then those of the second kind (y, plain numbers,
// or x), each half in any order of the text. Level 1 has x terms only.

constexpr std::array kShapes{"triangle", "triangular garden", "triangular flag"};

// Bare exercises start from three terms, cut to two in a tenth of the draws; of the others, about
// a third gain a fourth. Stories use three numbers, with what is given away or returned recorded
// as negative.
GeneratedQuestion simplify_level1(QuestionStyle style, Rng& rng)
{
    if (style == QuestionStyle::Standard) {
        for (;;) {
            std::vector<Int> c{pick(rng, 2, 15), pick_nonzero(rng, -15, 15), pick_nonzero(rng, -15, 15)};
            if (chance(rng, 0.1))
                c.pop_back();
            else if (chance(rng, 0.35))
                c.push_back(pick_nonzero(rng, -15, 15));
            Int total = std::accumulate(c.begin(), c.end(), Int{0});
            // A total of at least 2 keeps the answer positive and its coefficient visible, and no
            // shown term is a bare x or -x. 5, -3 and 4 pass with 6x; 5, -3 and -2 add to 0 and
            // are drawn again.
            if (total < 2 || std::ranges::any_of(c, [](Int v) { return std::llabs(v) == 1; }))
                continue;
            // An initialiser list has its length fixed in the source, so each number of terms is
            // written out.
            std::string shown = c.size() == 2 ? expression({{c[0], "x"}, {c[1], "x"}})
                : c.size() == 3               ? expression({{c[0], "x"}, {c[1], "x"}, {c[2], "x"}})
                                              : expression({{c[0], "x"}, {c[1], "x"}, {c[2], "x"}, {c[3], "x"}});
            std::string answer = n(total) + "x";
            return stated("Simplify " + shown + ". Write your answer like " + example_unlike(answer, {"9x", "4x"})
                              + ".",
                          answer, c);
        }
    }
    std::string who = text::name(rng);
    Noun things = text::thing(rng);
    Int first = pick(rng, 2, 9);
    Int second = pick(rng, 1, 9);
    // At most first + second - 2 go away, so at least 2 stay: 4 and 3 allow a third of 1 to 5,
    // leaving 6x down to 2x.
    Int third = pick(rng, 1, first + second - 2);
    std::string answer = n(first + second - third) + "x";
    std::string form = " Write your answer like " + example_unlike(answer, {"7x", "4x"}) + ".";
    switch (pick(rng, 0, 2)) {
    case 0:
        return stated(who + " has " + count(first, kBag) + " with x " + plural(things) + " in each, buys "
                          + count(second, {"more bag", "more bags"}) + " like them and then gives " + count(third, kBag)
                          + " away. Write an expression for the number of " + plural(things) + " " + who + " has now."
                          + form,
                      answer, {first, second, -third});
    case 1: {
        // This story draws its own sides and does not use first, second or third, so it also needs
        // its own example sentence: form was checked against a different answer.
        Int a = pick(rng, 2, 9), b = pick(rng, 2, 9), c = pick(rng, 2, 9);
        std::string perimeter = n(a + b + c) + "x";
        return stated("A " + std::string(pick_from(rng, kShapes)) + " has sides of " + n(a) + "x cm, " + n(b)
                          + "x cm and " + n(c) + "x cm. Write an expression for its perimeter in cm."
                          + " Write your answer like " + example_unlike(perimeter, {"7x", "4x"}) + ".",
                      perimeter, {a, b, c});
    }
    default:
        return stated("Tickets cost x euros each. " + who + " buys " + count(first, kTicket) + " on Friday and "
                          + n(second) + " more on Saturday, then returns " + n(third)
                          + " of them for a refund. Write an expression for what " + who
                          + " has paid in the end, in euros." + form,
                      answer, {first, second, -third});
    }
}

GeneratedQuestion simplify_level2(QuestionStyle style, Rng& rng)
{
    std::string form_lead = " Write your answer like ";
    auto form = [](const std::string& answer) {
        return " Write your answer like " + example_unlike(answer, {"5x - 2y", "3x + 4y"})
            + ", with the x term first and spaces around + and -.";
    };
    if (style == QuestionStyle::Standard) {
        for (;;) {
            Int x1 = pick_nonzero(rng, -9, 9), x2 = pick_nonzero(rng, -9, 9);
            Int y1 = pick_nonzero(rng, -9, 9), y2 = pick_nonzero(rng, -9, 9);
            // No shown coefficient is 1 or -1, and neither letter cancels, so the answer has both
            // an x and a y term. A sum of 1, as from 5 and -4, may still occur and is written x.
            if (std::llabs(x1) < 2 || std::llabs(x2) < 2 || std::llabs(y1) < 2 || std::llabs(y2) < 2 || x1 + x2 == 0
                || y1 + y2 == 0)
                continue;
            // Only the shown order is shuffled. given and the answer keep x before y: x
            // coefficients 5 and -3 with y coefficients -2 and 7 may be shown as 7y + 5x - 2y -
            // 3x, and the answer is 2x + 5y.
            std::vector<Term> terms{{x1, "x"}, {y1, "y"}, {x2, "x"}, {y2, "y"}};
            shuffle(terms, rng);
            std::string shown = expression({terms[0], terms[1], terms[2], terms[3]});
            std::string answer = expression({{x1 + x2, "x"}, {y1 + y2, "y"}});
            return stated("Simplify " + shown + "." + form(answer), answer, {x1, x2, y1, y2});
        }
    }
    std::string who = text::name(rng);
    std::string other = text::other_name(rng, who);
    // c and e count the things priced or weighed as x, d and f those as y. The text names them in
    // the order c, d, e, f, while given groups them as c, e, d, f. All are at least 1, so both
    // terms appear in the answer.
    Int c = pick(rng, 1, 9), d = pick(rng, 1, 9), e = pick(rng, 1, 9), f = pick(rng, 1, 9);
    std::string answer = expression({{c + e, "x"}, {d + f, "y"}});
    switch (pick(rng, 0, 2)) {
    case 0:
        return stated("Pens cost x euros each and rulers cost y euros each. " + who + " buys "
                          + count(c, {"pen", "pens"}) + " and " + count(d, {"ruler", "rulers"}) + ", and " + other
                          + " buys " + count(e, {"pen", "pens"}) + " and " + count(f, {"ruler", "rulers"})
                          + ". Write an expression for the total cost in euros." + form(answer),
                      answer, {c, e, d, f});
    case 1:
        return stated("An apple weighs x grams and an orange weighs y grams. A bag holds "
                          + count(c, {"apple", "apples"}) + " and " + count(d, {"orange", "oranges"})
                          + ", and a basket holds " + count(e, {"apple", "apples"}) + " and "
                          + count(f, {"orange", "oranges"})
                          + ". Write an expression for the weight of the fruit in both, in grams." + form(answer),
                      answer, {c, e, d, f});
    default:
        return stated("A cinema ticket costs x euros for an adult and y euros for a child. On Saturday "
                          + count(c, {"adult", "adults"}) + " and " + count(d, {"child", "children"})
                          + " buy tickets, and on Sunday " + count(e, {"adult", "adults"}) + " and "
                          + count(f, {"child", "children"})
                          + ". Write an expression for the money taken on both days, in euros." + form(answer),
                      answer, {c, e, d, f});
    }
}

GeneratedQuestion simplify_level3(QuestionStyle style, Rng& rng)
{
    if (style == QuestionStyle::Standard) {
        for (;;) {
            Int x1 = pick_nonzero(rng, -12, 12), x2 = pick_nonzero(rng, -12, 12);
            Int k1 = pick_nonzero(rng, -15, 15), k2 = pick_nonzero(rng, -15, 15);
            // Only the x coefficients must avoid 1 and -1, as a plain 1 is written out. Neither
            // sum may be 0, so the answer has an x term and a number: -4x + 6 + 9x - 1 gives 5x +
            // 5.
            if (std::llabs(x1) < 2 || std::llabs(x2) < 2 || x1 + x2 == 0 || k1 + k2 == 0)
                continue;
            std::vector<Term> terms{{x1, "x"}, {k1, ""}, {x2, "x"}, {k2, ""}};
            shuffle(terms, rng);
            std::string answer = linear(x1 + x2, k1 + k2);
            return stated("Simplify " + expression({terms[0], terms[1], terms[2], terms[3]}) + "."
                              + linear_form(answer),
                          answer, {x1, x2, k1, k2});
        }
    }
    for (;;) {
        Int x1 = pick(rng, 2, 9), x2 = pick(rng, 2, 9), x3 = pick(rng, 2, 9);
        Int k1 = pick_nonzero(rng, -9, 12), k2 = pick_nonzero(rng, -9, 12), k3 = pick_nonzero(rng, -9, 12);
        // Each constant is non-zero, so each bracket holds two terms, and the x coefficients add
        // to at least 6. Only the constants can cancel, which would leave an answer without the
        // number its example shows.
        if (k1 + k2 + k3 == 0)
            continue;
        std::string a = "(" + linear(x1, k1) + ")", b = "(" + linear(x2, k2) + ")", c = "(" + linear(x3, k3) + ")";
        // Adding brackets changes no sign: (2x + 3), (4x - 5) and (3x + 1) give 9x - 1.
        std::string answer = linear(x1 + x2 + x3, k1 + k2 + k3);
        std::string question;
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "A " + std::string(pick_from(rng, kShapes)) + " has sides of " + a + " cm, " + b + " cm and " + c
                + " cm. Write an expression for its perimeter in cm.";
            break;
        case 1:
            question = text::name(rng) + " walks " + a + " km on Monday, " + b + " km on Tuesday and " + c
                + " km on Wednesday. Write an expression for the distance walked on the three days, in km.";
            break;
        default:
            question = "Three cousins are " + a + ", " + b + " and " + c
                + " years old. Write an expression for the sum of their ages, in years.";
            break;
        }
        return stated(question + linear_form(answer), answer, {x1, x2, x3, k1, k2, k3});
    }
}

std::string square_form(const std::string& answer, std::initializer_list<std::string_view> examples)
{
    // Tells the student how to type the power, since the stored answer has x^2 where the question
    // shows markup.
    return " Write x<sup>2</sup> as x^2 and your answer like " + example_unlike(answer, examples)
        + ", with the terms in order of power and spaces around + and -.";
}

GeneratedQuestion simplify_level4(QuestionStyle style, Rng& rng)
{
    if (style == QuestionStyle::Standard) {
        for (;;) {
            Int s1 = pick_nonzero(rng, -9, 9), s2 = pick_nonzero(rng, -9, 9);
            Int x1 = pick_nonzero(rng, -9, 9), x2 = pick_nonzero(rng, -9, 9);
            // The same screening as for two letters: no coefficient of 1 or -1 is shown and
            // neither kind of term cancels, so the answer keeps both its x^2 and its x term.
            if (std::llabs(s1) < 2 || std::llabs(s2) < 2 || std::llabs(x1) < 2 || std::llabs(x2) < 2 || s1 + s2 == 0
                || x1 + x2 == 0)
                continue;
            std::vector<Term> terms{{s1, kSquareShown}, {x1, "x"}, {s2, kSquareShown}, {x2, "x"}};
            shuffle(terms, rng);
            // The shuffled terms carry the shown square, so the answer is written afresh with the
            // typed one; reusing them would put markup in the answer.
            std::string answer = expression({{s1 + s2, kSquareTyped}, {x1 + x2, "x"}});
            return stated("Simplify " + expression({terms[0], terms[1], terms[2], terms[3]}) + "."
                              + square_form(answer, {"4x^2 - 3x", "2x^2 + 5x"}),
                          answer, {s1, s2, x1, x2});
        }
    }
    Int s1 = pick(rng, 2, 9), s2 = pick(rng, 2, 9), x1 = pick(rng, 2, 12), x2 = pick(rng, 2, 12);
    auto part = [](Int s, Int x) {
        return std::string("(").append(expression({{s, kSquareShown}, {x, "x"}})).append(")");
    };
    std::string question;
    std::vector<Int> given{s1, s2, x1, x2};
    std::string answer = expression({{s1 + s2, kSquareTyped}, {x1 + x2, "x"}});
    switch (pick(rng, 0, 2)) {
    case 0:
        question = "A patio is made of two parts with areas " + part(s1, x1) + " m<sup>2</sup> and " + part(s2, x2)
            + " m<sup>2</sup>. Write an expression for its total area, in m<sup>2</sup>.";
        break;
    case 1:
        question = "A flat has two rooms with floor areas of " + part(s1, x1) + " m<sup>2</sup> and " + part(s2, x2)
            + " m<sup>2</sup>. Write an expression for the floor area of the two rooms together, in m<sup>2</sup>.";
        break;
    default: {
        // The piece cut out is smaller in both terms, so the card left has positive terms.
        Int big_s = s1 + s2, big_x = x1 + x2;
        question = "A sheet of card has an area of " + part(big_s, big_x) + " cm<sup>2</sup>. " + text::name(rng)
            + " cuts out a piece with an area of " + part(s2, x2)
            + " cm<sup>2</sup>. Write an expression for the area of card left, in cm<sup>2</sup>.";
        given = {big_s, -s2, big_x, -x2};
        answer = expression({{s1, kSquareTyped}, {x1, "x"}});
        break;
    }
    }
    return stated(question + square_form(answer, {"4x^2 + 3x", "2x^2 + 5x"}), answer, given);
}

GeneratedQuestion make_simplifying(int level, QuestionStyle style, Rng& rng)
{
    // default takes every level but 1 to 3, so the cases here and the 4 in algebra_topics() have
    // to change together.
    switch (level) {
    case 1:
        return simplify_level1(style, rng);
    case 2:
        return simplify_level2(style, rng);
    case 3:
        return simplify_level3(style, rng);
    default:
        return simplify_level4(style, rng);
    }
}

// ---------------------------------------------------------------------------------------------
// Substitution. given: the expression's coefficients in the order written, then the values put
// in. Level 1: {a, b, x} for ax + b. Level 2: {a, b, x, y} for ax + by. Level 3: {a, b, c, x}
// for ax² + bx + c, or {a, b, x} for ax² + bx.

GeneratedQuestion substitution_level1(QuestionStyle style, Rng& rng)
{
    if (style == QuestionStyle::Standard) {
        for (;;) {
            Int a = pick(rng, 2, 15), b = pick_nonzero(rng, -30, 30), x = pick(rng, 1, 15);
            // The form used here has no minus sign, so negative values are drawn again: 4x - 30
            // fails at x = 7 with -2 and passes at x = 8 with 2.
            if (a * x + b < 0)
                continue;
            return numeric("Find the value of " + linear(a, b) + " when x = " + n(x) + ".", a * x + b, {a, b, x},
                           false);
        }
    }
    // All three numbers are positive in the stories, so the value is at least 2 * 2 + 2 = 6 and
    // needs no check.
    Int a = pick(rng, 2, 12), b = pick(rng, 2, 30), x = pick(rng, 2, 20);
    switch (pick(rng, 0, 2)) {
    case 0:
        return numeric("A taxi ride of d kilometres costs (" + linear(a, b, "d") + ") euros. How much does a ride of "
                           + n(x) + " kilometres cost, in euros?",
                       a * x + b, {a, b, x}, false);
    case 1:
        return numeric("After w weeks, " + text::name(rng) + "'s sunflower is (" + linear(a, b, "w")
                           + ") cm tall. How tall is it after " + n(x) + " weeks, in cm?",
                       a * x + b, {a, b, x}, false);
    default:
        return numeric("A phone plan costs (" + linear(a, b, "g")
                           + ") euros in a month in which g gigabytes of data "
                             "are used. What does a month with "
                           + n(x) + " gigabytes cost, in euros?",
                       a * x + b, {a, b, x}, false);
    }
}

GeneratedQuestion substitution_level2(QuestionStyle style, Rng& rng)
{
    if (style == QuestionStyle::Standard) {
        for (;;) {
            Int a = pick_nonzero(rng, -9, 9), b = pick_nonzero(rng, -9, 9);
            Int x = pick_nonzero(rng, -9, 9), y = pick_nonzero(rng, -9, 9);
            // At least one of the values put in is negative, and no coefficient is 1 or -1. 3x -
            // 4y at x = -2 and y = 5 gives -6 - 20 = -26.
            if (std::llabs(a) < 2 || std::llabs(b) < 2 || (x > 0 && y > 0))
                continue;
            return numeric("Find the value of " + expression({{a, "x"}, {b, "y"}}) + " when x = " + n(x)
                               + " and y = " + n(y) + ".",
                           a * x + b * y, {a, b, x, y}, true);
        }
    }
    Int a = pick(rng, 2, 9), b = pick(rng, 2, 9), u = pick(rng, 1, 15), v = pick(rng, 1, 15);
    // b is drawn positive but subtracted in all three stories, so given holds -b, the coefficient
    // as written. The result may fall below 0, as in 2 * 1 - 9 * 15 = -133, hence the signed form.
    std::vector<Int> given{a, -b, u, v};
    switch (pick(rng, 0, 2)) {
    case 0:
        return numeric("In a quiz, each right answer scores " + count(a, {"point", "points"})
                           + " and each wrong answer loses " + count(b, {"point", "points"})
                           + ", so a player with r right and w wrong answers scores " + linear(a, 0, "r") + " - " + n(b)
                           + "w points. What is the score when r = " + n(u) + " and w = " + n(v) + "?",
                       a * u - b * v, given, true);
    case 1:
        // The quoted b is a letter of the formula, while -b is its coefficient: a = 5 and b = 3
        // read 5c - 3b.
        return numeric("The profit in euros of a lemonade stall is " + expression({{a, "c"}, {-b, "b"}})
                           + ", where c is the number of cups sold and b is the number of bags of lemons bought. "
                             "Find the profit when c = "
                           + n(u) + " and b = " + n(v) + ".",
                       a * u - b * v, given, true);
    default:
        return numeric("In a board game, a player who has drawn f forward cards and b backward cards is "
                           + expression({{a, "f"}, {-b, "b"}})
                           + " squares ahead of the start, a negative number meaning behind it. Find the position "
                             "when f = "
                           + n(u) + " and b = " + n(v) + ".",
                       a * u - b * v, given, true);
    }
}

GeneratedQuestion substitution_level3(QuestionStyle style, Rng& rng)
{
    if (style == QuestionStyle::Standard) {
        for (;;) {
            Int a = pick_nonzero(rng, -5, 5), b = pick_nonzero(rng, -9, 9), c = pick_nonzero(rng, -12, 12);
            // Six draws in ten put in a negative number, so that a square of a negative comes up
            // often. 0 and 1 cannot occur, as their squares equal the numbers themselves.
            Int x = chance(rng, 0.6) ? pick(rng, -6, -1) : pick(rng, 2, 6);
            if (std::llabs(a) < 2 || std::llabs(b) < 2)
                continue;
            // The power binds before the coefficient's sign: -2x² + 3x + 5 at x = -4 is -2 * 16 -
            // 12 + 5 = -39.
            return numeric("Find the value of " + expression({{a, kSquareShown}, {b, "x"}, {c, ""}})
                               + " when x = " + n(x) + ".",
                           a * x * x + b * x + c, {a, b, c, x}, true);
        }
    }
    switch (pick(rng, 0, 2)) {
    case 0: {
        // speed is a multiple of 5 and t at most speed / 5, so speed * t - 5t² = 5t(speed / 5 - t)
        // is not negative and the height stays at or above start. A speed of 20, a start of 12 and
        // t = 3 give 12 + 60 - 45 = 27.
        Int speed = 5 * pick(rng, 3, 14), start = pick(rng, 2, 45), t = pick(rng, 1, speed / 5);
        // given follows the order of ax² + bx + c, although the story writes the constant first.
        return numeric("A ball is thrown upwards from a balcony. After t seconds it is ("
                           + expression({{start, ""}, {speed, "t"}, {-5, "t<sup>2</sup>"}})
                           + ") metres above the ground. How high is it after " + count(t, {"second", "seconds"})
                           + ", in metres?",
                       start + speed * t - 5 * t * t, {-5, speed, start, t}, false);
    }
    case 1: {
        Int a = pick(rng, 2, 4), b = pick(rng, 2, 9), c = pick(rng, 1, 12), step = pick(rng, 2, 15);
        return numeric("Step n of a tile pattern uses (" + expression({{a, "n<sup>2</sup>"}, {b, "n"}, {c, ""}})
                           + ") tiles. How many tiles does step " + n(step) + " use?",
                       a * step * step + b * step + c, {a, b, c, step}, false);
    }
    default: {
        // The area is w(aw + b) multiplied out. There is no constant term, so given has three
        // numbers: a = 3, b = 4 and w = 10 give 300 + 40 = 340.
        Int a = pick(rng, 2, 5), b = pick(rng, 2, 12), w = pick(rng, 3, 40);
        return numeric("A rectangular field is w metres wide and (" + linear(a, b, "w")
                           + ") metres long, so its "
                             "area is ("
                           + expression({{a, "w<sup>2</sup>"}, {b, "w"}})
                           + ") m<sup>2</sup>. What is its area in m<sup>2</sup> when w = " + n(w) + "?",
                       a * w * w + b * w, {a, b, w}, false);
    }
    }
}

GeneratedQuestion make_substitution(int level, QuestionStyle style, Rng& rng)
{
    switch (level) {
    case 1:
        return substitution_level1(style, rng);
    case 2:
        return substitution_level2(style, rng);
    default:
        return substitution_level3(style, rng);
    }
}

// ---------------------------------------------------------------------------------------------
// Expanding brackets. given: the numbers in the order written. Levels 1 and 2: {a, q} for
// a(x + q), or {a, p, q} for a(px + q). Level 3: {a, q, b, s} for a(x + q) + b(x + s). Level 4:
// {p, q} for (x + p)(x + q), or {a, p, b, q} for (ax + p)(bx + q). Bare exercises use other
// letters than x as well.

constexpr std::array kLetters{"x", "y", "z", "m", "n", "p", "t", "k", "b", "c", "d", "r", "s", "w"};

// The unknown of one question, with its two ways of writing the square. in() swaps each x of an
// example for the first character of name, so name must hold exactly one letter, and the example
// no x other than the unknown.
struct Letter {
    std::string name;
    std::string square_shown() const { return name + "<sup>2</sup>"; }
    std::string square_typed() const { return name + "^2"; }
    // An example written in x, told in this letter.
    std::string in(std::string_view example) const
    {
        std::string told(example);
        std::ranges::replace(told, 'x', name.front());
        return told;
    }
};

Letter letter_for(QuestionStyle style, Rng& rng)
{
    // Stories stay with x because some of them write x into their own wording, such as the square
    // plot with sides of x metres.
    return {style == QuestionStyle::Standard ? std::string(pick_from(rng, kLetters)) : "x"};
}

std::string times_bracket(Int multiplier, const std::string& inside)
{
    // The number is written even when its size is 1, so the caller passes at least 2 in size: -4
    // with x + 3 gives -4(x + 3).
    return (multiplier < 0 ? "-" : "") + n(std::llabs(multiplier)) + "(" + inside + ")";
}

std::string bracket(const std::string& inside) { return "(" + inside + ")"; }

// The numbers written in a(px + q): p only when it shows.
std::vector<Int> written_numbers(Int a, Int p, Int q)
{
    // 3(x + 5) is recorded as {3, 5} and 3(2x + 5) as {3, 2, 5}, so the length tells the two
    // shapes apart.
    return p == 1 ? std::vector<Int>{a, q} : std::vector<Int>{a, p, q};
}

std::string linear_form_in(const std::string& answer, const Letter& x)
{
    // x.in() returns temporary strings that example_unlike() sees as views; it copies its choice
    // before they end with this statement.
    return " Write your answer like " + example_unlike(answer, {x.in("5x - 2"), x.in("4x + 9")}) + ", with the "
        + x.name + " term first and spaces around + and -.";
}

std::string square_form_in(const std::string& answer, const Letter& x, std::string_view first, std::string_view second)
{
    return " Write " + x.square_shown() + " as " + x.square_typed() + " and your answer like "
        + example_unlike(answer, {x.in(first), x.in(second)})
        + ", with the terms in order of power and spaces around + and -.";
}

const std::string kWithoutBrackets = "Write an expression without brackets for ";

// One generator for two levels that differ mainly in signs. Level 1 has a positive multiplier.
// Level 2 puts the minus in front of the bracket in bare exercises and inside it in stories, where
// a negative width or number of boxes would make no sense.
GeneratedQuestion expanding_level1_or_2(int level, QuestionStyle style, Rng& rng)
{
    for (;;) {
        Letter x = letter_for(style, rng);
        bool word = style == QuestionStyle::Word;
        // Negative only for bare exercises at level 2: -3(2x - 5) expands to -6x + 15.
        Int a = level == 1 || word ? pick(rng, 2, 12) : -pick(rng, 2, 12);
        Int p = pick(rng, 1, word ? 12 : 9);
        // Positive in level 1 stories and of either sign otherwise; the step below then turns the
        // sign for level 2 stories.
        Int q = level == 1 && word ? pick(rng, 1, 20) : pick_nonzero(rng, -20, 20);
        if (level == 2 && word && q > 0)
            q = -q;
        if (level == 2 && p == 1 && word)
            continue;  // keeps the negative inside a bracket worth expanding: (3x - 2)
        std::string inside = linear(p, q, x.name);
        // Multiplying both inner numbers by a is the whole expansion. None of a, p and q is 0, so
        // neither term drops out of the answer.
        std::string answer = linear(a * p, a * q, x.name);
        std::string form = linear_form_in(answer, x);
        auto given = written_numbers(a, p, q);
        if (!word)
            return stated("Expand " + times_bracket(a, inside) + "." + form, answer, given);
        std::string who = text::name(rng);
        Noun things = text::thing(rng);
        switch (pick(rng, 0, 2)) {
        case 0:
            return stated("A rectangle is " + n(a) + " cm wide and " + bracket(inside) + " cm long. " + kWithoutBrackets
                              + "its area in cm<sup>2</sup>." + form,
                          answer, given);
        case 1:
            return stated(who + " fills " + count(a, level == 1 ? kBag : kBox) + " with " + bracket(inside) + " "
                              + plural(things) + " in each. " + kWithoutBrackets + "the number of " + plural(things)
                              + "." + form,
                          answer, given);
        default:
            return stated("Each of " + count(a, kFriend) + " pays " + bracket(inside) + " euros for "
                              + std::string(pick_from(rng, std::array{"a trip", "a concert", "a meal", "a match"}))
                              + ". " + kWithoutBrackets + "the total they pay, in euros." + form,
                          answer, given);
        }
    }
}

GeneratedQuestion expanding_level3(QuestionStyle style, Rng& rng)
{
    for (;;) {
        bool word = style == QuestionStyle::Word;
        Letter x = letter_for(style, rng);
        Int a = pick(rng, 2, 9), q = pick_nonzero(rng, -9, 9);
        Int b = word ? pick(rng, 2, 9) : pick_nonzero(rng, -9, 9), s = pick_nonzero(rng, -9, 9);
        // A b of 1 or -1 would be written as a 1 before its bracket. If a + b or the sum of the
        // constants were 0, the answer would lack its x term or its number. A story may have a
        // minus in one bracket but not in both.
        if (std::llabs(b) < 2 || a + b == 0 || a * q + b * s == 0 || (word && (q < 0 && s < 0)))
            continue;
        // 5(x + 2) - 3(x + 4) has a = 5, q = 2, b = -3 and s = 4; 5 - 3 = 2 and 10 - 12 = -2 give
        // 2x - 2.
        std::string answer = linear(a + b, a * q + b * s, x.name);
        std::string form = linear_form_in(answer, x);
        std::vector<Int> given{a, q, b, s};
        std::string first = bracket(linear(1, q, x.name)), second = bracket(linear(1, s, x.name));
        // The sign of b becomes the operator between the brackets, so its size is written without
        // one; given keeps b signed.
        if (!word)
            return stated("Expand and simplify " + n(a) + first + (b < 0 ? " - " : " + ") + n(std::llabs(b)) + second
                              + "." + form,
                          answer, given);
        switch (pick(rng, 0, 2)) {
        case 0: {
            Noun things = text::thing(rng);
            return stated(text::name(rng) + " buys " + count(a, kPack) + " that each hold " + first + " "
                              + plural(things) + " and " + count(b, kPack) + " that each hold " + second + " "
                              + plural(things) + ". " + kWithoutBrackets + "the total number of " + plural(things) + "."
                              + form,
                          answer, given);
        }
        case 1:
            return stated("One rectangle is " + n(a) + " cm by " + first + " cm and another is " + n(b) + " cm by "
                              + second + " cm. " + kWithoutBrackets + "their total area in cm<sup>2</sup>, simplified."
                              + form,
                          answer, given);
        default:
            return stated("A school trip books " + count(a, {"adult ticket", "adult tickets"}) + " at " + first
                              + " euros each and " + count(b, {"child ticket", "child tickets"}) + " at " + second
                              + " euros each. " + kWithoutBrackets + "the total cost in euros, simplified." + form,
                          answer, given);
        }
    }
}

GeneratedQuestion expanding_level4(QuestionStyle style, Rng& rng)
{
    for (;;) {
        bool word = style == QuestionStyle::Word;
        Letter x = letter_for(style, rng);
        // Two draws in five try (x + p)(x + q); the others have leading coefficients from 2 to 5.
        bool plain = chance(rng, 0.4);
        Int a = plain ? 1 : pick(rng, 2, 5), b = plain ? 1 : pick(rng, 2, 5);
        Int p = word ? pick(rng, 1, 15) : pick_nonzero(rng, -12, 12), q = pick_nonzero(rng, -15, 15);
        // The x term gathers the outer and inner products: (2x + 3)(5x - 4) has 2 * -4 + 5 * 3 =
        // 7, so the answer is 10x^2 + 7x - 12. A middle of 0, as in (x + 3)(x - 3), would drop the
        // x term and is drawn again.
        Int middle = a * q + b * p;
        if (middle == 0)
            continue;
        std::string answer = expression({{a * b, x.square_typed()}, {middle, x.name}, {p * q, ""}});
        std::string form = square_form_in(answer, x, "x^2 + 5x + 6", "2x^2 - 3x - 8");
        // Leading coefficients are recorded only when they show, so two numbers mean (x + p)(x +
        // q) and four mean (ax + p)(bx + q).
        std::vector<Int> given = plain ? std::vector<Int>{p, q} : std::vector<Int>{a, p, b, q};
        std::string first = bracket(linear(a, p, x.name)), second = bracket(linear(b, q, x.name));
        if (!word)
            return stated("Expand " + first + second + "." + form, answer, given);
        // A square with one side lengthened and the other shortened needs leading coefficients of
        // 1 and a negative q; p is positive in every story. The text says narrower, so it names
        // -q.
        if (plain && q < 0 && chance(rng, 0.5)) {
            std::string place = pick_from(rng, std::array{"garden", "lawn", "patio", "vegetable plot"});
            return stated("A square " + place + " with sides of x metres is made " + count(p, {"metre", "metres"})
                              + " longer and " + count(-q, {"metre", "metres"}) + " narrower, so it measures " + first
                              + " m by " + second + " m. " + kWithoutBrackets + "its new area in m<sup>2</sup>." + form,
                          answer, given);
        }
        std::string thing = pick_from(rng, std::array{"rectangle", "photo", "poster", "tile", "window"});
        return stated("A " + thing + " is " + first + " cm long and " + second + " cm wide. " + kWithoutBrackets
                          + "its area in cm<sup>2</sup>." + form,
                      answer, given);
    }
}

GeneratedQuestion make_expanding(int level, QuestionStyle style, Rng& rng)
{
    switch (level) {
    case 1:
    case 2:
        return expanding_level1_or_2(level, style, rng);
    case 3:
        return expanding_level3(style, rng);
    default:
        return expanding_level4(style, rng);
    }
}

// ---------------------------------------------------------------------------------------------
// Factorising. given: the coefficients of the expression as written. Level 1: {A, B} for
// Ax + B. Level 2: {A, B} for Ax² + Bx. Level 3: {B, C} for x² + Bx + C. Level 4: {K} for
// x² - K, {M, K} for Mx² - K, or {A, B, C} for Ax² + Bx + C. Bare exercises use other letters than x as well.

// The same factorising told as a story: the expression is an area, a bill or a hall of chairs.
std::string factorise_question(const std::string& shown, QuestionStyle style, Rng& rng)
{
    // Returns the task without a word on how to write the answer. Each caller appends its own
    // sentence, since the shape of the factors differs by level.
    if (style == QuestionStyle::Standard)
        return "Factorise " + shown + " fully.";
    switch (pick(rng, 0, 2)) {
    case 0:
        return "The area of a rectangular "
            + std::string(pick_from(rng, std::array{"garden", "poster", "rug", "table"})) + " is (" + shown
            + ") m<sup>2</sup>. Factorise this expression fully to show a possible width and length.";
    case 1:
        return text::name(rng) + " pays (" + shown
            + ") euros for some tickets that all cost the same. Factorise the total fully to show it as the number "
              "of tickets times the price of one ticket.";
    default:
        return "A " + std::string(pick_from(rng, std::array{"hall", "gym", "theatre", "marquee"})) + " has (" + shown
            + ") chairs set out in equal rows. Factorise the number of chairs fully to show it as the number of rows "
              "times the number of chairs in each row.";
    }
}

GeneratedQuestion make_factorising(int level, QuestionStyle style, Rng& rng)
{
    // A continue inside the switch comes back to this loop, so a rejected draw also picks a new
    // letter.
    for (;;) {
        Letter x = letter_for(style, rng);
        switch (level) {
        case 1: {
            Int h = pick(rng, 2, 15), p = pick(rng, 1, 12), q = pick_nonzero(rng, -20, 20);
            // With p and q sharing no factor, h is the highest common factor of both terms: 6, 2
            // and -3 show 12x - 18 and answer 6(2x - 3). With 2 and 4 inside, a further 2 could be
            // taken out. std::gcd disregards the sign of q.
            if (std::gcd(p, q) != 1)
                continue;
            std::string answer = n(h) + bracket(linear(p, q, x.name));
            return stated(factorise_question(linear(h * p, h * q, x.name), style, rng) + " Write your answer like "
                              + example_unlike(answer, {x.in("4(2x + 3)"), x.in("5(x - 2)")})
                              + ", taking out the highest common factor.",
                          answer, {h * p, h * q});
        }
        case 2: {
            Int h = pick(rng, 1, 10), p = pick(rng, 1, 8), q = pick_nonzero(rng, -15, 15);
            // h may be 1 here, leaving x as the only common factor, so the products are checked to
            // keep 1 and -1 out of the shown coefficients.
            if (std::gcd(p, q) != 1 || h * p < 2 || std::llabs(h * q) < 2)
                continue;
            // h = 3, p = 2 and q = -5 show 6x² - 15x and answer 3x(2x - 5). For h = 1 the number
            // is left out, as in x(2x - 5).
            std::string answer = (h == 1 ? "" : n(h)) + x.name + bracket(linear(p, q, x.name));
            return stated(factorise_question(expression({{h * p, x.square_shown()}, {h * q, x.name}}), style, rng)
                              + " Write your answer like "
                              + example_unlike(answer, {x.in("2x(3x - 4)"), x.in("5x(x + 2)")})
                              + ", taking out the highest common factor.",
                          answer, {h * p, h * q});
        }
        case 3: {
            Int p = pick_nonzero(rng, -18, 18), q = pick_nonzero(rng, -18, 18);
            // Requiring p < q fixes one order for the brackets, smaller number first, and shuts
            // out perfect squares. A sum of 0 would leave no x term, and one of 1 or -1 would show
            // a bare x.
            if (p >= q || std::llabs(p + q) < 2)
                continue;
            // -3 and 5 show x² + 2x - 15 and answer (x - 3)(x + 5); the 1 before the square is not
            // written.
            std::string answer = bracket(linear(1, p, x.name)) + bracket(linear(1, q, x.name));
            return stated(
                factorise_question(expression({{1, x.square_shown()}, {p + q, x.name}, {p * q, ""}}), style, rng)
                    + " Write your answer like "
                    + example_unlike(answer, {x.in("(x - 2)(x + 7)"), x.in("(x + 1)(x + 4)")})
                    + ", with the bracket holding the smaller number first.",
                answer, {p + q, p * q});
        }
        default: {
            std::string sentence = ": any common number first, then the brackets, the one holding the smaller "
                                   "number first.";
            auto form = [&](const std::string& answer) {
                return " Write your answer like "
                    + example_unlike(answer, {x.in("3(x - 1)(x + 5)"), x.in("(x - 4)(x + 4)")}) + sentence;
            };
            if (chance(rng, 0.15)) {
                Int m = pick(rng, 1, 4), k = pick(rng, 2, 15);
                // A factor shared by m and k would leave a number to take out: 2 and 4 give 4x² -
                // 16, which is 4(x - 2)(x + 2). 2 and 5 pass, with 4x² - 25 = (2x - 5)(2x + 5).
                if (std::gcd(m, k) != 1)
                    continue;
                std::string answer = bracket(linear(m, -k, x.name)) + bracket(linear(m, k, x.name));
                // The subtracted square is recorded as a positive number, and the square of m only
                // when it shows.
                std::vector<Int> given = m == 1 ? std::vector<Int>{k * k} : std::vector<Int>{m * m, k * k};
                return stated(factorise_question(expression({{m * m, x.square_shown()}, {-k * k, ""}}), style, rng)
                                  + form(answer),
                              answer, given);
            }
            Int h = pick(rng, 2, 8), p = pick_nonzero(rng, -10, 10), q = pick_nonzero(rng, -10, 10);
            // Ordered as at level 3, but a sum of 1 or -1 may stay because h multiplies it. h = 2,
            // p = -3 and q = 5 show 2x² + 4x - 30 and answer 2(x - 3)(x + 5).
            if (p >= q || p + q == 0)
                continue;
            std::string answer = n(h) + bracket(linear(1, p, x.name)) + bracket(linear(1, q, x.name));
            return stated(factorise_question(
                              expression({{h, x.square_shown()}, {h * (p + q), x.name}, {h * p * q, ""}}), style, rng)
                              + form(answer),
                          answer, {h, h * (p + q), h * p * q});
        }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// One-step equations. given: {k, c} for x + k = c (k is negative for x - 7 = c), or {a, c} for
// ax = c, or {a, c} for x ÷ a = c. Levels 1 and 2 keep every number positive; level 3 brings
// negatives in. Bare exercises use other letters than x as well.

enum class Step { Add, Multiply, Divide };

constexpr std::array kWeatherPlaces{"in Oslo",           "on a mountain", "in a desert",
                                    "at the South Pole", "in a forest",   "on a glacier"};

// Wording for a k that is not 0; the minus goes into the verb, so -7 reads as subtracts 7.
std::string adds_or_subtracts(Int k) { return k > 0 ? "adds " + n(k) : "subtracts " + n(-k); }

GeneratedQuestion make_one_step(int level, QuestionStyle style, Rng& rng)
{
    bool negatives = level >= 3;
    // Level 3 mixes all three steps; the cast needs Step to keep the values 0, 1 and 2.
    Step step = level == 1 ? Step::Add
        : level == 2       ? (chance(rng, 0.5) ? Step::Multiply : Step::Divide)
                           : static_cast<Step>(pick(rng, 0, 2));
    bool word = style == QuestionStyle::Word;
    Int x = 0, c = 0, k = 0, a = 0;
    for (;;) {
        if (step == Step::Add) {
            x = negatives ? pick_nonzero(rng, -40, 40) : pick(rng, 1, 99);
            k = pick_nonzero(rng, -50, 50);
            c = x + k;
            // Below level 3 the result must be at least 1. At level 3 the solution and the result
            // may not both be positive: 20 - 27 = -7 passes, 20 + 5 = 25 does not.
            if (std::llabs(k) < 2 || (!negatives && c < 1) || (negatives && x > 0 && c > 0))
                continue;
        } else {
            a = negatives ? pick_nonzero(rng, -12, 12) : pick(rng, 2, 15);
            Int other = negatives ? pick_nonzero(rng, -20, 20) : pick(rng, 1, 30);
            // At level 3 at least one of the two numbers has to be negative.
            if (std::llabs(a) < 2 || (negatives && a > 0 && other > 0))
                continue;
            // Stories of hours and minutes keep their count of steps positive.
            if (negatives && word && a < 0 && chance(rng, 0.5)) {
                // Half of the negative multipliers are turned positive for stories, and the other
                // number is made negative, so the question still contains a negative number.
                a = -a;
                other = -std::llabs(other);
            }
            // An hour's change of temperature or a minute's of depth stays a few units.
            if (negatives && word && step == Step::Multiply && a > 0) {
                // These replace the numbers drawn above, and other stays negative: 6 hours at -3
                // each make -18 in total.
                a = pick(rng, 2, 10);
                other = -pick(rng, 1, 8);
            }
            if (step == Step::Multiply) {
                // other is the solution when multiplying and the quotient when dividing, so
                // neither leaves a remainder. a = -4 and other = 6 give -4x = -24, or x ÷ (-4) = 6
                // with x = -24.
                x = other;
                c = a * x;
            } else {
                c = other;
                x = a * c;
            }
        }
        break;
    }
    std::vector<Int> given = step == Step::Add ? std::vector<Int>{k, c} : std::vector<Int>{a, c};
    // The sentence on minus signs goes by level, so a positive answer at level 3 gets it too.
    auto done = [&](std::string question) { return numeric(std::move(question), x, given, negatives); };
    if (!word) {
        std::string letter = pick_from(rng, kLetters);
        std::string left = step == Step::Add ? linear(1, k, letter)
            : step == Step::Multiply         ? linear(a, 0, letter)
                                             : letter + " ÷ " + text::bracketed(a);
        return done("Solve " + left + " = " + n(c) + ".");
    }
    std::string who = text::name(rng);
    if (step == Step::Add) {
        // Frame 0 fits any sign. Frames 1 and 2 tell different stories by level: things and a bus
        // for positive numbers, temperature and a bank balance where values may lie below zero.
        int frame = static_cast<int>(pick(rng, 0, 2));
        if (frame == 0)
            return done(who + " thinks of a number and " + adds_or_subtracts(k) + ". The answer is " + n(c)
                        + ". What number did " + who + " think of?");
        if (!negatives && frame == 1) {
            Noun things = text::thing(rng);
            return done(who + " had some " + plural(things) + ". After "
                        + (k > 0 ? "getting " + n(k) + " more" : "giving " + n(-k) + " away") + ", " + who + " has "
                        + count(c, things) + ". How many " + plural(things) + " did " + who + " have at first?");
        }
        // k is at least 2 in size, so people needs no singular there, but c can be 1, which takes
        // is and person.
        if (!negatives)
            return done("Some people are on a bus. At the next stop " + n(std::llabs(k)) + " people get "
                        + (k > 0 ? "on" : "off") + ", and then there " + (c == 1 ? "is " : "are ") + count(c, kPerson)
                        + " on the bus. How many people were on the bus before the stop?");
        if (frame == 1)
            return done(std::string("The temperature ") + (k > 0 ? "rises" : "falls") + " by " + n(std::llabs(k))
                        + " °C and is then " + n(c) + " °C. What was the temperature before, in °C?");
        return done(who + "'s bank balance changes when " + who + " "
                    + (k > 0 ? "pays in " + count(k, kEuro) : "spends " + count(-k, kEuro))
                    + ". The new balance in euros is " + n(c)
                    + ", where a negative balance means money is owed. What was the balance before, in "
                      "euros?");
    }
    if (step == Step::Multiply) {
        int frame = static_cast<int>(pick(rng, 0, 2));
        // A number of hours or minutes cannot be negative, so a negative multiplier goes to the
        // number puzzle whatever the frame.
        if (frame == 0 || (negatives && a < 0))
            return done(who + " thinks of a number and multiplies it by " + n(a) + ". The answer is " + n(c)
                        + ". What number did " + who + " think of?");
        if (negatives && frame == 1)
            return done("The temperature " + std::string(pick_from(rng, kWeatherPlaces))
                        + " changes by the same amount each hour for " + n(a) + " hours, by " + n(c)
                        + " °C in total. By how many °C does it change each hour, negative for a fall?");
        if (negatives)
            return done("A " + std::string(pick_from(rng, std::array{"submarine", "diver", "robot probe"}))
                        + "'s depth changes by the same amount each minute for " + n(a) + " minutes, by " + n(c)
                        + " metres in total. By how many metres does it change each minute, negative for going "
                          "down?");
        if (frame == 1) {
            Noun things = text::thing(rng);
            return done(who + " buys " + count(a, kPack) + " of " + plural(things)
                        + " with the same number in each pack and gets " + count(c, things) + " in all. How many "
                        + plural(things) + " are in each pack?");
        }
        return done("In a " + std::string(pick_from(rng, std::array{"hall", "classroom", "theatre", "marquee"})) + ", "
                    + n(c) + " chairs are set out in " + n(a) + " equal rows. How many chairs are in each row?");
    }
    int frame = static_cast<int>(pick(rng, 0, 2));
    // Friends and pieces need positive numbers, so division at level 3 is told only as a number
    // puzzle. A negative a is bracketed, as in divides it by (-4).
    if (frame == 0 || negatives)
        return done(who + " thinks of a number and divides it by " + text::bracketed(a) + ". The answer is " + n(c)
                    + ". What number did " + who + " think of?");
    // The solution is the amount before sharing, a times c: 4 friends with 6 each mean 24.
    if (frame == 1) {
        Noun things = text::thing(rng);
        return done(who + " shares some " + plural(things) + " equally among " + count(a, kFriend)
                    + ", and each friend gets " + n(c) + ". How many " + plural(things) + " did " + who + " share?");
    }
    return done("A " + std::string(pick_from(rng, std::array{"ribbon", "rope", "plank", "pipe"})) + " is cut into "
                + n(a) + " equal pieces, each " + n(c) + " cm long. How long was it, in cm?");
}

// ---------------------------------------------------------------------------------------------
// Two-step equations. given: {a, b, c} for, by level, 1 and 2: ax + b = c (level 1 all
// positive, level 2 with negatives); 3: x/a + b = c; 4: a(x + b) = c.

GeneratedQuestion make_two_step(int level, QuestionStyle style, Rng& rng)
{
    bool word = style == QuestionStyle::Word;
    std::string who = text::name(rng);
    int frame = word ? static_cast<int>(pick(rng, 0, 2)) : 0;
    bool story_positive = word && frame != 0;  // only thinking of a number may end below zero
    for (;;) {
        Int a = pick(rng, 2, level == 3 ? 9 : 12);
        Int x = 0, b = 0, c = 0;
        switch (level) {
        case 1:
            x = pick(rng, 1, 20);
            b = pick(rng, 1, 30);
            c = a * x + b;
            break;
        case 2:
            x = story_positive ? pick(rng, 1, 20) : pick_nonzero(rng, -15, 15);
            b = story_positive ? -pick(rng, 1, 30) : pick_nonzero(rng, -30, 30);
            c = a * x + b;
            // All-positive numbers belong to level 1, so bare exercises and number puzzles need a
            // negative b or x: 4 * -6 + 9 = -15 passes. The other stories have a negative b
            // already and must end with at least 1: 3 * 4 - 20 = -8 is drawn again.
            if ((b > 0 && x > 0) || (story_positive && c < 1))
                continue;
            break;
        case 3: {
            // Built from the quotient so that x / a is whole: a = 4 and a quotient of 6 give x =
            // 24, and b = -2 then gives c = 4.
            Int quotient = story_positive ? pick(rng, 1, 30) : pick_nonzero(rng, -15, 15);
            x = a * quotient;
            // The sign follows the story: in frame 1 part of a share is spent, in frame 2 a tip is
            // added.
            b = story_positive ? (frame == 1 ? -pick(rng, 1, 20) : pick(rng, 1, 9)) : pick_nonzero(rng, -20, 20);
            c = quotient + b;
            if (story_positive && c < 1)
                continue;
            break;
        }
        default:
            x = story_positive ? pick(rng, 1, 20) : pick_nonzero(rng, -15, 15);
            b = story_positive ? pick(rng, 1, 12) : pick_nonzero(rng, -12, 12);
            // c divides by a exactly, so the multiplication can be undone first: 3(x + 5) = 36 has
            // x = 7. Outside the positive stories x may equal -b, and c is then 0.
            c = a * (x + b);
            break;
        }
        // From level 2 on the sentence mentions a minus sign, even in stories whose answers are
        // positive; the form goes by level alone.
        auto done = [&](std::string question) { return numeric(std::move(question), x, {a, b, c}, level > 1); };
        if (!word) {
            std::string letter = pick_from(rng, kLetters);
            // The quotient is written like x/4 and its constant added by hand, because linear()
            // only puts a number in front of the letter.
            std::string left = level <= 2 ? linear(a, b, letter)
                : level == 3              ? letter + "/" + n(a) + (b < 0 ? " - " : " + ") + n(std::llabs(b))
                                          : n(a) + "(" + linear(1, b, letter) + ")";
            return done("Solve " + left + " = " + n(c) + ".");
        }
        std::string answer_is = ". The answer is " + n(c) + ". What number did " + who + " think of?";
        if (frame == 0) {
            if (level <= 2)
                return done(who + " thinks of a number, multiplies it by " + n(a) + " and then " + adds_or_subtracts(b)
                            + answer_is);
            if (level == 3)
                return done(who + " thinks of a number, divides it by " + n(a) + " and then " + adds_or_subtracts(b)
                            + answer_is);
            return done(who + " thinks of a number, " + adds_or_subtracts(b) + " and then multiplies the result by "
                        + n(a) + answer_is);
        }
        Noun things = text::thing(rng);
        // frame is 1 or 2 here, so each level takes two neighbouring cases: level 1 gives 2 and 3,
        // and level 4 gives 8 and 9, the last reached by default.
        switch (level * 2 + frame - 1) {
        case 2:  // level 1
            return done(who + " buys " + count(a, kPack) + " of " + plural(things)
                        + " with the same number in each pack, and gets " + n(b) + " more free. That makes "
                        + count(c, things) + " in all. How many " + plural(things) + " are in each pack?");
        case 3:
            return done("A taxi charges a fixed fee of " + count(b, kEuro) + " plus " + count(a, kEuro)
                        + " for each kilometre. A ride costs " + count(c, kEuro)
                        + ". How many kilometres long was the ride?");
        case 4:  // level 2
            // b is negative in the level 2 stories, so -b is the amount given away or taken off.
            return done(who + " buys " + count(a, kPack) + " of " + plural(things)
                        + " with the same number in each pack and gives " + n(-b) + " away, leaving " + count(c, things)
                        + ". How many " + plural(things) + " were in each pack?");
        case 5:
            return done("A phone plan charges " + count(a, kEuro) + " for each gigabyte of data, with "
                        + count(-b, kEuro) + " off every monthly bill. One month's bill is " + count(c, kEuro)
                        + ". How many gigabytes were used that month?");
        case 6:  // level 3
            return done("A prize is shared equally among " + n(a) + " winners. Each winner spends " + count(-b, kEuro)
                        + " and has " + count(c, kEuro) + " left. How many euros was the prize?");
        case 7:
            return done("A restaurant bill is split equally among " + count(a, kFriend) + ", and each adds a tip of "
                        + count(b, kEuro) + ", so each pays " + count(c, kEuro) + ". How many euros was the bill?");
        case 8:  // level 4
            return done("A rectangle is " + n(a) + " cm wide and (x + " + n(b) + ") cm long. Its area is " + n(c)
                        + " cm<sup>2</sup>. What is x?");
        default:
            return done("Each of " + count(a, kFriend) + " buys a ticket costing x euros plus a booking fee of "
                        + count(b, kEuro) + ". Together they pay " + count(c, kEuro)
                        + ". What is x, the price of a ticket without the fee?");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Equations with unknowns on both sides. given: {a, b, c, d} for ax + b = cx + d at levels 1
// (all positive) and 2 (with negatives), and for a(x + b) = c(x + d) at level 3.

GeneratedQuestion make_both_sides(int level, QuestionStyle style, Rng& rng)
{
    bool word = style == QuestionStyle::Word;
    std::string who = text::name(rng);
    std::string other = text::other_name(rng, who);
    int frame = word ? static_cast<int>(pick(rng, 0, 2)) : 0;
    // Frames 1 and 2 speak of amounts, times or lengths, so their solutions are kept positive.
    bool story_positive = word && frame != 0;
    for (;;) {
        Int a = 0, b = 0, c = 0, d = 0, x = 0;
        if (level == 1) {
            a = pick(rng, 3, 12);
            // Keeping c below a makes d larger than b, so every number is positive without a
            // check: a = 7, c = 3, x = 5 and b = 4 give 7x + 4 = 3x + 24.
            c = pick(rng, 2, a - 1);
            x = pick(rng, 1, 15);
            b = pick(rng, 1, 30);
            d = (a - c) * x + b;
        } else if (level == 2) {
            if (story_positive) {
                // One side grows and the other shrinks: a tank filling and one draining.
                a = pick(rng, 2, 12);
                // With a negative c, d = (a - c)x + b lies above b: 4x + 10 = -3x + 45 meets at x
                // = 5, with 30 on both sides.
                c = -pick(rng, 2, 12);
                x = pick(rng, 1, 15);
                b = pick(rng, 1, 40);
            } else {
                a = pick_nonzero(rng, -12, 12);
                c = pick_nonzero(rng, -12, 12);
                x = pick_nonzero(rng, -15, 15);
                b = pick_nonzero(rng, -30, 30);
                // Equal coefficients would make d equal to b, and then any x solves the equation.
                // A draw with a, b, c and x all positive belongs to level 1.
                if (std::llabs(a) < 2 || std::llabs(c) < 2 || a == c || (a > 0 && c > 0 && b > 0 && x > 0))
                    continue;
            }
            d = (a - c) * x + b;
            // With d = 0 the right side would lose its number, and adds_or_subtracts() would word
            // it as subtracts 0.
            if (d == 0)
                continue;
        } else {
            a = pick(rng, 2, 9);
            c = pick(rng, 2, 9);
            x = story_positive ? pick(rng, 1, 20) : pick_nonzero(rng, -15, 15);
            b = pick_nonzero(rng, story_positive ? 1 : -12, 12);
            // d has to be whole, so a(x + b) must divide by c. a = 6, c = 4, x = 2 and b = 4 give
            // 36 / 4 = 9 and d = 7, so 6(x + 4) = 4(x + 7). With a equal to c, the equation would
            // hold for any x.
            if (a == c || (a * (x + b)) % c != 0)
                continue;
            d = a * (x + b) / c - x;
            if (d == 0 || (story_positive && x + d < 1))
                continue;
        }
        auto done = [&](std::string question) { return numeric(std::move(question), x, {a, b, c, d}, level > 1); };
        if (!word) {
            std::string letter = pick_from(rng, kLetters);
            if (level <= 2)
                return done("Solve " + linear(a, b, letter) + " = " + linear(c, d, letter) + ".");
            return done("Solve " + n(a) + "(" + linear(1, b, letter) + ") = " + n(c) + "(" + linear(1, d, letter)
                        + ").");
        }
        if (frame == 0) {
            if (level <= 2)
                return done(who + " and " + other + " think of the same number. " + who + " multiplies it by "
                            + text::bracketed(a) + " and then " + adds_or_subtracts(b) + "; " + other
                            + " multiplies it by " + text::bracketed(c) + " and then " + adds_or_subtracts(d)
                            + ". They get the same answer. What is the number?");
            // At level 3 the multiplier stands before a bracket, so the wording adds or subtracts
            // first and multiplies the result.
            return done(who + " and " + other + " think of the same number. " + who + " " + adds_or_subtracts(b)
                        + " and multiplies the result by " + n(a) + "; " + other + " " + adds_or_subtracts(d)
                        + " and multiplies the result by " + n(c) + ". They get the same answer. What is the number?");
        }
        Noun things = text::thing(rng);
        // With frame 1 or 2, level 1 takes cases 2 and 3, level 2 takes 4 and 5, and level 3 takes
        // 6 and the default.
        switch (level * 2 + frame - 1) {
        case 2:
            return done(who + " has " + count(a, kBag) + " of " + plural(things)
                        + " with the same number in each bag, plus " + count(b, {"loose one", "loose ones"}) + ". "
                        + other + " has " + count(c, kBag) + " of the same size plus "
                        + count(d, {"loose one", "loose ones"}) + ". They have the same number of " + plural(things)
                        + ". How many are in each bag?");
        case 3:
            return done("Phone plan A costs " + count(b, kEuro) + " to join plus " + count(a, kEuro)
                        + " a month. Plan B costs " + count(d, kEuro) + " to join plus " + count(c, kEuro)
                        + " a month. After how many months have both plans cost the same?");
        case 4:
            // c is negative in both level 2 stories, so -c is the rate of loss or spending.
            return done("Tank A holds " + count(b, kLitre) + " and gains " + n(a) + " litres a minute. Tank B holds "
                        + count(d, kLitre) + " and loses " + n(-c)
                        + " litres a minute. After how many minutes do they hold the same amount?");
        case 5:
            return done(who + " has " + count(b, kEuro) + " and saves " + count(a, kEuro) + " a week. " + other
                        + " has " + count(d, kEuro) + " and spends " + count(-c, kEuro)
                        + " a week. After how many weeks do they have the same amount?");
        case 6:
            // b is positive in level 3 stories and can follow a written plus, but d may be
            // negative, so linear() chooses its sign.
            return done("A rectangle " + n(a) + " cm wide and (x + " + n(b) + ") cm long has the same area as one "
                        + n(c) + " cm wide and (" + linear(1, d) + ") cm long. What is x?");
        default:
            return done("Each of " + count(a, kFriend) + " pays (x + " + n(b) + ") euros, and each of "
                        + count(c, {"cousin", "cousins"}) + " pays (" + linear(1, d)
                        + ") euros. Both groups pay the same in total. What is x?");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Linear equations: the forms met so far, mixed for review. given: {a, b, c} for ax + b = c at
// levels 1 and 2, {a, b, c, d} for ax + b = cx + d at levels 3 and 4; level 4's solutions are
// fractions.

// "an 8 kg weight"
std::string with_weight(Int kilograms) { return text::with_article(n(kilograms) + " kg weight"); }

GeneratedQuestion fractional_solution(QuestionStyle style, Rng& rng)
{
    for (;;) {
        bool word = style == QuestionStyle::Word;
        int frame = word ? static_cast<int>(pick(rng, 0, 2)) : 0;
        // In frames 1 and 2 a exceeds c and d exceeds b, which makes the solution (d - b) / (a -
        // c) positive, as a weight or a length has to be.
        Int a = word && frame != 0 ? pick(rng, 3, 12) : pick_nonzero(rng, -12, 12);
        Int c = word && frame != 0 ? pick(rng, 2, a - 1) : pick_nonzero(rng, -12, 12);
        Int b = word && frame != 0 ? pick(rng, 1, 20) : pick_nonzero(rng, -30, 30);
        Int d = word && frame != 0 ? pick(rng, b + 1, b + 40) : pick_nonzero(rng, -30, 30);
        // a == c is tested before the remainder, because || stops there and a - c would otherwise
        // be a divisor of 0. A remainder of 0 means a whole solution, which is drawn again.
        if (std::llabs(a) < 2 || std::llabs(c) < 2 || a == c || (d - b) % (a - c) == 0)
            continue;
        GeneratedQuestion q;
        // 5x + 1 = 2x + 9 gives 8/3. fraction() reduces and moves a minus to the top, so 6 over -4
        // becomes -3/2.
        q.answer = text::fraction(d - b, a - c);
        q.form = AnswerForm::Fraction;
        q.given = {a, b, c, d};
        std::string who = text::name(rng);
        if (!word) {
            std::string letter = pick_from(rng, kLetters);
            q.question = "Solve " + linear(a, b, letter) + " = " + linear(c, d, letter) + ".";
        } else if (frame == 0) {
            std::string other = text::other_name(rng, who);
            q.question = who + " and " + other + " think of the same number. " + who + " multiplies it by "
                + text::bracketed(a) + " and then " + adds_or_subtracts(b) + "; " + other + " multiplies it by "
                + text::bracketed(c) + " and then " + adds_or_subtracts(d)
                + ". They get the same answer. What is the number?";
        } else if (frame == 1) {
            q.question = "A balance has " + n(a) + " identical blocks and " + with_weight(b) + " on one pan, and "
                + n(c) + " of the blocks and " + with_weight(d)
                + " on the other. It balances. How heavy is one block, in kg?";
        } else {
            q.question = who + " joins " + n(a) + " equal lengths of rope and " + count(b, {"metre", "metres"})
                + " more; it is as long as " + n(c) + " of the same lengths and " + count(d, {"metre", "metres"})
                + " more. How long is one length, in metres?";
        }
        // Called once the question and the answer are both set, because the example it picks is
        // checked against both.
        text::state_form(q);
        return q;
    }
}

GeneratedQuestion make_linear(int level, QuestionStyle style, Rng& rng)
{
    // The review borrows the generators of earlier topics, so a change to levels 1 and 2 of
    // make_two_step() or to level 2 of make_both_sides() changes these questions as well. Level 3
    // here is level 2 there.
    switch (level) {
    case 1:
    case 2:
        return make_two_step(level, style, rng);
    case 3:
        return make_both_sides(2, style, rng);
    default:
        return fractional_solution(style, rng);
    }
}

// ---------------------------------------------------------------------------------------------
// Inequalities. given: {b, c} for x + b ⋈ c at level 1, {a, b, c} for ax + b ⋈ c at levels 2
// (a > 0) and 3 (a < 0, shown as b - |a|x), {a, b, c, d} for ax + b ⋈ cx + d at level 4. The
// relation is the one the question shows or names in words.

enum class Relation { Less, AtMost, Greater, AtLeast };

std::string shown(Relation relation)
{
    // The question is markup, so the strict signs go in as entities; ≤ and ≥ need no escaping.
    switch (relation) {
    case Relation::Less:
        return "&lt;";
    case Relation::AtMost:
        return "≤";
    case Relation::Greater:
        return "&gt;";
    default:
        return "≥";
    }
}

std::string typed(Relation relation)
{
    // The answer is ASCII text compared as it stands, so it has unescaped signs, and two
    // characters where the question shows ≤ or ≥.
    switch (relation) {
    case Relation::Less:
        return "<";
    case Relation::AtMost:
        return "<=";
    case Relation::Greater:
        return ">";
    default:
        return ">=";
    }
}

// Dividing both sides by a negative number turns the relation round.
Relation reversed(Relation relation)
{
    // Strict stays strict and inclusive stays inclusive; only the direction changes.
    switch (relation) {
    case Relation::Less:
        return Relation::Greater;
    case Relation::AtMost:
        return Relation::AtLeast;
    case Relation::Greater:
        return Relation::Less;
    default:
        return Relation::AtMost;
    }
}

GeneratedQuestion inequality(std::string question, Relation relation, Int coefficient, Int boundary,
                             std::vector<Int> given)
{
    // Only the sign of coefficient matters, and boundary is already the x at which both sides are
    // equal. 5 - 3x > 11 comes with a coefficient of -3 and a boundary of -2, and the answer is x
    // < -2.
    std::string answer = "x " + typed(coefficient < 0 ? reversed(relation) : relation) + " " + n(boundary);
    std::string example = example_unlike(answer, {"x < 7", "x >= 2"});
    // The example has to be escaped before it goes into the question. This choice knows just the
    // two candidates above, so changing one of them means changing this line as well.
    std::string example_shown = example == "x < 7" ? "x &lt; 7" : "x &gt;= 2";
    return stated(std::move(question) + " Write your answer like " + example_shown
                      + ", using &lt;= for ≤ and &gt;= for ≥.",
                  answer, std::move(given));
}

const std::string kWriteAndSolve = ", and solve it.";

GeneratedQuestion make_inequality(int level, QuestionStyle style, Rng& rng)
{
    bool word = style == QuestionStyle::Word;
    // Bare exercises show this relation; stories ignore it and pass the one their wording fixes,
    // such as at most. The cast needs Relation to keep its four values from 0 to 3.
    auto relation = static_cast<Relation>(pick(rng, 0, 3));
    std::string who = text::name(rng);
    std::string other = text::other_name(rng, who);
    // Drawn outside the loop, so redrawing unsuitable numbers does not favour one story over
    // another.
    int frame = static_cast<int>(pick(rng, 0, 2));
    for (;;) {
        switch (level) {
        case 1: {
            Int x0 = word ? pick(rng, 1, 60) : pick_nonzero(rng, -30, 30);
            Int b = word ? pick(rng, 2, 80) : pick_nonzero(rng, -30, 30);
            // The boundary is drawn first and c follows from it: x0 = 15 and b = 25 give x + 25 ≥
            // 40, so x >= 15. In stories both are positive, so c exceeds b and there is still
            // something to save, score or load.
            Int c = x0 + b;
            if (c == 0)
                continue;
            std::vector<Int> given{b, c};
            if (!word)
                return inequality("Solve " + linear(1, b) + " " + shown(relation) + " " + n(c) + ".", relation, 1, x0,
                                  given);
            std::string item = pick_from(rng, std::array{"bike", "tablet", "guitar", "tent", "telescope"});
            switch (frame) {
            case 0:
                return inequality(who + " has " + count(b, kEuro) + " and needs at least " + count(c, kEuro)
                                      + " to buy a " + item + ". Write an inequality for x, the number of euros " + who
                                      + " still has to save" + kWriteAndSolve,
                                  Relation::AtLeast, 1, x0, given);
            case 1:
                return inequality(who + " has " + count(b, {"point", "points"}) + " in a game and needs more than "
                                      + count(c, {"point", "points"})
                                      + " to win. Write an inequality for x, the number of points " + who
                                      + " must still score" + kWriteAndSolve,
                                  Relation::Greater, 1, x0, given);
            default:
                return inequality("A lift can carry at most " + n(c) + " kg. " + who + " is in it with a trolley, "
                                      + n(b)
                                      + " kg together. Write an inequality for x, the extra weight in kg that "
                                        "can still go in"
                                      + kWriteAndSolve,
                                  Relation::AtMost, 1, x0, given);
            }
        }
        case 2:
        case 3: {
            Int a = pick(rng, 2, level == 2 ? 12 : 9);
            Int x0 = word ? pick(rng, 1, 25) : pick_nonzero(rng, -20, 20);
            Int b = word ? pick(rng, 1, 90) : pick_nonzero(rng, -30, 30);
            if (level == 3)
                a = -a;
            Int c = a * x0 + b;
            // In stories c is a limit, a target or an amount left and must be at least 1: 50 - 4 *
            // 12 = 2 passes, 50 - 4 * 13 = -2 does not.
            if (c == 0 || (word && c < 1))
                continue;
            std::vector<Int> given{a, b, c};
            if (!word) {
                // Level 3 writes the constant first, as in 18 - 4x, so no minus leads unless the
                // constant is negative; given still starts with a.
                std::string left = level == 2 ? linear(a, b) : expression({{b, ""}, {a, "x"}});
                return inequality("Solve " + left + " " + shown(relation) + " " + n(c) + ".", relation, a, x0, given);
            }
            if (level == 2) {
                switch (frame) {
                case 0:
                    return inequality("A lift can carry at most " + n(c) + " kg. " + who + " weighs " + n(b)
                                          + " kg and loads boxes of " + n(a)
                                          + " kg each. Write an inequality for x, the number of boxes" + kWriteAndSolve,
                                      Relation::AtMost, a, x0, given);
                case 1:
                    return inequality(who + " can spend at most " + count(c, kEuro) + " at a fair: " + count(b, kEuro)
                                          + " to get in and " + count(a, kEuro)
                                          + " for each ride. Write an inequality for x, the number of rides"
                                          + kWriteAndSolve,
                                      Relation::AtMost, a, x0, given);
                default:
                    return inequality("A team has " + count(b, {"point", "points"}) + " and gets " + n(a)
                                          + " points for each win. It needs more than " + count(c, {"point", "points"})
                                          + " to reach the final. Write an inequality for x, the number of wins"
                                          + kWriteAndSolve,
                                      Relation::Greater, a, x0, given);
                }
            }
            // a is negative in these stories, so inequality() turns the relation round: a tank of
            // 50 litres losing 4 a minute has more than 18 left while 50 - 4x > 18, which means x
            // < 8.
            switch (frame) {
            case 0:
                return inequality("A tank holds " + count(b, kLitre) + " and loses " + n(-a)
                                      + " litres each minute. Write an inequality for x, the number of minutes after "
                                        "which more than "
                                      + count(c, kLitre) + " are still left" + kWriteAndSolve,
                                  Relation::Greater, a, x0, given);
            case 1:
                return inequality("A candle is " + n(b) + " cm tall and burns down " + n(-a)
                                      + " cm each hour. Write an inequality for x, the number of hours after which it "
                                        "is still at least "
                                      + n(c) + " cm tall" + kWriteAndSolve,
                                  Relation::AtLeast, a, x0, given);
            default:
                return inequality(who + " has " + count(b, kEuro) + " and spends " + n(-a)
                                      + " euros each week. Write an inequality for x, the number of weeks after which "
                                      + who + " still has more than " + count(c, kEuro) + kWriteAndSolve,
                                  Relation::Greater, a, x0, given);
            }
        }
        default: {
            Int a = 0, c = 0, b = 0, x0 = 0;
            if (!word) {
                a = pick_nonzero(rng, -9, 9);
                c = pick_nonzero(rng, -9, 9);
                x0 = pick_nonzero(rng, -15, 15);
                b = pick_nonzero(rng, -30, 30);
            } else {
                a = pick(rng, 2, 12);
                c = pick(rng, 2, 12);
                x0 = pick(rng, 1, 20);
                b = pick(rng, 1, 60);
            }
            // Equal coefficients would leave no x once the terms are gathered, and so no boundary.
            if (std::llabs(a) < 2 || std::llabs(c) < 2 || a == c)
                continue;
            // This d makes both sides equal at x0. Gathering x on the left leaves the coefficient
            // a - c, whose sign decides the direction: 2x + 20 < 5x + 8 becomes -3x < -12, so x >
            // 4.
            Int d = (a - c) * x0 + b;
            if (d == 0 || (word && d < 1))
                continue;
            std::vector<Int> given{a, b, c, d};
            if (!word)
                return inequality("Solve " + linear(a, b) + " " + shown(relation) + " " + linear(c, d) + ".", relation,
                                  a - c, x0, given);
            switch (frame) {
            case 0:
                return inequality("Plan A costs " + count(b, kEuro) + " to join plus " + count(a, kEuro)
                                      + " a month. Plan B costs " + count(d, kEuro) + " to join plus " + count(c, kEuro)
                                      + " a month. Write an inequality for x, the number of months after which plan A "
                                        "has cost less than plan B"
                                      + kWriteAndSolve,
                                  Relation::Less, a - c, x0, given);
            case 1:
                return inequality(who + " has " + count(b, kEuro) + " and saves " + count(a, kEuro) + " a week. "
                                      + other + " has " + count(d, kEuro) + " and saves " + count(c, kEuro)
                                      + " a week. Write an inequality for x, the number of weeks after which " + who
                                      + " has more than " + other + kWriteAndSolve,
                                  Relation::Greater, a - c, x0, given);
            default: {
                // Candles burn down: the heights are b - ax and d - cx, so the given rates are negative.
                d = (c - a) * x0 + b;
                // The second candle must start with some height, and the first must have at least
                // 1 cm left at x0, where both are equally tall.
                if (b - a * x0 < 1 || d < 1)
                    continue;
                // With falling heights the gathered coefficient is c - a: 20 - 3x > 28 - 5x
                // becomes 2x > 8, so x > 4.
                return inequality("One candle is " + n(b) + " cm tall and burns down " + n(a)
                                      + " cm an hour. Another is " + n(d) + " cm tall and burns down " + n(c)
                                      + " cm an hour. Write an inequality for x, the number of hours after which "
                                        "the first candle is taller than the second"
                                      + kWriteAndSolve,
                                  Relation::Greater, c - a, x0, {-a, b, -c, d});
            }
            }
        }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Sequences and the nth term. given: the first two terms {t1, t2}, then at level 1 the position
// asked for and at level 4 the term whose position is asked for. Level 1 finds a term, levels 2
// and 3 the nth term (level 3 falling or below zero), level 4 which term a number is.

std::string ordinal(Int position)
{
    // The last two digits decide first, as 11, 12 and 13 take th whatever their last digit: 12th
    // and 112th, but 22nd.
    Int last_two = position % 100;
    std::string_view suffix = "th";
    if (last_two < 11 || last_two > 13) {
        switch (position % 10) {
        case 1:
            suffix = "st";
            break;
        case 2:
            suffix = "nd";
            break;
        case 3:
            suffix = "rd";
            break;
        default:
            break;
        }
    }
    return n(position) + std::string(suffix);
}

std::string terms(Int first, Int difference, int how_many)
{
    // terms(5, 3, 4) lists 5, 8, 11, 14 and then the dots, each number bringing its own comma.
    std::string listed;
    for (int i = 0; i < how_many; ++i)
        listed += n(first + difference * i) + ", ";
    return listed + "…";
}

GeneratedQuestion make_sequence(int level, QuestionStyle style, Rng& rng)
{
    bool word = style == QuestionStyle::Word;
    // Level 4 stories only rise, while three in ten of that level's bare exercises fall.
    bool falling = level == 3 || (level == 4 && !word && chance(rng, 0.3));
    for (;;) {
        Int d = falling ? -pick(rng, 2, word ? 20 : 25) : pick(rng, 2, 30);
        // A falling story starts above three times the drop, so its first four terms are positive:
        // a drop of 20 starts at 61 or more, and 61 runs on to 41, 21 and 1.
        Int t1 = falling && word ? pick(rng, 3 * -d + 1, 200)
                                 : pick(rng, falling ? -50 : (word ? 2 : 1), falling || !word ? 200 : 99);
        if (level == 3 && !word && chance(rng, 0.4)) {
            // Rising from below zero.
            d = pick(rng, 2, 25);
            t1 = -pick(rng, 1, 99);
        }
        Int t2 = t1 + d;
        // t1 - d is the constant of the nth term, so 5, 10, 15 would give just 5n, without the
        // number the requested form shows. A first or second term of 0 is drawn again too.
        if (t1 - d == 0 || t2 == 0 || t1 == 0)
            continue;
        std::string listed = terms(t1, d, static_cast<int>(pick(rng, 4, 5)));
        std::string who = text::name(rng);
        int frame = static_cast<int>(pick(rng, 0, 2));
        std::string place = pick_from(rng, std::array{"theatre", "cinema", "stadium", "concert hall"});
        std::string shape = pick_from(rng, std::array{"matchsticks", "tiles", "counters", "dots", "straws"});
        std::string t3 = n(t1 + 2 * d);
        Noun stock = text::thing(rng);
        // All three stories tell of growth, so they serve levels 1, 2 and 4; level 3 builds its
        // own falling text further down.
        std::string story = frame == 0 ? "Row 1 of a " + place + " has " + n(t1) + " seats, row 2 has " + n(t2)
                + " seats, row 3 has " + t3 + " seats, and so on."
            : frame == 1 ? who + " saves " + n(t1) + " euros in week 1, " + n(t2) + " euros in week 2, " + t3
                + " euros in week 3, and so on."
                         : "Pattern 1 of a design uses " + n(t1) + " " + shape + ", pattern 2 uses " + n(t2)
                + " and pattern 3 uses " + t3 + ", growing in the same way each time.";
        if (level == 1) {
            // Starts beyond the five terms that may be listed, so the answer cannot be read off
            // the question.
            Int position = pick(rng, 6, 40);
            // The first term has no step added, hence the minus one: 7, 11, 15 and so on has 7 + 9
            // * 4 = 43 in place 10.
            Int term = t1 + (position - 1) * d;
            if (!word)
                return numeric("The sequence " + listed + " goes up by the same amount each time. What is its "
                                   + ordinal(position) + " term?",
                               term, {t1, t2, position}, false);
            std::string ask = frame == 0 ? " How many seats are in row " + n(position) + "?"
                : frame == 1             ? " How many euros does " + who + " save in week " + n(position) + "?"
                                         : " How many " + shape + " does pattern " + n(position) + " use?";
            return numeric(story + ask, term, {t1, t2, position}, false);
        }
        if (level == 2 || level == 3) {
            // t1 = 7 and t2 = 11 give d = 4 and a constant of 3, so 4n + 3. A falling 20, 14 gives
            // -6n + 26.
            std::string answer = linear(d, t1 - d, "n");
            std::string form = linear_form(answer, "n");
            if (!word)
                return stated("Find the nth term of the sequence " + listed + form, answer, {t1, t2});
            if (level == 2) {
                std::string ask = frame == 0 ? " Write an expression for the number of seats in row n."
                    : frame == 1             ? " Write an expression for the euros " + who + " saves in week n."
                                             : " Write an expression for the number of " + shape + " in pattern n.";
                return stated(story + ask + form, answer, {t1, t2});
            }
            std::string falling_story = frame == 0 ? "After day 1 a shop has " + n(t1) + " " + plural(stock)
                    + " left, after day 2 " + n(t2) + " and after day 3 " + t3
                    + ". Write an expression for the number of " + plural(stock) + " left after day n."
                : frame == 1 ? "After 1 minute a tank holds " + n(t1) + " litres, after 2 minutes " + n(t2)
                    + " litres and after 3 minutes " + t3
                    + " litres. Write an expression for the litres it holds after n minutes."
                             : "After week 1 " + who + " has " + n(t1) + " euros left, after week 2 " + n(t2)
                    + " euros and after week 3 " + t3 + " euros. Write an expression for the euros " + who
                    + " has left after week n.";
            return stated(falling_story + form, answer, {t1, t2});
        }
        Int position = pick(rng, 5, 60);
        Int term = t1 + (position - 1) * d;
        if (word && term < 2)
            continue;
        // The answer is a position, so the form without a sign holds even when the term is
        // negative: 50, 44 and so on reaches -16 at position 12.
        if (!word)
            return numeric("Which term of the sequence " + listed + " is " + n(term) + "?", position, {t1, t2, term},
                           false);
        std::string ask = frame == 0 ? " Which row has " + n(term) + " seats?"
            : frame == 1             ? " In which week does " + who + " save " + n(term) + " euros?"
                                     : " Which pattern uses " + n(term) + " " + shape + "?";
        return numeric(story + ask, position, {t1, t2, term}, false);
    }
}

}

// Each entry gives a name, a description, the names of the topics to know first, the number of
// levels and the generator. That number has to match the levels its generator tells apart. A
// prerequisite that belongs to this list stands before the topic that needs it.
std::vector<Topic> algebra_topics()
{
    return {
        {"Simplifying expressions",
         "Collect like terms to simplify expressions: one letter, two letters, letters with numbers, then squares.",
         {"Negative numbers"},
         4,
         make_simplifying},
        {"Substitution",
         "Find the value of an expression or formula by putting numbers, negatives and squares in for its letters.",
         {"Order of operations", "Negative numbers"},
         3,
         make_substitution},
        {"Expanding brackets",
         "Multiply out brackets, with negatives, two brackets to simplify, and a pair of brackets giving a square.",
         {"Simplifying expressions"},
         4,
         make_expanding},
        {"Factorising",
         "Take out the highest common factor, then factorise quadratics into a pair of brackets.",
         {"Expanding brackets", "HCF and LCM"},
         4,
         make_factorising},
        {"One-step equations",
         "Solve equations that undo a single addition, subtraction, multiplication or division.",
         {"Multiplying and dividing whole numbers", "Negative numbers"},
         3,
         make_one_step},
        {"Two-step equations",
         "Solve equations of two operations, such as 3x + 5 = 26, x/4 - 2 = 3 and 2(x + 3) = 14.",
         {"One-step equations"},
         4,
         make_two_step},
        {"Equations with unknowns on both sides",
         "Solve equations with the unknown on both sides, first gathering it on one side, with brackets at the end.",
         {"Two-step equations", "Expanding brackets"},
         3,
         make_both_sides},
        {"Linear equations",
         "Review: solve linear equations of every form met so far, ending with solutions that are fractions.",
         {"Equations with unknowns on both sides", "Equivalent fractions"},
         4,
         make_linear},
        {"Inequalities",
         "Solve linear inequalities, turning the sign round when dividing by a negative number.",
         {"Equations with unknowns on both sides"},
         4,
         make_inequality},
        {"Sequences and the nth term",
         "Continue arithmetic sequences, find and use their nth term, and find which term a number is.",
         {"Substitution", "Two-step equations"},
         4,
         make_sequence},
    };
}

// NOLINTEND(performance-inefficient-string-concatenation)

}
