/*
 * Builds random exercises on fractions, percentages, ratios and proportion, each with its exact
 * answer and the numbers it was made from. fraction_topics hands out a table whose entries point
 * at one generator each. A generator takes a level, a style and the random source, draws integers
 * and redraws until they suit the level, then writes a bare exercise or a story and passes
 * question, answer, answer form and given numbers to text::finish. Amounts stay integers
 * throughout, in tenths, hundredths or cents where needed, so no answer suffers from
 * floating-point error. The order and signs of the given numbers are fixed per topic and level and
 * must match the comment above each generator.
 */
#include "questions/topics/topics.h"

#include "questions/question_text.h"

#include <array>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

namespace velmora::server {

// Questions are short sentences built once per question, many of them inside the loops that draw
// numbers until they suit the level; the temporaries of a + b + c cost nothing a student could
// notice, and the sentences read better written out whole.
// NOLINTBEGIN(performance-inefficient-string-concatenation)

namespace {

using text::finish;
using text::Int;
using text::n;
using text::pick;
using text::pick_from;

bool is_word(QuestionStyle style) { return style == QuestionStyle::Word; }

// A fraction exactly as the question shows it, not reduced: "6/8" is the point of some questions.
std::string over(Int numerator, Int denominator) { return n(numerator) + "/" + n(denominator); }

// The whole part and the fraction are parted by a single space, so mixed(2, 3, 4) gives "2 3/4".
// Both parts are expected to be positive; a minus for a mixed number is written by the caller as
// an operator between the two numbers.
std::string mixed(Int whole, Int numerator, Int denominator) { return n(whole) + " " + over(numerator, denominator); }

// A fraction or a signed term. The sign sits on the numerator and the denominator stays positive,
// which is what lets callers test a result against zero, or against one, by looking at the
// numerator alone or comparing it with the denominator.
struct Part {
    Int numerator;
    Int denominator;
};

// A proper fraction in lowest terms, as exercises state them, each such fraction as likely as any
// other: choosing the denominator first would show the few halves and thirds far too often.
Part proper(Rng& rng, Int lowest_denominator, Int highest_denominator)
{
    // Draws pairs and throws away the unfit ones. With bounds 2 and 12 there are 11 × 11 equally
    // likely pairs, so 1/2 and 5/12 come up equally often. The loop needs a highest denominator of
    // at least 2; from there on it can end, because 1/d is accepted for every d. Equal bounds fix
    // the denominator: 12 and 12 can give 1/12, 5/12, 7/12 or 11/12.
    for (;;) {
        Int denominator = pick(rng, lowest_denominator, highest_denominator);
        // The range depends on the highest denominator and not on the one just drawn. Drawing up
        // to denominator - 1 would spare some redraws but make each fraction with a small
        // denominator likelier than one with a large denominator.
        Int numerator = pick(rng, 1, highest_denominator - 1);
        if (numerator < denominator && std::gcd(numerator, denominator) == 1)
            return {numerator, denominator};
    }
}

// Whether the form sentence would run out of examples that are not already in the question
// (text::state_form tries these three): a question with three fractions may hold them all.
bool holds_every_example(const std::string& question)
{
    // The search is for a substring, so "13/4" or "3/40" also counts as holding "3/4". For the
    // callers that costs no more than an extra redraw, since they drop the question when all three
    // examples are found.
    for (std::string_view example : {"3/4", "5/7", "2/9"}) {
        if (question.find(example) == std::string::npos)
            return false;
    }
    return true;
}

// The sum of signed fractions, unreduced over the product of the denominators.
Part sum(const std::vector<Part>& terms)
{
    // 0/1 is the neutral start: adding the first term to it gives that term back, and an empty
    // list sums to 0/1 with a denominator that can still be divided by.
    Part total{0, 1};
    for (const auto& term : terms) {
        // Cross-multiplies onto a common denominator. For 3/4 - 1/6 the total goes from 0/1 to
        // 3/4, then to (3 × 6 + (-1) × 4) / (4 × 6) = 14/24. Both members are computed from the
        // old total before it is overwritten, which is why they are set together in one brace
        // list.
        total = {total.numerator * term.denominator + term.numerator * total.denominator,
                 total.denominator * term.denominator};
        // Reducing after each term keeps the products small, and it means the result comes back
        // reduced, not over the full product of the denominators: 14/24 leaves here as 7/12.
        auto r = text::reduced(total.numerator, total.denominator);
        total = {r.numerator, r.denominator};
    }
    return total;
}

// Works for negative and for unreduced values alike, as it looks only at the remainder: 6/3 and
// -4/2 are whole. Zero counts as whole too, so callers that redraw on whole results also get rid
// of a result of 0. The denominator must not be 0.
bool whole(Part value) { return value.numerator % value.denominator == 0; }

// "Calculate 3/4 + 1/6." in one of its usual wordings.
std::string calculate(Rng& rng, const std::string& expression)
{
    // Each verb carries its own trailing space because the expression is appended directly. The
    // closing full stop is added here as well, so the expression passed in must come without one.
    constexpr std::array kVerbs{"Calculate ", "Work out ", "Find "};
    return pick_from(rng, kVerbs) + expression + ".";
}

// Signed fractions as an exercise writes them: "3/4 - 1/6 + 2/5".
std::string expression(const std::vector<Part>& terms)
{
    // The first term is written without its sign, so it has to be positive; callers see to that by
    // giving a minus only to later terms. From the second term on the sign becomes the operator
    // and the number itself is written by its size: {3, 4}, {-1, 6} turns into "3/4 - 1/6" and not
    // "3/4 + -1/6".
    std::string written;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const auto& term = terms[i];
        if (i > 0)
            written += term.numerator < 0 ? " - " : " + ";
        written += over(std::llabs(term.numerator), term.denominator);
    }
    return written;
}

// Stories measure amounts in these; a count of them reads as it is said.
struct Unit {
    // Both names are views of string literals, which live as long as the program, so a Unit can be
    // copied and passed by value without any care for its text.
    std::string_view singular;
    std::string_view plural;
};
constexpr Unit kLitre{"litre", "litres"};
constexpr Unit kMetre{"metre", "metres"};
constexpr Unit kKilogram{"kilogram", "kilograms"};
constexpr Unit kKilometre{"kilometre", "kilometres"};

// "3/4 of a litre" for a proper fraction, "7/4 litres" for an improper one.
std::string fraction_of(Int numerator, Int denominator, Unit unit)
{
    // The comparison alone picks the wording. A value equal to one would go the second way, as
    // "4/4 litres", but proper fractions in lowest terms and their improper versions never equal
    // one. The amount must be positive, so a caller strips the sign first.
    if (numerator < denominator)
        return over(numerator, denominator) + " of " + text::with_article(unit.singular);
    return over(numerator, denominator) + " " + std::string(unit.plural);
}

// Stories in which an amount changes step by step, so that adding and taking away read
// naturally: water poured into and let out of a tank, a snail climbing and slipping, clay bought
// and used, and (only adding) a walk with stops.
enum class Story { Tank, Snail, Clay, Walk };

Story pick_story(Rng& rng, bool only_adding)
{
    // Walk is accepted only when nothing is taken away, because its wording adds up distances and
    // ignores the take_away flag of a step. With a subtraction among the steps the loop draws
    // again until Tank, Snail or Clay comes up; without one, the first draw stands.
    constexpr std::array kAny{Story::Tank, Story::Snail, Story::Clay, Story::Walk};
    for (;;) {
        Story story = pick_from(rng, kAny);
        if (story != Story::Walk || only_adding)
            return story;
    }
}

Unit unit_of(Story story)
{
    // The unit has to agree with the closing question in change_story, which names litres, metres,
    // kilograms or kilometres outright. There is no default case on purpose of the flow: Walk
    // breaks out to the return below, and a new Story without a case here would also be measured
    // in kilometres.
    switch (story) {
    case Story::Tank:
        return kLitre;
    case Story::Snail:
        return kMetre;
    case Story::Clay:
        return kKilogram;
    case Story::Walk:
        break;
    }
    return kKilometre;
}

struct Step {
    // Read from the second step on. On the first step, which is the starting amount, the flag is
    // ignored, so that amount must not be something taken away.
    bool take_away;
    std::string amount;  // already written with its unit
};

// The first step is the starting amount.
std::string change_story(Story story, const std::string& name, const std::vector<Step>& steps)
{
    // Joins the steps after the first into one clause, with the verb chosen per step. With the
    // Clay verbs, an added 3/4 and a removed 1/2 become "buys 3/4 of a kilogram more, then uses
    // 1/2 of a kilogram"; add_after is put after added amounts only. With just one step the clause
    // would be empty and the sentence broken, so at least two steps are expected.
    auto verbs = [&](std::string_view add, std::string_view add_after, std::string_view take) {
        std::string joined;
        for (std::size_t i = 1; i < steps.size(); ++i) {
            if (i > 1)
                joined += ", then ";
            joined += steps[i].take_away ? std::string(take) + " " + steps[i].amount
                                         : std::string(add) + " " + steps[i].amount + std::string(add_after);
        }
        return joined;
    };
    // Each story has its own return; Walk leaves the switch and is built below, since it needs a
    // destination for each stretch instead of a pair of verbs. steps[0] is read in each of them,
    // so the list must not be empty.
    switch (story) {
    case Story::Tank:
        return "A tank holds " + steps[0].amount + " of water. " + name + " " + verbs("pours in", "", "lets out")
            + ". How much water is in the tank now, in litres?";
    case Story::Snail:
        return "A snail is " + steps[0].amount + " up a wall. It " + verbs("climbs", "", "slides down")
            + ". How far up the wall is the snail now, in metres?";
    case Story::Clay:
        return name + " has " + steps[0].amount + " of clay. " + name + " " + verbs("buys", " more", "uses")
            + ". How many kilograms of clay does " + name + " have now?";
    case Story::Walk:
        break;
    }
    // The starting amount is the way to school, so the first stop used is the one at index 0, for
    // step 1. The remainder wraps the index, so more than three further steps would reuse the
    // stops and not run past the array.
    constexpr std::array kStops{" to the library", " to the park", " to the shop"};
    std::string walk = name + " walks " + steps[0].amount + " to school";
    for (std::size_t i = 1; i < steps.size(); ++i)
        walk += ", then " + steps[i].amount + kStops[(i - 1) % kStops.size()];
    return walk + ". How far does " + name + " walk altogether, in kilometres?";
}

// Fractions to add and take away as a story, each term of `terms` signed.
std::string fraction_story(Rng& rng, const std::vector<Part>& terms)
{
    // The story may be a walk only if every term is positive, so the signs are gone through before
    // a story is drawn.
    bool only_adding = true;
    for (const auto& term : terms)
        only_adding = only_adding && term.numerator > 0;
    // The story must be known before any amount is written, because it decides the unit. After
    // that each signed term splits in two: the sign becomes take_away and the size becomes text.
    // With the snail, {-1, 6} turns into the step {true, "1/6 of a metre"}.
    Story story = pick_story(rng, only_adding);
    std::vector<Step> steps;
    steps.reserve(terms.size());
    for (const auto& term : terms) {
        steps.push_back(
            {term.numerator < 0, fraction_of(std::llabs(term.numerator), term.denominator, unit_of(story))});
    }
    // The name is drawn whatever the story is, although the snail story does not mention one.
    return change_story(story, text::name(rng), steps);
}

constexpr std::array kColours{"red", "blue", "green", "yellow"};
constexpr std::array kCurrencies{"euros", "pounds", "dollars"};

// ---------------------------------------------------------------------------------------------
// Equivalent fractions.
// given, levels 1 and 3 (fill the box in a/b = c/d): {the first fraction's number on the same
// line as the second fraction's known number, the first fraction's other number, the second
// fraction's known number}; the box holds given[1] * given[2] / given[0]. Level 1 scales a
// fraction in lowest terms by a whole number; level 3 starts from one that is not in lowest terms
// and the known number is no whole multiple of its partner.
// given, levels 2 and 4 (simplify): {numerator, denominator}.
GeneratedQuestion equivalent_fractions(int level, QuestionStyle style, Rng& rng)
{
    const bool word = is_word(style);
    if (level == 2 || level == 4) {
        // Built backwards: base is the answer in lowest terms, and multiplying both its numbers by
        // the same scale gives the fraction shown. So the task is never already solved, as the
        // scale is at least 2.
        Part base = proper(rng, 2, level == 2 ? 25 : 30);
        if (level == 4 && !word && text::chance(rng, 0.3)) {
            // An improper fraction simplifies the same way.
            do
                base.numerator = pick(rng, base.denominator + 1, 2 * base.denominator);
            while (std::gcd(base.numerator, base.denominator) != 1);
        }
        // Keeps both shown numbers to three digits. Over 30, a scale of 33 gives 990 and passes,
        // while 34 gives 1020 and is redrawn. The smallest scales fit for each base: at level 4
        // the numerator stays below 60, and 12 × 59 is 708.
        Int scale = 0;
        do
            scale = level == 2 ? pick(rng, 2, 15) : pick(rng, 12, 40);
        while (base.numerator * scale > 999 || base.denominator * scale > 999);
        Int top = base.numerator * scale;
        Int bottom = base.denominator * scale;
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "Write " + over(top, bottom) + " in its lowest terms.";
                break;
            case 1:
                question = "Simplify " + over(top, bottom) + " fully.";
                break;
            default:
                question = "Simplify the fraction " + over(top, bottom) + " as far as it will go.";
            }
        } else {
            std::string name = text::name(rng);
            switch (pick(rng, 0, 3)) {
            case 0:
                question = name + " scored " + n(top) + " out of " + n(bottom) + " in a quiz. What fraction of the "
                    + "marks did " + name + " score?";
                break;
            case 1:
                question = "There are " + n(bottom) + " pupils in a school year, and " + n(top)
                    + " of them have a pet. What fraction of the year group has a pet?";
                break;
            case 2: {
                // The thing is drawn once and kept, since its plural is needed again in the
                // question at the end; a second draw could ask about something else than the story
                // told.
                auto noun = text::thing(rng);
                std::string colour = pick_from(rng, kColours);
                question = name + " has " + text::count(bottom, noun) + ", and " + n(top) + " of them are " + colour
                    + ". What fraction of the " + std::string(noun.plural) + " are " + colour + "?";
                break;
            }
            default:
                question = "A farm has " + n(bottom) + " animals, and " + n(top)
                    + " of them are sheep. What fraction of the animals are sheep?";
            }
        }
        // The given numbers are the scaled pair the student sees. With a base of 3/4 and a scale
        // of 12 they are {36, 48}, and the answer is worth the base again.
        return finish(question, text::fraction(top, bottom), AnswerForm::Fraction, {top, bottom});
    }

    Part base = proper(rng, 2, level == 1 ? 20 : 12);
    // At level 1 the first fraction is shown as drawn, so its scale stays 1 and the loop below is
    // skipped.
    Int first_scale = 1;
    Int second_scale = pick(rng, 2, 10);
    if (level == 3) {
        // A second scale that is a multiple of the first would let the student get from one
        // fraction to the other by a whole factor. Scales 2 and 3 on 3/4 give 6/8 = □/12, where 12
        // is no multiple of 8, so the fraction has to be simplified first. Equal scales are ruled
        // out too. Scales 4 and 2 pass, so the second fraction may also be the smaller-numbered
        // one.
        do {
            first_scale = pick(rng, 2, 8);
            second_scale = pick(rng, 2, 9);
        } while (second_scale % first_scale == 0);
    }
    const Int p = base.numerator;
    const Int q = base.denominator;
    const bool box_on_top = text::chance(rng, 0.5);
    // The missing number is taken straight from the scale, so no division is involved and it is
    // whole by construction.
    const Int box = box_on_top ? second_scale * p : second_scale * q;
    // The order makes one formula fit both positions of the box: given[1] * given[2] / given[0].
    // For 6/8 = □/12 the list is {8, 6, 12} and 6 × 12 / 8 = 9, which equals second_scale * p = 3
    // × 3. With the box below, numerators and denominators trade places: 6/8 = 9/□ gives {6, 8, 9}
    // and 8 × 9 / 6 = 12.
    std::vector<Int> given = box_on_top ? std::vector<Int>{first_scale * q, first_scale * p, second_scale * q}
                                        : std::vector<Int>{first_scale * p, first_scale * q, second_scale * p};
    std::string question;
    if (!word) {
        std::string first = over(first_scale * p, first_scale * q);
        std::string second = box_on_top ? "□/" + n(second_scale * q) : n(second_scale * p) + "/□";
        // The two sides may trade places on the page. The given numbers and the answer do not
        // change with that, as they refer to the fraction with the box and the one without, not to
        // left and right.
        std::string equation = text::chance(rng, 0.5) ? first + " = " + second : second + " = " + first;
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "Find the number that goes in the box: " + equation + ".";
            break;
        case 1:
            question = "Fill in the box so that the two fractions are equal: " + equation + ".";
            break;
        default:
            question = "What number goes in the box to make " + equation + " true?";
        }
        return finish(question, n(box), AnswerForm::WholeNumber, given);
    }
    std::string name = text::name(rng);
    std::string other = text::other_name(rng, name);
    // With first_scale at 1 the fraction appears as p/q, and the scaled number is a count of
    // things. A box on top means the total is known and a part is asked for; a box below means the
    // part is known and the total is asked for. For 3/4 with a scale of 5, that is "3/4 of 20" or
    // "15 is 3/4 of what".
    if (level == 1) {
        std::string part = over(p, q);
        if (box_on_top) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "A cake is cut into " + n(q * second_scale) + " equal slices. " + name + " eats " + part
                    + " of the cake. How many slices does " + name + " eat?";
                break;
            case 1:
                question = "There are " + n(q * second_scale) + " pupils in " + name + "'s class, and " + part
                    + " of them walk to school. How many pupils in the class walk to school?";
                break;
            default: {
                auto noun = text::thing(rng);
                question = name + " has " + text::count(q * second_scale, noun) + " and gives " + part + " of them to "
                    + other + ". How many " + std::string(noun.plural) + " does " + other + " get?";
            }
            }
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = name + " has read " + n(p * second_scale) + " pages of a book, which is " + part
                    + " of the book. How many pages does the book have?";
                break;
            case 1:
                question = name + " has coloured " + n(p * second_scale) + " squares of a grid, which is " + part
                    + " of all its squares. How many squares does the grid have?";
                break;
            default:
                question = name + " has saved " + n(p * second_scale) + " euros, which is " + part
                    + " of the price of a bike. How many euros does the bike cost?";
            }
        }
        return finish(question, n(box), AnswerForm::WholeNumber, given);
    }
    // The first fraction is told unreduced, as two counts or as it stands, and the second
    // situation has the same fraction with one count left out. With 6/8 and a second scale of 3,
    // one person answers 6 of 8 questions and the other must get 9 of 12.
    const Int top = first_scale * p;
    const Int bottom = first_scale * q;
    // The total of the second situation is stated here and its part asked for; the other branch
    // states the part and asks for the total. The stories have to follow box, which was fixed
    // before this point.
    if (box_on_top) {
        if (text::chance(rng, 0.5)) {
            question = name + " eats " + over(top, bottom) + " of a pizza. " + other
                + " eats the same amount of an equal pizza that is cut into " + n(second_scale * q)
                + " slices. How many slices does " + other + " eat?";
        } else {
            question = name + " answers " + n(top) + " of " + n(bottom) + " quiz questions correctly. " + other
                + " gets the same fraction right in a quiz of " + n(second_scale * q) + " questions. How many "
                + "questions does " + other + " get right?";
        }
    } else {
        if (text::chance(rng, 0.5)) {
            question = "In " + name + "'s class, " + n(top) + " of the " + n(bottom) + " pupils play an instrument. In "
                + other + "'s class the same fraction of pupils play one, and that is " + n(second_scale * p)
                + " pupils. How many pupils are in " + other + "'s class?";
        } else {
            question = name + " has saved " + n(top) + " of the " + n(bottom) + " euros that a game costs. " + other
                + " has saved " + n(second_scale * p) + " euros, the same fraction of the price of a bike. How many "
                + "euros does the bike cost?";
        }
    }
    return finish(question, n(box), AnswerForm::WholeNumber, given);
}

// ---------------------------------------------------------------------------------------------
// Adding and subtracting fractions with like denominators.
// given: {the denominator, then each numerator, signed by the operation before it}. Level 1: two
// fractions and a proper result; level 2: three; level 3: two or three adding up to more than 1.
GeneratedQuestion like_denominators(int level, QuestionStyle style, Rng& rng)
{
    // One pass is one complete attempt. Each continue starts over with a new denominator and new
    // numerators, so no state may be carried across passes; the terms, the total and the dips flag
    // are all declared inside.
    for (;;) {
        const Int largest = level == 3 ? 25 : level == 2 ? 20 : 24;
        const Int denominator = pick(rng, level == 2 ? 4 : 3, largest);
        // A larger denominator allows more sums; weighting it so keeps every sum about as likely.
        if (pick(rng, 1, largest * largest) > denominator * denominator)
            continue;
        const int count = level == 1 ? 2 : level == 2 ? 3 : static_cast<int>(pick(rng, 2, 3));
        std::vector<Part> terms;
        // All terms share the denominator, so the running total can be kept as a bare numerator,
        // and sum is not needed here.
        Int total = 0;
        bool dips = false;
        for (int i = 0; i < count; ++i) {
            Int numerator = pick(rng, 1, denominator - 1);
            // The first term is never taken away. At level 3 the second is always added and only a
            // third may be subtracted, which helps the result get above 1; at the lower levels
            // each term after the first goes either way.
            bool take_away = i > 0 && (level == 3 ? i == 2 && text::chance(rng, 0.3) : text::chance(rng, 0.5));
            total += take_away ? -numerator : numerator;
            // Watches the total after every step and not just at the end. 1/8 - 3/8 + 5/8 ends at
            // 3/8 but passes through -2/8, and a story cannot take more from a tank than it holds,
            // nor leave it empty halfway.
            dips = dips || total <= 0;
            terms.push_back({take_away ? -numerator : numerator, denominator});
        }
        // Drops whole results, so the answer is a real fraction. It also means total never equals
        // denominator in the next test, where strict comparisons therefore leave no gap: over 8, a
        // total of 11 suits level 3 only and a total of 5 suits levels 1 and 2 only.
        if (dips || total % denominator == 0)
            continue;
        if ((level < 3 && total > denominator) || (level == 3 && total < denominator))
            continue;
        // The shared denominator comes once, in front, and the signed numerators follow: 5/8 - 3/8
        // is stored as {8, 5, -3}.
        std::vector<Int> given{denominator};
        for (const auto& term : terms)
            given.push_back(term.numerator);
        std::string question;
        if (!is_word(style)) {
            question = calculate(rng, expression(terms));
        } else if (count == 2 && terms[1].numerator > 0 && total < denominator && text::chance(rng, 0.25)) {
            // One pizza shared by two people works only for two added fractions that stay below a
            // whole one, which is what the condition for this branch asks. All other sums go to
            // the step-by-step stories.
            std::string name = text::name(rng);
            question = name + " eats " + over(terms[0].numerator, denominator) + " of a pizza and "
                + text::other_name(rng, name) + " eats " + over(terms[1].numerator, denominator)
                + " of it. What fraction of the pizza have they eaten altogether?";
        } else {
            question = fraction_story(rng, terms);
        }
        return finish(question, text::fraction(total, denominator), AnswerForm::Fraction, given);
    }
}

// ---------------------------------------------------------------------------------------------
// Adding and subtracting fractions with unlike denominators.
// given: {numerator, denominator} of each fraction in turn, a numerator signed by the operation
// before it. Level 1: one denominator a multiple of the other, a proper result; level 2: neither
// denominator divides the other; level 3: three fractions with three different denominators.
GeneratedQuestion unlike_denominators(int level, QuestionStyle style, Rng& rng)
{
    // Draws whole sets of terms until one meets every rule. A failed check drops all fractions,
    // not just the unfit one, so the kept sets are not biased towards the ones drawn first.
    for (;;) {
        std::vector<Part> terms;
        if (level == 1) {
            Part small = proper(rng, 2, 12);
            // The larger denominator is the smaller one times 2 to 5. Passing it as both bounds
            // makes proper vary the numerator alone, so the fraction keeps exactly this
            // denominator: 1/6 with a factor of 3 can be paired with 5/18, but not with 6/18,
            // which would reduce to 1/3.
            Int multiple = small.denominator * pick(rng, 2, 5);
            Part large = proper(rng, multiple, multiple);
            terms = text::chance(rng, 0.5) ? std::vector<Part>{small, large} : std::vector<Part>{large, small};
        } else if (level == 2) {
            terms = {proper(rng, 2, 12), proper(rng, 2, 12)};
            // Equal denominators are caught as well, since a number divides itself. 4 and 6 pass,
            // with the common denominator 12, while 4 and 12 belong to level 1 and are drawn
            // again.
            if (terms[0].denominator % terms[1].denominator == 0 || terms[1].denominator % terms[0].denominator == 0)
                continue;
        } else {
            terms = {proper(rng, 2, 12), proper(rng, 2, 12), proper(rng, 2, 12)};
            // Only equality is ruled out here, so 2, 4 and 8 may appear together although each
            // divides the next.
            if (terms[0].denominator == terms[1].denominator || terms[0].denominator == terms[2].denominator
                || terms[1].denominator == terms[2].denominator)
                continue;
        }
        // Starts at the second term, because expression writes no sign for the first and a story
        // starts from an amount that is there.
        for (std::size_t i = 1; i < terms.size(); ++i) {
            if (text::chance(rng, 0.45))
                terms[i].numerator = -terms[i].numerator;
        }
        bool dips = false;
        // Sums the first i terms for each i, so each partial result is tested and not just the
        // last one. 1/4 - 2/3 + 5/6 ends at 5/12 but stands at -5/12 after two terms, and is
        // dropped. The sign of the numerator is enough, as the denominators are positive.
        for (std::size_t i = 1; i <= terms.size(); ++i)
            dips = dips || sum({terms.begin(), terms.begin() + static_cast<std::ptrdiff_t>(i)}).numerator <= 0;
        Part total = sum(terms);
        // A level 1 result must stay below 1. The other levels let it go above, though a whole
        // result is redrawn at every level.
        if (dips || whole(total) || (level == 1 && total.numerator > total.denominator))
            continue;
        std::vector<Int> given;
        for (const auto& term : terms) {
            given.push_back(term.numerator);
            given.push_back(term.denominator);
        }
        std::string question = is_word(style) ? fraction_story(rng, terms) : calculate(rng, expression(terms));
        // Each example has a slash of its own, so two fractions cannot hold all three; this can
        // trigger only at level 3. It has to come after the question is written, because it looks
        // at the finished text.
        if (holds_every_example(question))
            continue;
        return finish(question, text::fraction(total.numerator, total.denominator), AnswerForm::Fraction, given);
    }
}

// ---------------------------------------------------------------------------------------------
// Multiplying fractions.
// given, level 1: {numerator, denominator, whole number}, a fraction of a whole number that comes
// out whole. Levels 2 and 3: {numerator, denominator} of each fraction in turn; level 2 multiplies
// two proper fractions, level 3 two fractions (one improper) or three, with factors to cancel.
GeneratedQuestion multiplying_fractions(int level, QuestionStyle style, Rng& rng)
{
    const bool word = is_word(style);
    if (level == 1) {
        Part part = proper(rng, 2, 20);
        // A multiple of the denominator makes the answer whole: for 3/4 and a factor of 5 the
        // amount is 20 and the answer 15. The factor starts at 2, so the amount is always larger
        // than the denominator.
        Int amount = part.denominator * pick(rng, 2, 20);
        std::string fraction = over(part.numerator, part.denominator);
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "Calculate " + fraction + " × " + n(amount) + ".";
                break;
            case 1:
                question = "Calculate " + n(amount) + " × " + fraction + ".";
                break;
            default:
                question = "Find " + fraction + " of " + n(amount) + ".";
            }
        } else {
            std::string name = text::name(rng);
            switch (pick(rng, 0, 2)) {
            case 0: {
                auto noun = text::thing(rng);
                std::string other = text::other_name(rng, name);
                question = name + " has " + text::count(amount, noun) + " and gives " + fraction + " of them to "
                    + other + ". How many " + std::string(noun.plural) + " does " + other + " get?";
                break;
            }
            case 1:
                question = "A book has " + n(amount) + " pages. " + name + " has read " + fraction
                    + " of the book. How many pages has " + name + " read?";
                break;
            default:
                question = "A tank holds " + n(amount) + " litres when it is full. It is " + fraction
                    + " full now. How many litres of water are in it?";
            }
        }
        // Multiplying before dividing loses nothing, since amount is a multiple of the
        // denominator: 3 × 20 / 4 = 15 with no remainder.
        return finish(question, n(part.numerator * amount / part.denominator), AnswerForm::WholeNumber,
                      {part.numerator, part.denominator, amount});
    }
    for (;;) {
        std::vector<Part> factors;
        if (level == 2) {
            // Two proper fractions make a product below 1, which is what the stories with two
            // factors rely on when they use a part of a part.
            factors = {proper(rng, 2, 12), proper(rng, 2, 12)};
        } else if (word || text::chance(rng, 0.5)) {
            // A level 3 story always takes this way, with three proper fractions, because its
            // sentences take a share of a share of something. The improper fraction in the other
            // branch turns up in bare exercises only.
            factors = {proper(rng, 2, 12), proper(rng, 2, 12), proper(rng, 2, 12)};
        } else {
            Part improper = proper(rng, 2, 12);
            // Adding whole multiples of the denominator to the numerator keeps the fraction in
            // lowest terms: 3/4 becomes 7/4 or 11/4. The swap below lets the improper factor stand
            // in either place.
            improper.numerator += improper.denominator * pick(rng, 1, 2);
            factors = {improper, proper(rng, 2, 20)};
            if (text::chance(rng, 0.5))
                std::swap(factors[0], factors[1]);
        }
        // The products are left unreduced on purpose of the check that follows: their common
        // divisor shows whether anything cancels. Each factor is in lowest terms by itself, so a
        // common factor can only come from across two fractions. 3/4 × 2/5 gives 6/20 and stays at
        // level 3; 3/4 × 5/7 gives 15/28, where nothing cancels, and is redrawn. A product that
        // comes out whole is redrawn at either level.
        Int top = 1;
        Int bottom = 1;
        for (const auto& f : factors) {
            top *= f.numerator;
            bottom *= f.denominator;
        }
        // Level 3 is about cancelling before multiplying out.
        if (top % bottom == 0 || (level == 3 && std::gcd(top, bottom) == 1))
            continue;
        // given and written are filled in the same loop, after any swap, so the stored order is
        // the order the student reads.
        std::vector<Int> given;
        std::vector<std::string> written;
        for (const auto& f : factors) {
            given.push_back(f.numerator);
            given.push_back(f.denominator);
            written.push_back(over(f.numerator, f.denominator));
        }
        std::string question;
        if (!word) {
            std::string product = written[0];
            for (std::size_t i = 1; i < written.size(); ++i)
                product += " × " + written[i];
            // "Find a of b" can say just one multiplication, so it is kept for two factors.
            // Products of three go through calculate, as do the rest of the pairs.
            question = factors.size() == 2 && text::chance(rng, 0.3) ? "Find " + written[0] + " of " + written[1] + "."
                                                                     : calculate(rng, product);
        } else {
            std::string name = text::name(rng);
            std::string other = text::other_name(rng, name);
            // In stories two factors mean level 2, and three mean level 3. Every sentence applies
            // the second fraction to what the first describes, and the third to what the second
            // leaves, so the plain product is the answer to each of them.
            if (factors.size() == 2) {
                switch (pick(rng, 0, 3)) {
                case 0:
                    question = "A ribbon is " + written[0] + " of a metre long. " + name + " uses " + written[1]
                        + " of the ribbon. How many metres of ribbon does " + name + " use?";
                    break;
                case 1:
                    question = name + " has " + written[0] + " of a pizza left and eats " + written[1]
                        + " of it. What fraction of a whole pizza does " + name + " eat?";
                    break;
                case 2:
                    question = "A running track is " + written[0] + " of a kilometre long. " + name + " runs "
                        + written[1] + " of the track. How many kilometres does " + name + " run?";
                    break;
                default:
                    question = "In a school, " + written[0] + " of the pupils are girls, and " + written[1]
                        + " of the girls play football. What fraction of all the pupils are girls who play football?";
                }
            } else {
                switch (pick(rng, 0, 2)) {
                case 0:
                    question = "In a school, " + written[0] + " of the pupils walk to school. Of those, " + written[1]
                        + " walk with a friend, and " + written[2]
                        + " of them live on the same street as the friend. What fraction of all the pupils is that?";
                    break;
                case 1:
                    question = name + " has a ribbon " + written[0] + " of a metre long. " + name + " cuts off "
                        + written[1] + " of it and gives " + written[2] + " of that piece to " + other
                        + ". How many metres of ribbon does " + other + " get?";
                    break;
                default:
                    question = "A jug holds " + written[0] + " of a litre of juice. " + name + " pours " + written[1]
                        + " of it into a bottle, then drinks " + written[2]
                        + " of what is in the bottle. How many litres of juice does " + name + " drink?";
                }
            }
        }
        if (holds_every_example(question))
            continue;
        return finish(question, text::fraction(top, bottom), AnswerForm::Fraction, given);
    }
}

// ---------------------------------------------------------------------------------------------
// Dividing fractions.
// given, level 1: a whole number divided by a fraction, answered as a whole number: {whole
// number, numerator, denominator}; or a fraction divided by a whole number, answered as a
// fraction: {numerator, denominator, whole number}. Levels 2 and 3: {numerator, denominator} of
// the dividend, then of the divisor; level 3 has larger and improper dividends with factors to
// cancel.
GeneratedQuestion dividing_fractions(int level, QuestionStyle style, Rng& rng)
{
    const bool word = is_word(style);
    // Drawn up front for all levels, so it is also drawn for bare exercises that do not print it.
    std::string name = text::name(rng);
    if (level == 1) {
        // Decides which way round the division goes. The two kinds differ in answer form and in
        // the given numbers: the whole number comes first when it is divided and last when it
        // divides.
        if (text::chance(rng, 0.5)) {
            Part divisor = text::chance(rng, 0.3) ? Part{1, pick(rng, 2, 15)} : proper(rng, 2, 15);
            // Making the amount a multiple of the divisor's numerator is what makes the quotient
            // whole: 6 ÷ 3/4 is 6 / 3 × 4 = 8. An amount of 1 can come up when that numerator is
            // 1; it is redrawn, and the plural "litres" or "metres" then fits each amount.
            Int amount = 0;
            do
                amount = divisor.numerator * pick(rng, 1, 20);
            while (amount < 2);
            std::string piece = over(divisor.numerator, divisor.denominator);
            std::string question;
            if (!word) {
                question = calculate(rng, n(amount) + " ÷ " + piece);
            } else {
                switch (pick(rng, 0, 2)) {
                case 0:
                    question = "How many glasses, each holding " + piece + " of a litre, can be filled from "
                        + n(amount) + " litres of juice?";
                    break;
                case 1:
                    question = "A ribbon " + n(amount) + " metres long is cut into pieces " + piece
                        + " of a metre long. How many pieces are there?";
                    break;
                default:
                    question = name + " has " + n(amount) + " kilograms of rice and puts " + piece
                        + " of a kilogram into each bag. How many bags does " + name + " fill?";
                }
            }
            // Dividing first is exact, because amount was built as a multiple of this numerator,
            // and it keeps the intermediate number small.
            return finish(question, n(amount / divisor.numerator * divisor.denominator), AnswerForm::WholeNumber,
                          {amount, divisor.numerator, divisor.denominator});
        }
        // Dividing by a whole number multiplies the denominator: 2/3 shared among 4 is 2/12. No
        // redraw is needed, since a proper fraction divided by 2 or more is below 1 and so never
        // whole.
        Part part = proper(rng, 2, 15);
        Int people = pick(rng, 2, 15);
        std::string fraction = over(part.numerator, part.denominator);
        std::string question;
        if (!word) {
            question = calculate(rng, fraction + " ÷ " + n(people));
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = name + " shares " + fraction + " of a cake equally among " + n(people)
                    + " friends. What fraction of the whole cake does each friend get?";
                break;
            case 1:
                question = "A jug holds " + fraction + " of a litre of juice, which is poured equally into " + n(people)
                    + " glasses. How many litres of juice are in each glass?";
                break;
            default:
                question = name + " paints " + fraction + " of a fence in " + n(people)
                    + " equal sessions. What fraction of the fence does " + name + " paint in each session?";
            }
        }
        return finish(question, text::fraction(part.numerator, part.denominator * people), AnswerForm::Fraction,
                      {part.numerator, part.denominator, people});
    }
    // Dividend and divisor are redrawn together until the quotient is not whole and, at level 3,
    // something cancels.
    for (;;) {
        Part dividend = proper(rng, 2, level == 2 ? 15 : 20);
        Part divisor = proper(rng, 2, level == 2 ? 15 : 20);
        if (level == 3) {
            // Adds 0, 1 or 2 wholes, so the dividend stays proper in about a third of the draws.
            // Its lowest terms are not disturbed: 5/6 can become 11/6 or 17/6.
            dividend.numerator += dividend.denominator * pick(rng, 0, 2);
            // The divisor is made improper in bare exercises only. In the stories it is a part of
            // an hour or how full a jar or tank is, and "7/4 full" would make no sense.
            if (!word && text::chance(rng, 0.3))
                divisor.numerator += divisor.denominator * pick(rng, 1, 2);
            // For a/b ÷ c/d the product is a × d over b × c, so cancelling happens between the two
            // numerators or between the two denominators. 5/6 ÷ 3/4 stays, because 6 and 4 share a
            // 2; 5/6 ÷ 3/7 is drawn again.
            if (std::gcd(dividend.numerator, divisor.numerator) == 1
                && std::gcd(dividend.denominator, divisor.denominator) == 1)
                continue;
        }
        // Multiplies by the reciprocal: 5/6 ÷ 3/4 gives 20 over 18. Both products are positive, so
        // the remainder test below finds exactly the quotients that come out whole.
        Int top = dividend.numerator * divisor.denominator;
        Int bottom = dividend.denominator * divisor.numerator;
        if (top % bottom == 0)
            continue;
        std::string piece = over(divisor.numerator, divisor.denominator);
        std::string question;
        if (!word) {
            question = calculate(rng, over(dividend.numerator, dividend.denominator) + " ÷ " + piece);
        } else {
            // Every story tells what a part of an hour, tank or jar amounts to and asks for the
            // whole one, which is a division by that part. The dividend goes through fraction_of
            // because it may be improper at level 3: "3/4 of a litre" but "7/4 litres".
            switch (pick(rng, 0, 2)) {
            case 0:
                question = name + " walks " + fraction_of(dividend.numerator, dividend.denominator, kKilometre) + " in "
                    + piece + " of an hour. At that speed, how many kilometres does " + name + " walk in one hour?";
                break;
            case 1:
                question = name + " pours " + fraction_of(dividend.numerator, dividend.denominator, kLitre)
                    + " of water into an empty tank, and the tank is then " + piece
                    + " full. How many litres does the full tank hold?";
                break;
            default:
                question = "A jar is " + piece + " full when it holds "
                    + fraction_of(dividend.numerator, dividend.denominator, kKilogram)
                    + " of sweets. How many kilograms of sweets fill the whole jar?";
            }
        }
        return finish(question, text::fraction(top, bottom), AnswerForm::Fraction,
                      {dividend.numerator, dividend.denominator, divisor.numerator, divisor.denominator});
    }
}

// ---------------------------------------------------------------------------------------------
// Mixed numbers.
// given, level 1: an improper fraction to write as a mixed number, {numerator, denominator}; or a
// mixed number {whole, numerator, denominator} to write as an improper fraction (standard) or to
// count in pieces of 1/denominator (word, a whole number). Levels 2 and 3: {whole, numerator,
// denominator} of each mixed number, the second whole part signed by the operation; level 2 has
// one denominator, level 3 two different ones. Level 4: {whole, numerator, denominator} of a mixed
// number, then a whole number or a second mixed number to multiply it by.
GeneratedQuestion mixed_numbers(int level, QuestionStyle style, Rng& rng)
{
    const bool word = is_word(style);
    std::string name = text::name(rng);
    if (level == 1) {
        if (text::chance(rng, 0.5)) {
            Int denominator = 0;
            Int numerator = 0;
            // Drawing both numbers independently makes each kept fraction as likely as any other,
            // whatever its denominator. The conditions leave values above 1 and below 12 that are
            // not whole: over 4 the numerator runs from 5 to 47 without the multiples of 4. Lowest
            // terms are not asked for, so 10/4 may appear and simplifies on the way to 2 1/2.
            do {
                denominator = pick(rng, 2, 15);
                numerator = pick(rng, 3, 12 * 15);
            } while (numerator <= denominator || numerator > 12 * denominator || numerator % denominator == 0);
            std::string question;
            if (!word) {
                switch (pick(rng, 0, 2)) {
                case 0:
                    question = "Write " + over(numerator, denominator) + " as a mixed number.";
                    break;
                case 1:
                    question = "Change the improper fraction " + over(numerator, denominator) + " into a mixed number.";
                    break;
                default:
                    question = "Convert " + over(numerator, denominator) + " to a mixed number.";
                }
            } else {
                // Here the fraction is told as a count of equal pieces, the denominator being the
                // number of pieces in one whole. 11 slices of pizzas cut into 4 are 11/4, or 2 3/4
                // pizzas.
                switch (pick(rng, 0, 2)) {
                case 0:
                    question = "Every pizza at a party is cut into " + n(denominator) + " equal slices. " + name
                        + " collects the " + n(numerator) + " slices that are left. How many pizzas is that?";
                    break;
                case 1:
                    question = name + " fills " + n(numerator) + " glasses that each hold 1/" + n(denominator)
                        + " of a litre. How many litres of water is that?";
                    break;
                default:
                    question = "A chocolate bar breaks into " + n(denominator) + " equal pieces. " + name + " has "
                        + n(numerator) + " pieces from several bars. How many bars is that?";
                }
            }
            return finish(question, text::mixed_number(numerator, denominator), AnswerForm::MixedNumber,
                          {numerator, denominator});
        }
        Part part = proper(rng, 2, 15);
        Int whole_part = pick(rng, 1, 15);
        std::string number = mixed(whole_part, part.numerator, part.denominator);
        // Serves both styles: 2 3/4 has 2 × 4 + 3 = 11 quarters, which is the numerator of the
        // improper fraction and also the number of pieces asked for in a story.
        Int pieces = whole_part * part.denominator + part.numerator;
        if (!word) {
            constexpr std::array kLeads{"Write ", "Change the mixed number ", "Convert "};
            constexpr std::array kTails{" as an improper fraction.", " into an improper fraction.",
                                        " to an improper fraction."};
            // One draw picks from both lists, so the beginning and the ending belong together:
            // "Change" goes with "into" and "Convert" with "to". Entries must be kept in step when
            // a wording is added, and the upper bound raised with them.
            auto wording = static_cast<std::size_t>(pick(rng, 0, 2));
            std::string question = kLeads[wording] + number + kTails[wording];
            return finish(question, text::fraction(pieces, part.denominator), AnswerForm::Fraction,
                          {whole_part, part.numerator, part.denominator});
        }
        std::string question;
        // A piece is one unit fraction of the same denominator, so the number of pieces is whole
        // without any further check.
        std::string piece = "1/" + n(part.denominator);
        switch (pick(rng, 0, 2)) {
        case 0:
            question = name + " has " + number + " pizzas left, each cut into " + n(part.denominator)
                + " equal slices. How many slices is that?";
            break;
        case 1:
            question = "A ribbon is " + number + " metres long. How many pieces " + piece
                + " of a metre long can be cut from it?";
            break;
        default:
            question = "A jug holds " + number + " litres. How many glasses holding " + piece
                + " of a litre each can it fill?";
        }
        return finish(question, n(pieces), AnswerForm::WholeNumber, {whole_part, part.numerator, part.denominator});
    }
    if (level == 4) {
        // top and bottom hold the product as one improper fraction and grow as the factors are
        // added. 1 1/2 × 2 3/4 starts at 3/2 and becomes 33/8, which reads 4 1/8.
        for (;;) {
            Part first = proper(rng, 2, 10);
            Int first_whole = pick(rng, 1, 6);
            Int top = first_whole * first.denominator + first.numerator;
            Int bottom = first.denominator;
            std::vector<Int> given{first_whole, first.numerator, first.denominator};
            std::string a = mixed(first_whole, first.numerator, first.denominator);
            std::string b;
            bool by_whole = text::chance(rng, 0.4);
            // given ends up with four numbers when the second factor is whole and with six when it
            // is a mixed number, so its length tells the two cases apart.
            if (by_whole) {
                Int times = pick(rng, 2, 9);
                // A whole factor touches the numerator only, and the denominator stays that of the
                // first number.
                top *= times;
                given.push_back(times);
                b = n(times);
            } else {
                Part second = proper(rng, 2, 10);
                Int second_whole = pick(rng, 1, 5);
                top *= second_whole * second.denominator + second.numerator;
                bottom *= second.denominator;
                given.insert(given.end(), {second_whole, second.numerator, second.denominator});
                b = mixed(second_whole, second.numerator, second.denominator);
            }
            // A whole product has no fraction part to write as a mixed number, so it is drawn
            // again: 1 1/2 × 4 would be 6. A product below 1 cannot happen, since both factors are
            // above 1.
            if (top % bottom == 0)
                continue;
            std::string question;
            if (!word) {
                question = calculate(rng, a + " × " + b);
            } else if (by_whole) {
                switch (pick(rng, 0, 2)) {
                case 0:
                    question = "A recipe needs " + a + " cups of flour. " + name + " makes the recipe " + b
                        + " times. How many cups of flour does " + name + " need?";
                    break;
                case 1:
                    question = name + " runs " + a + " kilometres every day for " + b
                        + " days. How many kilometres does " + name + " run altogether?";
                    break;
                default:
                    question = "Each parcel in a van weighs " + a + " kilograms. How many kilograms do " + b
                        + " of the parcels weigh?";
                }
            } else {
                switch (pick(rng, 0, 2)) {
                case 0:
                    // The small 2 of the square metres is written as HTML inside the question
                    // text.
                    question = "A rug is " + a + " metres long and " + b
                        + " metres wide. What is its area, in m<sup>2</sup>?";
                    break;
                case 1:
                    question = "A boat uses " + a + " litres of fuel every hour. How many litres does it use in " + b
                        + " hours?";
                    break;
                default:
                    question = name + " walks at " + a + " kilometres an hour for " + b
                        + " hours. How many kilometres does " + name + " walk?";
                }
            }
            return finish(question, text::mixed_number(top, bottom), AnswerForm::MixedNumber, given);
        }
    }
    for (;;) {
        Part first = proper(rng, 2, 12);
        // Equal bounds give the second number exactly the first one's denominator at level 2. At
        // level 3 it is drawn freely, and the next test throws out equal denominators.
        Part second = level == 2 ? proper(rng, first.denominator, first.denominator) : proper(rng, 2, 12);
        if (level == 3 && first.denominator == second.denominator)
            continue;
        Int first_whole = pick(rng, 1, 9);
        Int second_whole = pick(rng, 1, 9);
        bool take_away = text::chance(rng, 0.5);
        // Each mixed number is turned into an improper fraction first, and the minus covers all of
        // it: taking away 2 3/4 adds -(2 × 4 + 3)/4 = -11/4. A sign on the whole part alone would
        // give -8 + 3 and a wrong total. Comparing the total with its denominator afterwards also
        // drops zero and negative differences.
        Part total = sum(
            {{first_whole * first.denominator + first.numerator, first.denominator},
             {(take_away ? -1 : 1) * (second_whole * second.denominator + second.numerator), second.denominator}});
        // A mixed number answer: more than one, not whole.
        if (whole(total) || total.numerator < total.denominator)
            continue;
        // The minus is stored on the second whole part and the fraction stays positive: 3 1/2 - 1
        // 1/4 becomes {3, 1, 2, -1, 1, 4}. The whole part is at least 1, so the sign can never get
        // lost on a zero.
        std::vector<Int> given{first_whole,       first.numerator,
                               first.denominator, take_away ? -second_whole : second_whole,
                               second.numerator,  second.denominator};
        std::string a = mixed(first_whole, first.numerator, first.denominator);
        std::string b = mixed(second_whole, second.numerator, second.denominator);
        std::string question;
        if (!word) {
            question = calculate(rng, a + (take_away ? " - " : " + ") + b);
        } else {
            // The amounts are above 1, so the unit is always the plural here and fraction_of is
            // not used. The story is chosen first, as its unit is written into both steps, and a
            // walk is allowed for sums only.
            Story story = pick_story(rng, !take_away);
            std::string plural(unit_of(story).plural);
            question = change_story(story, name, {{false, a + " " + plural}, {take_away, b + " " + plural}});
        }
        return finish(question, text::mixed_number(total.numerator, total.denominator), AnswerForm::MixedNumber, given);
    }
}

// ---------------------------------------------------------------------------------------------
// Fractions: a review of adding, subtracting, multiplying and dividing them.
// given, level 1: {numerator, denominator} of each fraction, the second numerator signed by the
// operation. Level 2: {a, b, c, d} whose answer is (a × c)/(b × d): for a/b × c/d the two
// fractions, for a division a/b ÷ d/c the divisor is stored upside down, as it is multiplied.
// Level 3, a/b ± c/d × e/f: {a, b, ±c, d, e, f}.
GeneratedQuestion fractions_review(int level, QuestionStyle style, Rng& rng)
{
    const bool word = is_word(style);
    // The fractions a and b are drawn afresh on each pass, for every level, and each level either
    // returns from the loop or starts it again.
    for (;;) {
        std::string name = text::name(rng);
        Part a = proper(rng, 2, 12);
        Part b = proper(rng, 2, 12);
        if (level == 1) {
            // A difference stays positive: the stories take away from what is there.
            bool take_away = text::chance(rng, 0.5);
            // The sign is put on b before the sum, so sum, expression and fraction_story all see
            // the same signed term. Where a sentence writes b itself, the sign has to be turned
            // back.
            if (take_away)
                b.numerator = -b.numerator;
            // Two terms have no partial result besides the first, which is positive, so testing
            // the end result is enough here. A sum above 1 is allowed.
            Part total = sum({a, b});
            if (total.numerator <= 0 || whole(total))
                continue;
            std::string question;
            if (!word) {
                question = calculate(rng, expression({a, b}));
            } else if (text::chance(rng, 0.4)) {
                // b.numerator is negative in the first sentence and is negated again, so the text
                // shows the size that is drunk; the second sentence is reached only for sums and
                // can use it directly.
                question = take_away
                    ? name + " has " + over(a.numerator, a.denominator) + " of a litre of juice and drinks "
                        + over(-b.numerator, b.denominator) + " of a litre. How many litres of juice are left?"
                    : name + " walks " + over(a.numerator, a.denominator) + " of a kilometre to school and then "
                        + over(b.numerator, b.denominator)
                        + " of a kilometre to the library. How many kilometres is that in total?";
            } else {
                question = fraction_story(rng, {a, b});
            }
            return finish(question, text::fraction(total.numerator, total.denominator), AnswerForm::Fraction,
                          {a.numerator, a.denominator, b.numerator, b.denominator});
        }
        if (level == 2) {
            bool divide = text::chance(rng, 0.5);
            // Both texts are made from a and b as drawn. The reciprocal below is used for the
            // answer and the given numbers only, so a division still shows its real divisor.
            std::string first = over(a.numerator, a.denominator);
            std::string second = over(b.numerator, b.denominator);
            // Dividing by the proper fraction b multiplies by its reciprocal, which is what is stored.
            Part multiplier = divide ? Part{b.denominator, b.numerator} : b;
            // For 2/3 ÷ 4/5 the multiplier is 5/4, so top is 10, bottom is 12 and the given
            // numbers are {2, 3, 5, 4}. The same two lines then serve multiplication and division,
            // and no flag for the operation is stored.
            Int top = a.numerator * multiplier.numerator;
            Int bottom = a.denominator * multiplier.denominator;
            if (top % bottom == 0)
                continue;
            std::string question;
            if (!word) {
                question = calculate(rng, first + (divide ? " ÷ " : " × ") + second);
            } else if (!divide) {
                question = "A ribbon is " + first + " of a metre long. " + name + " uses " + second
                    + " of the ribbon. How many metres of ribbon does " + name + " use?";
            } else {
                question = text::chance(rng, 0.5) ? name + " walks " + first + " of a kilometre in " + second
                        + " of an hour. At that speed, how many kilometres does " + name + " walk in one hour?"
                                                  : "A jar is " + second + " full when it holds " + first
                        + " of a kilogram of sweets. How many kilograms of sweets fill the whole jar?";
            }
            return finish(question, text::fraction(top, bottom), AnswerForm::Fraction,
                          {a.numerator, a.denominator, multiplier.numerator, multiplier.denominator});
        }
        Part c = proper(rng, 2, 12);
        bool take_away = text::chance(rng, 0.5);
        // The product is formed before a is added, as the order of operations asks. 1/2 + 2/3 ×
        // 3/4 becomes 1/2 + 6/12, which is 1 and so drawn again. Leaving the product unreduced
        // does no harm, since sum reduces its totals.
        Part product{b.numerator * c.numerator, b.denominator * c.denominator};
        if (take_away)
            product.numerator = -product.numerator;
        Part total = sum({a, product});
        if (total.numerator <= 0 || whole(total))
            continue;
        std::string question;
        std::string first = over(a.numerator, a.denominator);
        std::string share = over(b.numerator, b.denominator);
        std::string size = over(c.numerator, c.denominator);
        if (!word) {
            question = calculate(rng, first + (take_away ? " - " : " + ") + share + " × " + size);
        } else if (take_away) {
            // Each story states a plain amount and then a share of a second, sized thing, so that
            // the multiplication belongs to the second amount alone. The share b is written by
            // itself and the size c after it, in the order of the calculation.
            question = name + " has " + first + " of a litre of paint and uses " + share + " of a tin that holds "
                + size + " of a litre. How many litres of paint does " + name + " have left?";
        } else if (text::chance(rng, 0.5)) {
            question = name + " has " + first + " of a kilogram of flour, then adds " + share + " of a bag that holds "
                + size + " of a kilogram. How many kilograms of flour does " + name + " have now?";
        } else {
            question = name + " walks " + first + " of a kilometre, then " + share + " of a trail that is " + size
                + " of a kilometre long. How many kilometres does " + name + " walk in total?";
        }
        // Three fractions are on show at this level, which is enough to use up every example of
        // the form sentence.
        if (holds_every_example(question))
            continue;
        // The operation is stored as the sign of the fourth-last number, b's numerator, though b
        // itself was never made negative: only product carries the minus in the calculation. For
        // 3/4 - 1/2 × 2/3 the list is {3, 4, -1, 2, 2, 3}.
        return finish(question, text::fraction(total.numerator, total.denominator), AnswerForm::Fraction,
                      {a.numerator, a.denominator, take_away ? -b.numerator : b.numerator, b.denominator, c.numerator,
                       c.denominator});
    }
}

// ---------------------------------------------------------------------------------------------
// Fractions, decimals and percentages.
constexpr std::array kItems{"bike",  "coat",   "tablet", "tent",    "guitar",   "lamp",
                            "watch", "jacket", "camera", "scooter", "umbrella", "armchair"};

// A percentage held in tenths, written as it is read: 45%, 12.5%.
std::string percent(Int tenths) { return (tenths % 10 == 0 ? n(tenths / 10) : text::decimal(tenths, 1)) + "%"; }

// A percentage answer names its own form: with the sign, and rounded where the level rounds.
GeneratedQuestion percent_answer(std::string question, Int tenths, std::vector<Int> given, bool rounded)
{
    // "To 1 decimal place" keeps its place even when it is a zero: 19.0%.
    std::string answer = rounded ? text::decimal(tenths, 1) + "%" : percent(tenths);
    // Stated goes with the two sentences below, which name the form themselves. They are appended
    // after finish has returned, and before that the question is searched for the examples, so the
    // order matters.
    GeneratedQuestion q = finish(std::move(question), answer, AnswerForm::Stated, std::move(given));
    std::array<std::string_view, 3> examples = rounded ? std::array<std::string_view, 3>{"45.2%", "12.3%", "67.8%"}
                                                       : std::array<std::string_view, 3>{"64%", "38%", "91%"};
    // Takes the first example that is neither the answer nor already in the question, so the hint
    // cannot give the answer away: with an answer of 64% the hint shows 38%. The last one is the
    // starting value and remains if no candidate passes.
    std::string_view example = examples.back();
    for (auto candidate : examples) {
        if (candidate != q.answer && q.question.find(candidate) == std::string::npos) {
            example = candidate;
            break;
        }
    }
    q.question += rounded ? " Write your answer as a percentage to 1 decimal place, with the % sign, like "
                          : " Write your answer as a percentage with the % sign, like ";
    q.question += std::string(example) + ".";
    return q;
}

// Places after the point that n/d needs exactly, or 0 if it never ends.
int exact_places(Int numerator, Int denominator)
{
    // Multiplies by 10 until the denominator divides the number. For 3/8 it goes 3, 30, 300, 3000,
    // and 3000 / 8 is 375 with nothing left, so the result is 3. At most 6 places are tried, and 0
    // stands for a whole value as well as for none found; the caller here uses denominators that
    // divide 1000 and fractions in lowest terms, so it gets 1, 2 or 3.
    Int scaled = numerator;
    for (int places = 0; places <= 6; ++places, scaled *= 10) {
        if (scaled % denominator == 0)
            return places;
    }
    return 0;
}

// n/d rounded half up to the places (n, d positive).
Int rounded_to(Int numerator, Int denominator, int places)
{
    // Shifting first makes the result a count of the last place and not the number itself: 2/3 to
    // 2 places is 67, to be written by text::decimal as 0.67.
    for (int i = 0; i < places; ++i)
        numerator *= 10;
    // Adds half a denominator before the division, with everything doubled to stay in integers:
    // for 2/3 to 2 places, (2 × 200 + 3) / 6 = 67. Integer division drops the remainder towards
    // zero, which rounds correctly for positive numbers only.
    return (2 * numerator + denominator) / (2 * denominator);
}

// "n out of d" stories, asking for a percentage or a decimal.
std::string out_of_story(Rng& rng, Int part, Int total, bool as_percentage)
{
    std::string name = text::name(rng);
    // Part and total are counts of whole people or things, and the verbs are plural, so callers
    // pass a part of at least 2 that is below the total. The story draws its own name and does not
    // use one the caller may hold.
    switch (pick(rng, 0, 2)) {
    case 0:
        return name + " got " + n(part) + " out of " + n(total) + " questions right in a test. "
            + (as_percentage ? "What percentage of the questions did " + name + " get right?"
                             : "Write the fraction of the questions that " + name + " got right as a decimal.");
    case 1:
        return name + " asks " + n(total) + " people which pet they like best, and " + n(part) + " say cats. "
            + (as_percentage ? std::string("What percentage of the people like cats best?")
                             : std::string("Write the fraction of the people who like cats best as a decimal."));
    default: {
        auto noun = text::thing(rng);
        std::string colour = pick_from(rng, kColours);
        std::string things(noun.plural);
        return name + " has a bag of " + n(total) + " " + things + ", and " + n(part) + " are " + colour + ". "
            + (as_percentage ? "What percentage of the " + things + " are " + colour + "?"
                             : "Write the fraction of the " + things + " that are " + colour + " as a decimal.");
    }
    }
}

// given, level 1: a percentage to write as a decimal, {the percentage, or its digits when it has
// tenths} (the answer has 2 places, or 3 for tenths); a decimal with 2 places to write as a
// percentage, {its digits}; or a fraction over 10 or 100 to write as a decimal or a percentage,
// {numerator, denominator}. Level 2: a fraction whose decimal ends, {numerator, denominator}, as
// an exact decimal or percentage; or a whole percentage to write as a fraction, {the percentage}.
// Level 3: a fraction whose decimal never ends, {numerator, denominator}, as a decimal rounded to
// the stated places or a percentage to 1 place; or a decimal with 3 places to write as a
// fraction, {its digits}.
GeneratedQuestion fractions_decimals_percentages(int level, QuestionStyle style, Rng& rng)
{
    const bool word = is_word(style);
    std::string name = text::name(rng);
    // The target is passed with its article, such as "a decimal", so one set of sentences serves
    // every conversion. Each call makes a draw of its own through the captured rng. All four
    // returns have to be std::string, since the return type is deduced from them.
    auto convert = [&](const std::string& what, std::string_view into) {
        switch (pick(rng, 0, 3)) {
        case 0:
            return "Write " + what + " as " + std::string(into) + ".";
        case 1:
            return "Convert " + what + " to " + std::string(into) + ".";
        case 2:
            return "Express " + what + " as " + std::string(into) + ".";
        default:
            return "What is " + what + " as " + std::string(into) + "?";
        }
    };
    if (level == 1) {
        switch (pick(rng, 0, 2)) {
        case 0: {
            // value counts tenths of a percent if this is set and whole percents if not. The same
            // digits then need 3 places or 2: 125 is 12.5% and 0.125, while 45 is 45% and 0.45.
            bool tenths = text::chance(rng, 0.4);
            Int value = tenths ? pick(rng, 1, 999) : pick(rng, 1, word ? 99 : 300);
            // A multiple of 10 would be shown as a whole percentage, as 450 reads 45%. Adding 1 to
            // 9 gives it a real tenth and cannot leave the range, because the highest multiple is
            // 990.
            if (tenths && value % 10 == 0)
                value += pick(rng, 1, 9);
            // percent expects tenths, so a whole percentage is multiplied by 10 first.
            std::string shown = percent(tenths ? value : 10 * value);
            std::string question;
            if (!word) {
                question = convert(shown, "a decimal");
            } else {
                switch (pick(rng, 0, 2)) {
                case 0:
                    question
                        = name + "'s phone battery shows " + shown + ". What is " + shown + " written as a decimal?";
                    break;
                case 1:
                    question = "In " + name + "'s survey, " + shown
                        + " of the pupils chose football. Write this percentage as a decimal.";
                    break;
                default:
                    question = name + "'s shop puts " + shown + " of its stock in a sale. What is " + shown
                        + " as a decimal?";
                }
            }
            // Used twice below, for writing the answer and for the argument to finish, so that
            // both speak of the same number of places.
            int places = tenths ? 3 : 2;
            return finish(question, text::decimal(value, places), AnswerForm::Decimal, {value}, places);
        }
        case 1: {
            // A last digit of 0 is redrawn, so the decimal truly has two places: 0.37 can appear,
            // 0.40 cannot. Stories stay below 1, since they tell a part of a puzzle, a tank or a
            // season.
            Int hundredths = 0;
            do
                hundredths = pick(rng, 1, word ? 99 : 499);
            while (hundredths % 10 == 0);
            std::string shown = text::decimal(hundredths, 2);
            std::string question;
            if (!word) {
                question = convert(shown, "a percentage");
            } else {
                switch (pick(rng, 0, 2)) {
                case 0:
                    question = name + " has finished " + shown
                        + " of a jigsaw puzzle. What percentage of the puzzle is finished?";
                    break;
                case 1:
                    question = "The water tank in " + name + "'s garden is " + shown
                        + " full. What percentage of the tank is full?";
                    break;
                default:
                    question = name + "'s team won " + shown
                        + " of its games this season. What percentage of its games did the team win?";
                }
            }
            // Hundredths are whole percents, and percent_answer takes tenths of a percent: 0.37 is
            // 37, passed as 370 and shown as 37%.
            return percent_answer(question, 10 * hundredths, {hundredths}, false);
        }
        default: {
            Int denominator = text::chance(rng, 0.1) ? 10 : 100;
            // A story needs a part of 2 up to one less than the total. A bare exercise may go up
            // to just below 3, as 299/100, and the fraction is shown as drawn, so 30/100 is
            // possible.
            Int numerator = pick(rng, word ? 2 : 1, word ? denominator - 1 : 3 * denominator - 1);
            bool as_percentage = text::chance(rng, 0.5);
            std::string question = word
                ? out_of_story(rng, numerator, denominator, as_percentage)
                : convert(over(numerator, denominator), as_percentage ? "a percentage" : "a decimal");
            // Times 1000 gives tenths of a percent, and the division is exact because 10 and 100
            // both divide 1000: 7/10 gives 700, shown as 70%.
            if (as_percentage)
                return percent_answer(question, numerator * 1000 / denominator, {numerator, denominator}, false);
            // The numerator already is the digit string: 7/10 is 7 with 1 place, and 37/100 is 37
            // with 2.
            int places = denominator == 10 ? 1 : 2;
            return finish(question, text::decimal(numerator, places), AnswerForm::Decimal, {numerator, denominator},
                          places);
        }
        }
    }
    if (level == 2) {
        if (text::chance(rng, 0.2)) {
            // Keeps percentages that simplify over 100 and are not whole numbers: 35 gives 7/20
            // and stays, 37 shares no factor with 100 and is redrawn, and 200 would not be a
            // fraction at all.
            Int value = 0;
            do
                value = pick(rng, 1, word ? 99 : 499);
            while (std::gcd(value, Int{100}) == 1 || value % 100 == 0);
            std::string shown = percent(10 * value);
            std::string question;
            if (!word) {
                question = convert(shown, "a fraction");
            } else {
                switch (pick(rng, 0, 2)) {
                case 0:
                    question = "In " + name + "'s shop, " + shown
                        + " of the shirts are blue. What fraction of the shirts are blue?";
                    break;
                case 1:
                    question
                        = name + " has read " + shown + " of a book. What fraction of the book has " + name + " read?";
                    break;
                default:
                    question = name + "'s field is " + shown + " grass. What fraction of the field is grass?";
                }
            }
            return finish(question, text::fraction(value, 100), AnswerForm::Fraction, {value});
        }
        // Denominators that divide 1000, so that decimals end and percentages have at most one
        // place; every fraction over them about as likely as any other.
        constexpr std::array<Int, 13> kEnding{2, 4, 5, 8, 10, 20, 25, 40, 50, 100, 125, 200, 250};
        // Improper fractions are left to bare exercises, since a story counts part of a total.
        const bool improper = !word && text::chance(rng, 0.5);
        Int denominator = 0;
        Int numerator = 0;
        // Independent draws make each fraction about as likely as the next, and the conditions do
        // the sorting. With improper set, adding the denominator puts the value above 1 and the
        // limit keeps it below 3: over 8 that allows 9/8 up to 23/8. Without it the value stays
        // below 1. Lowest terms with a denominator of at least 2 also rule out whole values.
        do {
            denominator = pick_from(rng, kEnding);
            numerator = pick(rng, 1, 249);
            if (improper)
                numerator += denominator;
        } while (numerator >= (improper ? 3 : 1) * denominator || std::gcd(numerator, denominator) != 1
                 || (word && numerator < 2));  // a story counts at least 2 of the whole: "2 out of 5"
        bool as_percentage = text::chance(rng, 0.5);
        std::string question = word
            ? out_of_story(rng, numerator, denominator, as_percentage)
            : convert(over(numerator, denominator), as_percentage ? "a percentage" : "a decimal");
        // Exact for each denominator in the list: 3/8 gives 3000 / 8 = 375 tenths, shown as 37.5%.
        // That is why the answer is passed as not rounded.
        if (as_percentage)
            return percent_answer(question, numerator * 1000 / denominator, {numerator, denominator}, false);
        // The decimal gets just the places it needs. 3/8 needs 3, so scaled becomes 3000 and the
        // division by 8 gives the digits 375, written 0.375, again without a remainder.
        int places = exact_places(numerator, denominator);
        Int scaled = numerator;
        for (int i = 0; i < places; ++i)
            scaled *= 10;
        return finish(question, text::decimal(scaled / denominator, places), AnswerForm::Decimal,
                      {numerator, denominator}, places);
    }
    if (text::chance(rng, 0.35)) {
        // No final zero means the decimal really has three places, and a factor shared with 1000
        // means the fraction simplifies. 125 passes and gives 1/8; 120 and 123 are both drawn
        // again. Stories stay below 1, bare exercises below 3.
        Int digits = 0;
        do
            digits = pick(rng, 1, word ? 999 : 2999);
        while (digits % 10 == 0 || std::gcd(digits, Int{1000}) == 1);
        std::string shown = text::decimal(digits, 3);
        std::string question;
        if (!word) {
            question = convert(shown, "a fraction");
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "A jug is " + shown + " full. What fraction of the jug is full?";
                break;
            case 1:
                question = name + " has run " + shown + " of a race. What fraction of the race has " + name + " run?";
                break;
            default:
                question
                    = name + " has eaten " + shown + " of a cake. What fraction of the cake has " + name + " eaten?";
            }
        }
        return finish(question, text::fraction(digits, 1000), AnswerForm::Fraction, {digits});
    }
    // Denominators whose decimals never end, so that rounding never meets an exact half.
    constexpr std::array<Int, 20> kNeverEnding{3,  6,  7,  9,  11, 12, 13, 14, 15, 17,
                                               18, 19, 21, 22, 23, 24, 26, 27, 30, 33};
    Int denominator = 0;
    Int numerator = 0;
    // Lowest terms are needed for more than neatness. Each denominator in the list has a prime
    // factor other than 2 and 5, and a coprime numerator cannot cancel it, so the decimal does not
    // end. Without the test 3/6 could come up, which is 0.5. The limits 32 and 65 are what the
    // largest denominator, 33, allows below 1 and below 2.
    do {
        denominator = pick_from(rng, kNeverEnding);
        numerator = pick(rng, 1, word ? 32 : 65);
    } while (numerator >= (word ? 1 : 2) * denominator || std::gcd(numerator, denominator) != 1
             || (word && numerator < 2));
    bool as_percentage = text::chance(rng, 0.5);
    std::string question = word ? out_of_story(rng, numerator, denominator, as_percentage)
                                : convert(over(numerator, denominator), as_percentage ? "a percentage" : "a decimal");
    // Taking 100 times the numerator and rounding to 1 place gives tenths of a percent in one
    // step: 2/3 becomes 200/3, rounded to 667, shown as 66.7%. Rounding the decimal first and then
    // converting could round twice.
    if (as_percentage)
        return percent_answer(question, rounded_to(numerator * 100, denominator, 1), {numerator, denominator}, true);
    // The number of places is drawn once and used for rounding, for writing and for finish, so the
    // three cannot disagree.
    int places = text::chance(rng, 0.6) ? 2 : 3;
    return finish(question, text::decimal(rounded_to(numerator, denominator, places), places), AnswerForm::Decimal,
                  {numerator, denominator}, places);
}

// ---------------------------------------------------------------------------------------------
// Percentage of an amount.
// given: {the percentage (its digits at level 3, which always has tenths), the amount}. Level 1:
// friendly percentages with a whole answer; level 2: any whole percentage, the answer to 2
// places; level 3: a percentage with tenths, the answer rounded to 2 places.
GeneratedQuestion percentage_of_amount(int level, QuestionStyle style, Rng& rng)
{
    const bool word = is_word(style);
    // The percentage is held in tenths at every level, so tenths * amount counts thousandths of
    // the answer. All the tests and both ways of writing the answer below rest on that scale.
    Int tenths = 0;
    Int amount = 0;
    for (;;) {
        if (level == 1) {
            constexpr std::array<Int, 14> kFriendly{1, 5, 10, 15, 20, 25, 30, 40, 50, 60, 70, 75, 80, 90};
            tenths = 10 * pick_from(rng, kFriendly);
            amount = pick(rng, 10, 2000);
            // Whole thousands mean a whole answer: 15% of 40 is 150 × 40 = 6000, or 6, while 15%
            // of 50 is 7500 and is drawn again.
            if (tenths * amount % 1000 == 0)
                break;
        } else if (level == 2) {
            tenths = 10 * pick(rng, 1, 99);
            amount = pick(rng, 11, 999);
            // The opposite of level 1: a whole answer is thrown away. 7% of 250 gives 17500, or
            // 17.50. As tenths ends in 0 here, the product does too, and two places hold the
            // answer exactly.
            if (tenths * amount % 1000 != 0)
                break;
        } else {
            // A story keeps the rate below 50%, a bare exercise may go up to 199.9%. Rates without
            // a real tenth are redrawn by the test below.
            tenths = pick(rng, 11, word ? 499 : 1999);
            amount = pick(rng, 10, 999);
            // No exact half a hundredth, so "rounded to 2 places" has one answer.
            if (tenths % 10 != 0 && tenths * amount % 10 != 5)
                break;
        }
    }
    // Level 3 stores the digits of the rate, 125 for 12.5%; the other levels store the whole
    // percentage, 15 for 15%. The division by 10 is exact there, as tenths was made from a whole
    // percentage.
    const Int stated = level == 3 ? tenths : tenths / 10;
    const std::string rate = percent(tenths);
    std::string question;
    if (!word) {
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "What is " + rate + " of " + n(amount) + "?";
            break;
        case 1:
            question = "Find " + rate + " of " + n(amount) + ".";
            break;
        default:
            question = "Calculate " + rate + " of " + n(amount) + ".";
        }
    } else {
        std::string name = text::name(rng);
        std::string currency = pick_from(rng, kCurrencies);
        std::string item = text::with_article(pick_from(rng, kItems));
        // The item opens its sentences, so its article gets a capital. The cast to unsigned char
        // is needed because std::toupper is undefined for negative char values.
        item[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(item[0])));
        // Level 1 comes out whole, so it can count pupils and things. The other levels give two
        // places, which suit money, so their stories are about pay, tax and interest.
        if (level == 1) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "There are " + n(amount) + " pupils in " + name + "'s school, and " + rate
                    + " of them walk to school. How many pupils walk to school?";
                break;
            case 1: {
                auto noun = text::thing(rng);
                std::string other = text::other_name(rng, name);
                question = name + " has " + text::count(amount, noun) + " and gives " + rate + " of them to " + other
                    + ". How many " + std::string(noun.plural) + " does " + other + " get?";
                break;
            }
            default:
                question = item + " costs " + n(amount) + " " + currency + ". In a sale it has " + rate
                    + " off. How many " + currency + " is the discount?";
            }
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = name + " earns " + n(amount) + " " + currency + " and saves " + rate + " of it. How many "
                    + currency + " does " + name + " save?";
                break;
            case 1:
                question = item + " costs " + n(amount) + " " + currency + " before tax. The tax is " + rate
                    + " of the price. How many " + currency + " is the tax?";
                break;
            default:
                question = "A bank pays " + rate + " interest a year. How much interest, in " + currency + ", does "
                    + name + " earn in one year on " + n(amount) + " " + currency + "?";
            }
        }
    }
    // Thousandths turn into a whole number with nothing left over, which the level 1 test has made
    // certain.
    if (level == 1)
        return finish(question, n(tenths * amount / 1000), AnswerForm::WholeNumber, {stated, amount});
    // Turns thousandths into hundredths, rounding to the nearest: 12.3% of 37 is 123 × 37 = 4551,
    // and (4551 + 5) / 10 = 455, written 4.55. At level 2 the last digit is 0 and the added 5
    // changes nothing.
    return finish(question, text::decimal((tenths * amount + 5) / 10, 2), AnswerForm::Decimal, {stated, amount}, 2);
}

// ---------------------------------------------------------------------------------------------
// Percentage change.
// given, levels 1 and 2: {the amount, the percentage, negative for a decrease}; level 1 comes
// out whole, level 2 to 2 places. Level 3: {the old amount, the new amount}, asking for the
// percentage change (signed in a bare exercise, a size in a story that says rise or fall).
// Level 4: {the amount, the first percentage, the second}, each negative for a decrease, the
// answer rounded to 2 places.
GeneratedQuestion percentage_change(int level, QuestionStyle style, Rng& rng)
{
    const bool word = is_word(style);
    std::string name = text::name(rng);
    std::string currency = pick_from(rng, kCurrencies);
    std::string item = text::with_article(pick_from(rng, kItems));
    // Two copies are kept because the item stands both in the middle of a sentence and at its
    // start.
    std::string capital_item = item;
    capital_item[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(item[0])));
    if (level == 1 || level == 2) {
        Int amount = 0;
        Int change = 0;
        // The direction is drawn before the amounts, since it sets the limit of the percentage at
        // level 1: rises go up to 50%, falls up to 90%.
        bool up = text::chance(rng, 0.5);
        // At level 1 the pair is redrawn until the change is whole, which makes the new amount
        // whole too: 80 and 25% pass, 30 and 25% do not. At level 2 the first draw stands, because
        // a whole amount and a whole percentage need no more than two places.
        do {
            amount = level == 1 ? pick(rng, 20, 2000) : pick(rng, 10, 500);
            change = level == 1 ? 5 * pick(rng, 1, up ? 10 : 18) : pick(rng, 1, 60);
        } while (level == 1 && amount * change % 100 != 0);
        // The sign goes into the given numbers and the calculation. The text shows the bare
        // percentage, as words like "grows" or "falls" already tell the direction.
        const Int rate = up ? change : -change;
        const std::string shown = n(change) + "%";
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 1)) {
            case 0:
                question = (up ? "Increase " : "Decrease ") + n(amount) + " by " + shown + ".";
                break;
            default:
                question
                    = "What is " + n(amount) + " after " + (up ? "an increase" : "a decrease") + " of " + shown + "?";
            }
        } else if (level == 1) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "A town has " + text::grouped(amount) + " people. Over ten years the number "
                    + (up ? "grows" : "falls") + " by " + shown + ". How many people live there now?";
                break;
            case 1:
                question = "A farm has " + n(amount) + " sheep. Over a year the flock " + (up ? "grows" : "shrinks")
                    + " by " + shown + ". How many sheep are on the farm now?";
                break;
            default:
                question = "A school had " + n(amount) + " pupils last year. This year the number has "
                    + (up ? "risen" : "fallen") + " by " + shown + ". How many pupils does the school have now?";
            }
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = capital_item + " costs " + n(amount) + " " + currency + ". "
                    + (up ? "Its price goes up by " + shown + ". What is the new price, in "
                          : "In a sale its price goes down by " + shown + ". What is the sale price, in ")
                    + currency + "?";
                break;
            case 1:
                question = name + " earns " + n(amount) + " " + currency + " a week"
                    + (up ? " and gets a pay rise of " : ", but after working fewer hours the pay falls by ") + shown
                    + ". How many " + currency + " does " + name + " earn a week now?";
                break;
            default:
                question = "The rent for a flat is " + n(amount) + " " + currency + " a month. It "
                    + (up ? "rises" : "falls") + " by " + shown + ". What is the new rent, in " + currency + "?";
            }
        }
        // Amount times percent is a count of hundredths: 250 up by 15% is 250 × 115 = 28750,
        // written 287.50. At level 1 this is a multiple of 100, so 80 down by 25% gives 6000 and
        // exactly 60.
        Int hundredths = amount * (100 + rate);
        if (level == 1)
            return finish(question, n(hundredths / 100), AnswerForm::WholeNumber, {amount, rate});
        return finish(question, text::decimal(hundredths, 2), AnswerForm::Decimal, {amount, rate}, 2);
    }
    if (level == 3) {
        // Works from the answer: the percentage is drawn and the new amount follows from it, so
        // the asked percentage is whole. Pairs with a new amount that is not whole are redrawn. A
        // start of 100 is left out, because from 100 to 115 the answer could be read off.
        Int before = 0;
        Int rate = 0;
        do {
            before = pick(rng, 20, 800);
            rate = text::chance(rng, 0.5) ? pick(rng, 1, 95) : -pick(rng, 1, 95);
        } while (before == 100 || before * (100 + rate) % 100 != 0);
        // Exact after the loop: 80 at -25% is 80 × 75 / 100 = 60. The rate is never 0 and never
        // below -95, so the new amount differs from the old one and stays positive.
        Int after = before * (100 + rate) / 100;
        if (!word) {
            std::string question = text::chance(rng, 0.5)
                ? "Find the percentage change from " + n(before) + " to " + n(after) + "."
                : "A value changes from " + n(before) + " to " + n(after) + ". What is the percentage change?";
            // A bare exercise does not say which way the value went, so the sign is part of the
            // answer: from 80 to 60 it is -25. The stories further down name the direction and ask
            // for the size alone.
            return finish(question, n(rate), AnswerForm::SignedWholeNumber, {before, after});
        }
        const bool up = rate > 0;
        std::string question;
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "The price of " + item + (up ? " rose" : " fell") + " from " + n(before) + " " + currency
                + " to " + n(after) + " " + currency + ". By what percentage did the price " + (up ? "rise?" : "fall?");
            break;
        case 1:
            question = "The number of visitors to a museum went " + std::string(up ? "up" : "down") + " from "
                + n(before) + " on Monday to " + n(after) + " on Tuesday. By what percentage did it go "
                + (up ? "up?" : "down?");
            break;
        default:
            question = name + "'s class raised " + n(before) + " " + currency + " for charity last year and " + n(after)
                + " " + currency + " this year. By what percentage did the amount " + (up ? "rise?" : "fall?");
        }
        return finish(question, n(up ? rate : -rate), AnswerForm::WholeNumber, {before, after});
    }
    for (;;) {
        Int amount = pick(rng, 50, 2000);
        // Bare exercises use 0, which leaves both directions free, just as in the story about
        // prices.
        int story = word ? static_cast<int>(pick(rng, 0, 2)) : 0;
        Int first = pick(rng, 1, 40);
        Int second = pick(rng, 1, 40);
        // The car loses value both times and the savings grow both times; prices go either way.
        bool first_up = story == 2 || (story == 0 && text::chance(rng, 0.5));
        bool second_up = story == 2 || (story == 0 && text::chance(rng, 0.5));
        // Both factors are percents, so the product counts ten-thousandths. 200 up by 10% and then
        // down by 5% is 200 × 110 × 95 = 2090000, or 209. The second change acts on the changed
        // amount, which is why the two percentages must not be added: up by 5% would give 210.
        Int ten_thousandths = amount * (100 + (first_up ? first : -first)) * (100 + (second_up ? second : -second));
        // The last two digits are what falls away when rounding to hundredths. Exactly 50 would be
        // half of one, where rounding rules differ, so such amounts are drawn again.
        if (ten_thousandths % 100 == 50)
            continue;
        // Gives the verb in lower case for the second half of the bare sentence; the first half
        // has its own, capitalised.
        auto verb = [](bool up) { return up ? std::string("increase") : std::string("decrease"); };
        std::string question;
        if (!word) {
            question = (first_up ? "Increase " : "Decrease ") + n(amount) + " by " + n(first) + "%, then "
                + verb(second_up) + " the result by " + n(second) + "%.";
        } else if (story == 0) {
            question = capital_item + " costs " + n(amount) + " " + currency + ". Its price goes "
                + (first_up ? "up" : "down") + " by " + n(first) + "%, and later the new price goes "
                + (second_up ? "up" : "down") + " by " + n(second) + "%. What is the final price, in " + currency + "?";
        } else if (story == 1) {
            question = name + " buys a car for " + n(amount) + " " + currency + ". It loses " + n(first)
                + "% of its value in the first year, and then " + n(second)
                + "% of what it is worth in the second year. What is the car worth after two years, in " + currency
                + "?";
        } else {
            question = name + " puts " + n(amount) + " " + currency + " in a savings account. It earns " + n(first)
                + "% interest in the first year, and " + n(second)
                + "% interest on the new total in the second year. How much is in the account after two years, in "
                + currency + "?";
        }
        // Adding 50 before dividing by 100 rounds to the nearest hundredth: 2090050 / 100 = 20900,
        // written 209.00. Both percentages are stored with their signs, in the order they are
        // applied.
        return finish(question, text::decimal((ten_thousandths + 50) / 100, 2), AnswerForm::Decimal,
                      {amount, first_up ? first : -first, second_up ? second : -second}, 2);
    }
}

// ---------------------------------------------------------------------------------------------
// Reverse percentages.
// given, level 1: {the percentage, the part it makes}, asking for the whole. Level 2: {the amount
// after the change, the percentage, negative for a decrease}, asking for the amount before, a
// whole number. Level 3: the same with the amount after in cents (its digits as shown) and the
// answer in money to 2 places.
GeneratedQuestion reverse_percentages(int level, QuestionStyle style, Rng& rng)
{
    const bool word = is_word(style);
    std::string name = text::name(rng);
    std::string currency = pick_from(rng, kCurrencies);
    if (level == 1) {
        constexpr std::array<Int, 13> kFriendly{5, 10, 15, 20, 25, 30, 40, 50, 60, 70, 75, 80, 90};
        // The whole is drawn first and the part follows from it, so the answer is known and whole.
        // The pair is redrawn until the part is whole as well: 15% of 40 is 6, and the question
        // gives 15% and 6.
        Int rate = 0;
        Int whole_amount = 0;
        do {
            rate = pick_from(rng, kFriendly);
            whole_amount = pick(rng, 20, 2000);
        } while (rate * whole_amount % 100 != 0);
        Int part = rate * whole_amount / 100;
        std::string shown = n(rate) + "%";
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "If " + shown + " of a number is " + n(part) + ", what is the number?";
                break;
            case 1:
                question = "Find the number of which " + shown + " is " + n(part) + ".";
                break;
            default:
                question = "When you take " + shown + " of a number, you get " + n(part) + ". What is the number?";
            }
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = name + " has spent " + n(part) + " " + currency + ", which is " + shown + " of " + name
                    + "'s savings. How many " + currency + " had " + name + " saved?";
                break;
            case 1:
                question = "In a school, " + n(part) + " pupils walk to school. That is " + shown
                    + " of all the pupils. How many pupils are in the school?";
                break;
            default:
                question = name + " has read " + n(part) + " pages, which is " + shown
                    + " of a book. How many pages does the book have?";
            }
        }
        // Stored in the order percentage, part. The whole is 100 × part / rate: 600 / 15 = 40.
        return finish(question, n(whole_amount), AnswerForm::WholeNumber, {rate, part});
    }
    // Holds whole units at level 2 and cents at level 3, where 500 to 29999 means 5.00 to 299.99.
    // The arithmetic is the same for both; only the writing differs.
    Int before = 0;
    Int rate = 0;
    bool up = text::chance(rng, 0.5);
    // rate is drawn anew on each pass, so turning its sign cannot pile up. The amount after the
    // change must be whole in its unit, or the shown number would be rounded and the way back
    // inexact. Level 3 also asks for cents that are not 00, so the answer needs its two places.
    do {
        before = level == 2 ? pick(rng, 20, 2000) : pick(rng, 500, 29999);
        rate = level == 2 ? 5 * pick(rng, 1, 12) : pick(rng, 1, 60);
        if (!up)
            rate = -rate;
    } while (before * (100 + rate) % 100 != 0 || (level == 3 && before % 100 == 0));
    // For 1250 cents and a rise of 20%, 1250 × 120 / 100 = 1500: the question shows 15.00 and the
    // answer is 12.50. The loop has ensured that nothing is left over.
    Int after = before * (100 + rate) / 100;
    std::string shown = n(up ? rate : -rate) + "%";
    // From here on the sentences use this text and need not know the level, so they must not write
    // after on their own.
    std::string amount = level == 2 ? n(after) : text::decimal(after, 2);
    std::string question;
    if (!word) {
        if (text::chance(rng, 0.5)) {
            question = "After " + std::string(up ? "an increase" : "a decrease") + " of " + shown + ", an amount is "
                + amount + ". What was the amount before the " + (up ? "increase?" : "decrease?");
        } else {
            question = "A number is " + std::string(up ? "increased" : "decreased") + " by " + shown + " to give "
                + amount + ". What was the number?";
        }
    } else if (up) {
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "After a pay rise of " + shown + ", " + name + " earns " + amount + " " + currency
                + " a week. How much did " + name + " earn a week before the rise, in " + currency + "?";
            break;
        case 1:
            question = "The price of a concert ticket goes up by " + shown + " to " + amount + " " + currency
                + ". What was the price before the rise, in " + currency + "?";
            break;
        default:
            question = "A bill comes to " + amount + " " + currency + " after a charge of " + shown
                + " is added. What was the bill before the charge, in " + currency + "?";
        }
    } else {
        // Drawn in this branch alone, as the stories about a rise speak of pay, a ticket or a
        // bill. The item stands inside the sentence and needs no capital.
        std::string item = text::with_article(pick_from(rng, kItems));
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "In a sale, every price is cut by " + shown + ". " + name + " buys " + item + " for " + amount
                + " " + currency + ". What was its price before the sale, in " + currency + "?";
            break;
        case 1:
            question = name + " sells " + item + " for " + amount + " " + currency + ", which is " + shown
                + " less than " + name + " paid for it. How much did " + name + " pay, in " + currency + "?";
            break;
        default:
            question = "After a discount of " + shown + ", a meal costs " + amount + " " + currency
                + ". What did the meal cost before the discount, in " + currency + "?";
        }
    }
    if (level == 2)
        return finish(question, n(before), AnswerForm::WholeNumber, {after, rate});
    return finish(question, text::decimal(before, 2), AnswerForm::Decimal, {after, rate}, 2);
}

// Percentages: a review. Level 1 finds a percentage of an amount, level 2 increases or decreases
// an amount to 2 places, level 3 finds the amount before a change; given as in those topics
// (percentage of an amount at its level 1, percentage change at its level 2, reverse percentages
// at its level 2).
GeneratedQuestion percentages_review(int level, QuestionStyle style, Rng& rng)
{
    // Hands over to the generators of the three topics, with fixed levels of theirs in place of
    // this topic's own. A change to one of those levels therefore changes the review as well,
    // including the layout of its given numbers.
    switch (level) {
    case 1:
        return percentage_of_amount(1, style, rng);
    case 2:
        return percentage_change(2, style, rng);
    default:
        return reverse_percentages(2, style, rng);
    }
}

// ---------------------------------------------------------------------------------------------
// Ratios.
// given, level 1: the ratio to simplify, {a, b} or {a, b, c}. Level 2: {the amount shared, the
// ratio's number for the share asked for, the other number}. Level 3: {the ratio's number for the
// quantity known, the number for the quantity asked for, the quantity known}. Level 4: {the
// ratio's number for the share asked for, the other number, the difference between the shares}.
GeneratedQuestion ratios(int level, QuestionStyle style, Rng& rng)
{
    const bool word = is_word(style);
    std::string name = text::name(rng);
    std::string other = text::other_name(rng, name);
    std::string currency = pick_from(rng, kCurrencies);
    if (level == 1) {
        std::vector<Int> parts;
        // Draws the ratio in its simplest form, which will be the answer. Starting the divisor at
        // 0 works because the gcd of 0 and a number is that number. For three numbers only a
        // factor common to all of them counts, so 6:4:9 passes although 6 and 4 share a 2. With
        // two numbers the second test removes 1:1.
        for (;;) {
            parts = text::chance(rng, 0.3) ? std::vector<Int>{pick(rng, 1, 9), pick(rng, 1, 9), pick(rng, 1, 9)}
                                           : std::vector<Int>{pick(rng, 1, 15), pick(rng, 1, 15)};
            Int divisor = 0;
            for (Int part : parts)
                divisor = std::gcd(divisor, part);
            if (divisor == 1 && parts[0] != parts[1])
                break;
        }
        // At least 2, so there is always something to simplify. As the parts have no common
        // factor, the scale is the full common divisor of the shown numbers.
        Int scale = parts.size() == 2 ? pick(rng, 2, 15) : pick(rng, 2, 10);
        std::string simplest;
        std::string shown;
        std::vector<Int> given;
        for (Int part : parts) {
            // An empty given marks the first pass, which gets no colon. That is why push_back has
            // to stay the last step of the loop. With 2:3 and a scale of 4, simplest ends as
            // "2:3", shown as "8:12" and given as {8, 12}.
            if (!given.empty()) {
                simplest += ':';
                shown += ':';
            }
            simplest += n(part);
            shown += n(part * scale);
            given.push_back(part * scale);
        }
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "Simplify the ratio " + shown + ".";
                break;
            case 1:
                question = "Write " + shown + " in its simplest form.";
                break;
            default:
                question = "Write the ratio " + shown + " as simply as possible.";
            }
        } else if (parts.size() == 3) {
            // The question names the order of the colours, because the answer depends on it: a
            // ratio turned round is a different one.
            question = name + " has a bag of " + n(given[0]) + " red, " + n(given[1]) + " green and " + n(given[2])
                + " yellow sweets. Write the ratio of red to green to yellow sweets.";
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "In a club there are " + n(given[0]) + " boys and " + n(given[1])
                    + " girls. Write the ratio of boys to girls.";
                break;
            case 1:
                question = name + " has " + n(given[0]) + " red beads and " + n(given[1])
                    + " blue beads. Write the ratio of red beads to blue beads.";
                break;
            default:
                question = "A recipe uses " + n(given[0]) + " grams of flour and " + n(given[1])
                    + " grams of sugar. Write the ratio of flour to sugar.";
            }
        }
        return finish(question, simplest, AnswerForm::Ratio, given);
    }
    Int first = 0;
    Int second = 0;
    // A ratio in simplest form with two different numbers. They must differ because some questions
    // ask for the larger or smaller share, and level 4 works with a difference that must not be 0.
    do {
        first = pick(rng, 1, 9);
        second = pick(rng, 1, 9);
    } while (first == second || std::gcd(first, second) != 1);
    const std::string ratio = n(first) + ":" + n(second);
    // The ratio is shown in a fixed order, and this decides which side is asked for. asked and
    // known_part are the same two numbers seen from the question's side, and the given numbers use
    // them and not first and second.
    const bool ask_first = text::chance(rng, 0.5);
    const Int asked = ask_first ? first : second;
    const Int known_part = ask_first ? second : first;
    if (level == 2) {
        // A multiple of the total number of parts makes every share whole. For 3:5 the amount is 8
        // times 2 to 40.
        Int amount = (first + second) * pick(rng, 2, 40);
        std::string question;
        if (!word) {
            if (text::chance(rng, 0.5)) {
                question = "Share " + n(amount) + " in the ratio " + ratio + ". How large is the "
                    + (ask_first ? "first" : "second") + " part?";
            } else {
                question = "Divide " + n(amount) + " in the ratio " + ratio + ". What is the "
                    + (asked > known_part ? "larger" : "smaller") + " part?";
            }
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = name + " and " + other + " share " + n(amount) + " " + currency + " in the ratio " + ratio
                    + ". How many " + currency + " does " + (ask_first ? name : other) + " get?";
                break;
            case 1:
                question = "A bag of " + n(amount) + " sweets is split between " + name + " and " + other
                    + " in the ratio " + ratio + ". How many sweets does " + (ask_first ? name : other) + " get?";
                break;
            default:
                question = "A drink is made by mixing orange squash and water in the ratio " + ratio + ". How many "
                    + "millilitres of " + (ask_first ? "squash" : "water") + " are in " + n(amount)
                    + " millilitres of the drink?";
            }
        }
        // One part first, then the share: 40 in the ratio 3:5 is 40 / 8 = 5 a part, so the side
        // with 3 gets 15. Dividing first is exact because amount is a multiple of the sum.
        return finish(question, n(amount / (first + second) * asked), AnswerForm::WholeNumber,
                      {amount, asked, known_part});
    }
    if (level == 3) {
        // One quantity is known; the other follows from the ratio.
        Int known = known_part * pick(rng, 2, 40);
        // known was made a multiple of its ratio number, so the division gives the size of one
        // part exactly. For 3:5 with 20 known on the side of the 5, one part is 4 and the other
        // side is 12; the given numbers are {5, 3, 20}.
        Int answer = known / known_part * asked;
        std::string question;
        if (!word) {
            // If the first number is asked for, the known one is the second, so each sentence uses
            // ask_first both ways round: once for what it states and once for what it asks.
            question = text::chance(rng, 0.5)
                ? "Two numbers are in the ratio " + ratio + ". The " + (ask_first ? "second" : "first") + " number is "
                    + n(known) + ". What is the " + (ask_first ? "first" : "second") + " number?"
                : "The ratio a:b is " + ratio + ". If " + (ask_first ? "b = " : "a = ") + n(known) + ", what is "
                    + (ask_first ? "a?" : "b?");
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "The ratio of boys to girls in a choir is " + ratio + ". There are " + n(known)
                    + (ask_first ? " girls. How many boys are there?" : " boys. How many girls are there?");
                break;
            case 1:
                question = "A recipe uses flour and butter in the ratio " + ratio + " by weight. " + name + " uses "
                    + n(known)
                    + (ask_first ? " grams of butter. How many grams of flour does " + name + " need?"
                                 : " grams of flour. How many grams of butter does " + name + " need?");
                break;
            default:
                question = "Blue and yellow paint are mixed in the ratio " + ratio + " to make green. " + name
                    + " uses " + n(known) + " litres of " + (ask_first ? "yellow" : "blue")
                    + " paint. How many litres of " + (ask_first ? "blue" : "yellow") + " paint does " + name
                    + " need?";
            }
        }
        return finish(question, n(answer), AnswerForm::WholeNumber, {known_part, asked, known});
    }
    Int unit = pick(rng, 2, 40);
    // Only the difference is told, and it stands for as many parts as the two ratio numbers are
    // apart. For 3:5 and a unit of 4 it is 2 × 4 = 8, and the shares are 12 and 20. The size is
    // taken because either number may be the larger.
    Int difference = std::llabs(first - second) * unit;
    const bool asked_larger = asked > known_part;
    std::string question;
    if (!word) {
        question = text::chance(rng, 0.5) ? "Two numbers are in the ratio " + ratio + ". Their difference is "
                + n(difference) + ". What is the " + (asked_larger ? "larger" : "smaller") + " number?"
                                          : "The difference between two numbers in the ratio " + ratio + " is "
                + n(difference) + ". Find the " + (asked_larger ? "larger" : "smaller") + " number.";
    } else {
        // name belongs to the first number of the ratio and other to the second, so the one who
        // gets more depends on which number is larger. These are references to the two strings and
        // copy nothing.
        const std::string& more = first > second ? name : other;
        const std::string& fewer = first > second ? other : name;
        switch (pick(rng, 0, 2)) {
        case 0:
            question = name + " and " + other + " share some money in the ratio " + ratio + ". " + more + " gets "
                + n(difference) + " " + currency + " more than " + fewer + ". How many " + currency + " does "
                + (ask_first ? name : other) + " get?";
            break;
        case 1:
            question = "In a club, the ratio of boys to girls is " + ratio + ". There are " + n(difference) + " more "
                + (first > second ? "boys than girls" : "girls than boys") + ". How many "
                + (ask_first ? "boys" : "girls") + " are in the club?";
            break;
        default:
            question = "A drink is mixed from juice and water in the ratio " + ratio + ". It has " + n(difference)
                + " millilitres more " + (first > second ? "juice than water" : "water than juice") + ". How many "
                + "millilitres of " + (ask_first ? "juice" : "water") + " does it have?";
        }
    }
    // From the given numbers the answer is asked * difference / |asked - known_part|: for {3, 5,
    // 8} that is 3 × 8 / 2 = 12.
    return finish(question, n(asked * unit), AnswerForm::WholeNumber, {asked, known_part, difference});
}

// ---------------------------------------------------------------------------------------------
// Proportion.
// given: {the first x, the first y (in cents at level 3, its digits as shown), the second x},
// asking for the second y. Levels 1 to 3 are direct proportion: a whole rate for one, a rate that
// is not whole but a whole answer, money to 2 places; level 4 is inverse proportion.
GeneratedQuestion proportion(int level, QuestionStyle style, Rng& rng)
{
    const bool word = is_word(style);
    std::string name = text::name(rng);
    Int x1 = 0;
    Int y1 = 0;
    Int x2 = 0;
    Int y2 = 0;
    // The two x values are drawn for every level at the top of the loop, so each continue changes
    // them as well. Equal values are dropped, since the second y would then be the first.
    for (;;) {
        x1 = pick(rng, 2, 15);
        x2 = pick(rng, 2, 30);
        if (x1 == x2)
            continue;
        if (level == 1) {
            // y1 is a multiple of x1, so the value for one is whole: 4 rides for 12 tokens make 3
            // each, and 7 rides cost 21.
            y1 = x1 * pick(rng, 2, 25);
            y2 = y1 / x1 * x2;
            break;
        }
        if (level == 2) {
            // y1 * x2 can be divided by x1 exactly when y1 is a multiple of this step. For x1 = 6
            // and x2 = 4 the step is 3; y1 = 9 gives 9 × 4 / 6 = 6, while one is worth 1.5.
            Int step = x1 / std::gcd(x1, x2);
            y1 = step * pick(rng, 1, 60);
            // A rate that is whole belongs to level 1. If x1 and x2 share no factor, the step is
            // x1 itself and each y1 fails this test; the loop still gets on, because the next pass
            // draws new x values.
            if (y1 % x1 == 0 || y1 < 2)
                continue;
            // Multiplies before dividing, unlike levels 1 and 3, because y1 / x1 is not whole here
            // and would be cut off.
            y2 = y1 * x2 / x1;
            break;
        }
        if (level == 3) {
            // In cents, with 0.25 to 9.99 for one. The price for one is a whole number of cents,
            // so the second price is exact and needs no rounding: 3 pens at 1.20 are 360, and 5
            // cost 600, shown as 6.00.
            y1 = x1 * pick(rng, 25, 999);
            y2 = y1 / x1 * x2;
            break;
        }
        y1 = pick(rng, 2, 60);
        // In inverse proportion the product x × y stays the same. 6 workers for 10 days are 60
        // days of work, which 4 workers do in 15. The second y must be whole and at least 2, or
        // everything is drawn again.
        if (x1 * y1 % x2 != 0 || x1 * y1 / x2 < 2)
            continue;
        y2 = x1 * y1 / x2;
        break;
    }
    // Prices are written from cents with two places, and all other values as whole numbers. The
    // sentences below use this text, so they work without knowing the unit.
    const std::string shown_y1 = level == 3 ? text::decimal(y1, 2) : n(y1);
    const std::string answer = level == 3 ? text::decimal(y2, 2) : n(y2);
    std::string question;
    // Bare exercises share their wording across levels, with one word telling direct from inverse
    // proportion. Stories need a set per level, because the situation itself has to show which
    // kind it is.
    if (!word) {
        std::string relation = level == 4 ? "inversely" : "directly";
        if (text::chance(rng, 0.5)) {
            question = "If y is " + relation + " proportional to x, and y = " + shown_y1 + " when x = " + n(x1)
                + ", find y when x = " + n(x2) + ".";
        } else {
            question = "A quantity y is " + relation + " proportional to x. When x = " + n(x1) + ", y = " + shown_y1
                + ". What is y when x = " + n(x2) + "?";
        }
    } else if (level == 1) {
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "At a fair, " + n(x1) + " rides cost " + shown_y1 + " tokens. How many tokens do " + n(x2)
                + " rides cost?";
            break;
        case 1:
            question = "A machine fills " + shown_y1 + " bottles in " + n(x1) + " minutes. How many bottles does it "
                + "fill in " + n(x2) + " minutes?";
            break;
        default:
            question = "A car travels " + shown_y1 + " kilometres on " + n(x1) + " litres of fuel. How many "
                + "kilometres does it travel on " + n(x2) + " litres?";
        }
    } else if (level == 2) {
        switch (pick(rng, 0, 2)) {
        case 0: {
            // A few grams is a pinch of salt, not the flour of a meal.
            std::string ingredient = y1 < 50 ? "salt" : "flour";
            question = "A recipe for " + n(x1) + " people uses " + shown_y1 + " grams of " + ingredient
                + ". How many grams of " + ingredient + " are needed for " + n(x2) + " people?";
        } break;
        case 1:
            question = "A stack of " + n(x1) + " identical books weighs " + shown_y1 + " kilograms. How many "
                + "kilograms do " + n(x2) + " of the books weigh?";
            break;
        default:
            question = "A printer prints " + shown_y1 + " pages in " + n(x1) + " minutes. How many pages does it print "
                + "in " + n(x2) + " minutes?";
        }
    } else if (level == 3) {
        std::string currency = pick_from(rng, kCurrencies);
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "At a shop, " + n(x1) + " pens cost " + shown_y1 + " " + currency + ". How much do " + n(x2)
                + " pens cost, in " + currency + "?";
            break;
        case 1:
            question = name + " pays " + shown_y1 + " " + currency + " for " + n(x1) + " bus tickets. How much would "
                + n(x2) + " tickets cost, in " + currency + "?";
            break;
        default:
            question = "At a market, " + n(x1) + " kilograms of apples cost " + shown_y1 + " " + currency
                + ". How much do " + n(x2) + " kilograms cost, in " + currency + "?";
        }
    } else {
        // More workers, taps or rabbits mean a shorter time, which is what makes these inverse.
        // Each sentence puts x1 with the first time and asks for the time that goes with x2.
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "It takes " + n(x1) + " workers " + shown_y1 + " days to paint a school. How many days would it "
                + "take " + n(x2) + " workers, working at the same rate?";
            break;
        case 1:
            question = "A sack of food feeds " + n(x1) + " rabbits for " + shown_y1 + " days. How many days would it "
                + "feed " + n(x2) + " rabbits?";
            break;
        default:
            question = "With " + n(x1) + " taps running, a pool fills in " + shown_y1
                + " hours. How many hours does it " + "take with " + n(x2) + " taps running?";
        }
    }
    // The given y1 stays in cents, while question and answer show it with two places; the decimal
    // form passes its 2 to finish along with it.
    if (level == 3)
        return finish(question, answer, AnswerForm::Decimal, {x1, y1, x2}, 2);
    return finish(question, answer, AnswerForm::WholeNumber, {x1, y1, x2});
}

}

std::vector<Topic> fraction_topics()
{
    // Each entry holds a title, a description, the titles of the topics it builds on, its number
    // of levels and its generator. Titles are repeated as plain strings, so renaming a topic means
    // changing each list that names it. The number of levels has to fit the generator: the last
    // level is usually whatever the earlier tests leave over, so a higher number would repeat that
    // level and not fail.
    return {
        {"Equivalent fractions",
         "Find equal fractions by multiplying or dividing top and bottom, and write fractions in lowest terms.",
         {"Multiplying and dividing whole numbers", "Factors, multiples and primes"},
         4,
         equivalent_fractions},
        {"Adding and subtracting fractions with like denominators",
         "Add and subtract fractions that share a denominator, simplifying the result.",
         {"Equivalent fractions", "Adding and subtracting whole numbers"},
         3,
         like_denominators},
        {"Adding and subtracting fractions with unlike denominators",
         "Add and subtract fractions whose denominators differ, finding a common denominator first.",
         {"Adding and subtracting fractions with like denominators", "HCF and LCM"},
         3,
         unlike_denominators},
        {"Multiplying fractions",
         "Find a fraction of a whole number and multiply fractions, cancelling common factors.",
         {"Equivalent fractions", "Multiplying and dividing whole numbers"},
         3,
         multiplying_fractions},
        {"Dividing fractions",
         "Divide by a fraction by multiplying by its reciprocal, and share fractions among whole numbers.",
         {"Multiplying fractions"},
         3,
         dividing_fractions},
        {"Mixed numbers",
         "Convert between mixed numbers and improper fractions, then add, subtract and multiply them.",
         {"Adding and subtracting fractions with unlike denominators", "Multiplying fractions"},
         4,
         mixed_numbers},
        {"Fractions",
         "Review adding, subtracting, multiplying and dividing fractions, up to two operations in one calculation.",
         {"Adding and subtracting fractions with unlike denominators", "Dividing fractions"},
         3,
         fractions_review},
        {"Fractions, decimals and percentages",
         "Convert between fractions, decimals and percentages, rounding decimals that never end.",
         {"Equivalent fractions", "Decimals"},
         3,
         fractions_decimals_percentages},
        {"Percentage of an amount",
         "Find a percentage of an amount, from friendly percentages to ones with decimals.",
         {"Fractions, decimals and percentages"},
         3,
         percentage_of_amount},
        {"Percentage change",
         "Increase and decrease amounts by a percentage, find the percentage change, and apply two changes in turn.",
         {"Percentage of an amount"},
         4,
         percentage_change},
        {"Reverse percentages",
         "Find the original amount from a percentage of it or from the amount after a percentage change.",
         {"Percentage change"},
         3,
         reverse_percentages},
        {"Percentages",
         "Review percentages of amounts, percentage increase and decrease, and reverse percentages.",
         {"Reverse percentages"},
         3,
         percentages_review},
        {"Ratios",
         "Simplify ratios, share amounts in a ratio, and find missing quantities from a ratio.",
         {"Equivalent fractions", "HCF and LCM"},
         4,
         ratios},
        {"Proportion",
         "Solve direct proportion problems by the unitary method and inverse proportion problems.",
         {"Ratios", "Decimals"},
         4,
         proportion},
    };
}

// NOLINTEND(performance-inefficient-string-concatenation)

}
