// The number area: place value, the four operations on whole numbers, negative numbers, the
// order of operations, decimals, factors and primes, powers, roots and standard form.
//
// Each topic documents the order of its `given` numbers. Where one level mixes operations, the
// operation is read off the given numbers themselves, so that a verifier needs nothing else:
// - a subtraction is given as the addition of a negative term (a - b is {a, -b});
// - a multiplication gives its factors smallest first, a division its dividend then its divisor
//   (a dividend is always larger than its divisor, as every quotient here is at least 2).
#include "questions/topics/topics.h"

#include "questions/question_text.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <utility>

namespace velmora::server {

namespace {

using text::bracketed;
using text::chance;
using text::finish;
using text::grouped;
using text::Int;
using text::n;
using text::Noun;
using text::pick;
using text::pick_nonzero;

// The singular and plural are stored together because text::count takes a Noun along with the
// number, as in text::count(groups, kPack) for the packs a character buys.
constexpr Noun kPack{"pack", "packs"};
constexpr Noun kMetre{"metre", "metres"};

// One of the ways an exercise sheet asks for a value.
std::string exercise(Rng& rng, const std::string& expression)
{
    // The bounds of pick are inclusive at both ends, which the rest of the file relies on as well:
    // 0 to 4 gives five outcomes, four of them named and the last left to default. A new wording
    // needs both a case and a higher upper bound, or it is not reached.
    switch (pick(rng, 0, 4)) {
    case 0:
        return "Calculate " + expression + ".";
    case 1:
        return "Work out " + expression + ".";
    case 2:
        return "Find the value of " + expression + ".";
    case 3:
        return "Evaluate " + expression + ".";
    default:
        return "What is " + expression + "?";
    }
}

// Multiplies the base in once per step, so an exponent of 0 gives 1. A negative exponent would
// also give 1, as the loop does not run, so callers must keep exponents at 0 or above. Nothing
// checks for overflow either; the ranges drawn by the callers keep results small. A negative base
// works: power(-2, 3) is -8.
Int power(Int base, Int exponent)
{
    Int result = 1;
    for (Int i = 0; i < exponent; ++i)
        result *= base;
    return result;
}

// Counts the characters that n writes for the size of the value, so the minus sign is left out and
// 0 counts as one digit. It depends on n writing plain digits; text from grouped would not do, as
// its separators would be counted too.
Int digits_of(Int value) { return static_cast<Int>(n(std::llabs(value)).size()); }

std::string sup(Int exponent) { return "<sup>" + n(exponent) + "</sup>"; }

// " + 5" or " - 5": a signed term after another, as it is written.
std::string signed_term(Int value, const std::string& magnitude) { return (value < 0 ? " - " : " + ") + magnitude; }

// Looks at the sign of the value passed and at nothing else, with 0 counting as unsigned. A caller
// that wants the signed form whatever the answer turns out to be can pass -1, as roots does.
AnswerForm whole_form(Int answer) { return answer < 0 ? AnswerForm::SignedWholeNumber : AnswerForm::WholeNumber; }

// ---------------------------------------------------------------------------------------------
// Place value and rounding
// given: level 1 {number, digit}: the value of that digit (it occurs once) in the number;
// level 2 {number, unit}: the number to the nearest unit (10 to 10,000);
// level 3 {thousandths, places}: a number with 3 decimal places, as its digits, to 1 or 2 places;
// level 4 {number, figures}: the number to that many significant figures.

GeneratedQuestion place_value(int level, QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    // The name is drawn for each level and for both styles, though standard questions do not print
    // it. Moving this call or making it conditional changes the order of draws, so the same
    // generator state would then lead to a different question.
    const std::string who = text::name(rng);
    switch (level) {
    case 1: {
        // A digit that occurs once, and not in the units, where it is worth itself.
        Int number = 0;
        Int digit = 0;
        Int value = 0;
        // The digit doubles as the flag for success: it stays 0 until a usable one is found. Each
        // pass draws a fresh number as well as a fresh position, so a number made mostly of
        // repeated digits cannot hold the loop up.
        while (digit == 0) {
            number = pick(rng, 1000, 999999);
            std::string digits = n(number);
            // Counted from the right with the units as 0, so the position is also the power of
            // ten. Starting at 1 leaves out the units. For 47,205 and position 3 the index is 5 -
            // 1 - 3 = 1, the digit 7, and its value is 7 × 10^3 = 7,000.
            auto from_right = static_cast<std::size_t>(pick(rng, 1, static_cast<Int>(digits.size()) - 1));
            char digit_char = digits[digits.size() - 1 - from_right];
            // The question names the digit and not its position, so a digit that occurs twice
            // would have two right answers. A zero is worth 0 wherever it stands, and it would
            // also be taken by the loop for no digit found.
            if (digit_char != '0' && std::ranges::count(digits, digit_char) == 1) {
                digit = digit_char - '0';
                value = digit * power(10, static_cast<Int>(from_right));
            }
        }
        std::string shown = grouped(number);
        std::string d = n(digit);
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "What is the value of the digit " + d + " in " + shown + "?";
                break;
            case 1:
                question = "In the number " + shown + ", what is the digit " + d + " worth?";
                break;
            default:
                question = "Write down the value of the " + d + " in " + shown + ".";
            }
        } else {
            switch (pick(rng, 0, 3)) {
            case 0:
                question = "The odometer of " + who + "'s car shows " + shown + " kilometres. What is the digit " + d
                    + " worth in this number?";
                break;
            case 1:
                question = "A town has " + shown + " people living in it. What is the value of the digit " + d
                    + " in that number?";
                break;
            case 2:
                question
                    = "A lottery prize is " + shown + " euros. What is the " + d + " in that amount worth, in euros?";
                break;
            default:
                question = who + " reads that a stadium sold " + shown + " tickets. What is the value of the digit " + d
                    + " in this number?";
            }
        }
        return finish(question, n(value), AnswerForm::WholeNumber, {number, digit});
    }
    case 2: {
        Int unit = power(10, pick(rng, 1, 4));
        Int number = 0;
        // Starting at 0, a multiple of any unit, makes the loop run at least once. It goes on
        // until the number is not already a multiple of the unit, since rounding such a number
        // would change nothing. The lower bound of ten units means the rounded number is at least
        // ten units too.
        while (number % unit == 0)
            number = pick(rng, unit * 10, std::min<Int>(999999, unit * 1000));
        // Adding half a unit before the whole-number division rounds halves up; multiplying back
        // restores the size. To the nearest 100, 3,450 becomes 3,500 / 100 = 35, then 3,500, while
        // 3,449 becomes 3,499 / 100 = 34, then 3,400. This works because the numbers here are
        // positive.
        Int rounded = (number + unit / 2) / unit * unit;
        std::string shown = grouped(number);
        std::string nearest = "the nearest " + grouped(unit);
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "Round " + shown + " to " + nearest + ".";
                break;
            case 1:
                question = "Write " + shown + " rounded to " + nearest + ".";
                break;
            default:
                question = "What is " + shown + " to " + nearest + "?";
            }
        } else {
            switch (pick(rng, 0, 3)) {
            case 0:
                question = "The crowd at a football match is " + shown + ". A reporter rounds it to " + nearest
                    + ". What number does the reporter write?";
                break;
            case 1:
                question = "A charity raises " + shown + " euros. Round this amount to " + nearest + " euros.";
                break;
            case 2:
                question = who + "'s family car has travelled " + shown + " kilometres. What is this distance to "
                    + nearest + " kilometres?";
                break;
            default:
                question = "A website had " + shown + " visitors last month. Round this number to " + nearest + ".";
            }
        }
        return finish(question, n(rounded), AnswerForm::WholeNumber, {number, unit});
    }
    case 3: {
        Int thousandths = 0;
        // Two kinds of number are thrown back: those below 0.100, and those whose third decimal is
        // 0, which would not really use three places. The number is held as a whole count of
        // thousandths, so 12.345 is 12345 and no floating point enters the rounding.
        while (thousandths < 100 || thousandths % 10 == 0)
            thousandths = pick(rng, 0, 99) * 1000 + pick(rng, 1, 999);
        int places = static_cast<int>(pick(rng, 1, 2));
        Int step = power(10, 3 - places);
        // Unlike the whole-number levels, the result is not multiplied back by the step: it stays
        // as a count of the last place kept, which is what text::decimal expects along with
        // places. For 12345 to 1 place the step is 100 and (12345 + 50) / 100 = 123, or 12.3; to 2
        // places it is 1235, or 12.35.
        Int rounded = (thousandths + step / 2) / step;
        std::string shown = text::decimal(thousandths, 3);
        std::string to = n(places) + (places == 1 ? " decimal place" : " decimal places");
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "Round " + shown + " to " + to + ".";
                break;
            case 1:
                question = "Write " + shown + " correct to " + to + ".";
                break;
            default:
                question = "What is " + shown + " rounded to " + to + "?";
            }
        } else {
            switch (pick(rng, 0, 3)) {
            case 0:
                question = "A stopwatch shows that " + who + " took " + shown
                    + " seconds to finish a race. What is this time to " + to + ", in seconds?";
                break;
            case 1:
                question = "A plank of wood is " + shown + " metres long. " + who + " writes its length to " + to
                    + ". What does " + who + " write?";
                break;
            case 2:
                question = "A bag of flour weighs " + shown + " kilograms. Round its weight to " + to + ".";
                break;
            default:
                question = "A jug holds " + shown + " litres of juice. What is this amount rounded to " + to
                    + ", in litres?";
            }
        }
        return finish(question, text::decimal(rounded, places), AnswerForm::Decimal, {thousandths, places}, places);
    }
    default: {
        Int figures = pick(rng, 1, 3);
        Int number = 0;
        Int unit = 1;
        // A unit of 1 serves as the not-yet-drawn state. Numbers have at least four digits and at
        // most three figures are kept, so the drawn unit is 10 or more. A number that already ends
        // in enough zeros is drawn again, as it would round to itself.
        while (unit == 1 || number % unit == 0) {
            number = pick(rng, 1000, 9999999);
            unit = power(10, digits_of(number) - figures);
        }
        // The unit is the place value of the last figure kept. For 48,273 to 2 figures it is
        // 1,000, and 48,773 / 1,000 = 48 gives 48,000. A carry into a new digit needs no special
        // case: 99,700 to 2 figures gives 100,200 / 1,000 = 100, so 100,000.
        Int rounded = (number + unit / 2) / unit * unit;
        std::string shown = grouped(number);
        std::string to = n(figures) + (figures == 1 ? " significant figure" : " significant figures");
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "Round " + shown + " to " + to + ".";
                break;
            case 1:
                question = "Write " + shown + " correct to " + to + ".";
                break;
            default:
                question = "What is " + shown + " rounded to " + to + "?";
            }
        } else {
            switch (pick(rng, 0, 3)) {
            case 0:
                question = "A city has a population of " + shown + ". What is the population to " + to + "?";
                break;
            case 1:
                question = "A website had " + shown + " visits last year. " + who + " rounds this number to " + to
                    + ". What number does " + who + " get?";
                break;
            case 2:
                question = "A company sold " + shown + " bottles of water last year. Round this number to " + to + ".";
                break;
            default:
                question = who + "'s football club has " + shown + " fans on its mailing list. Write this number to "
                    + to + ".";
            }
        }
        return finish(question, n(rounded), AnswerForm::WholeNumber, {number, figures});
    }
    }
}

// ---------------------------------------------------------------------------------------------
// Adding and subtracting whole numbers
// given: {start, change} or, at level 4, {start, change, change}; a change taken away is negative.
// The answer is their sum.

// A story of something counted that goes up and down: the start, then each change as a sentence.
std::string change_story(Rng& rng, int level, Int start, const std::vector<Int>& changes)
{
    // The story is built in three passes over the same frame: the opening, one sentence per
    // change, and the closing question. A new frame therefore needs a branch in all three switches
    // and a place in kFrames; left out of a switch, it would fall into the charity story of the
    // default branches.
    const std::string who = text::name(rng);
    const Noun thing = text::thing(rng);
    // A bus takes two-digit crowds only; three digits fill a school, larger numbers a stadium.
    constexpr std::array<std::array<int, 3>, 3> kFrames{{{0, 1, 2}, {0, 2, 6}, {3, 4, 5}}};
    // Levels 3 and 4 share the last row. The level must be at least 1, as the row index is the
    // level less one. Frame 5 has no case of its own and is handled by the default branches, while
    // 6 is the school.
    int frame = text::pick_from(rng, kFrames[static_cast<std::size_t>(std::min(level, 3) - 1)]);
    std::string story;
    switch (frame) {
    case 0:
        story = who + " has " + grouped(start) + " " + std::string(thing.plural) + ".";
        break;
    case 1:
        story = "A bus has " + grouped(start) + " passengers on board.";
        break;
    case 2:
        story = "A library has " + grouped(start) + " books on its shelves.";
        break;
    case 3:
        story = "A stadium has " + grouped(start) + " fans inside at kick-off.";
        break;
    case 4:
        story = "A warehouse holds " + grouped(start) + " boxes.";
        break;
    case 6:
        story = "A school has " + grouped(start) + " pupils.";
        break;
    default:
        story = "A charity has " + grouped(start) + " euros in its account.";
    }
    // The sign of a change selects the verb and its size is printed without the sign. A change of
    // 0 would be worded as taking 0 away; the number generators below do not produce one, as the
    // smallest change they draw is 10.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        Int change = changes[i];
        std::string amount = grouped(std::llabs(change));
        bool up = change > 0;
        // Marks the second change and those after it, so that the sentences read in order of time.
        // Level 4 is where a story has more than one change.
        bool later = i > 0;
        std::string sentence;
        switch (frame) {
        case 0:
            sentence = (later ? "Then " : "") + who
                + (up ? " is given " + amount + " more." : " gives " + amount + " away.");
            break;
        case 1:
            sentence = std::string(later ? "At the stop after that, " : "At the next stop, ") + amount
                + (up ? " people get on." : " people get off.");
            break;
        case 2:
            sentence
                = std::string(later ? "Then readers " : "Readers ") + (up ? "return " : "borrow ") + amount + " books.";
            break;
        case 3:
            sentence = std::string(later ? "Later, " : "At half-time, ")
                + (up ? "another " + amount + " fans arrive." : amount + " fans go home.");
            break;
        case 4:
            sentence = std::string(later ? "Then a lorry " : "A lorry ")
                + (up ? "delivers " + amount + " more boxes." : "takes " + amount + " boxes away.");
            break;
        case 6:
            sentence = (later ? "Then " : "") + (up ? amount + " new pupils join." : amount + " pupils leave.");
            break;
        default:
            sentence = std::string(later ? "Then it " : "It ")
                + (up ? "raises another " + amount + " euros." : "spends " + amount + " euros.");
        }
        story += " " + sentence;
    }
    switch (frame) {
    case 0:
        return story + " How many " + std::string(thing.plural) + " does " + who + " have now?";
    case 1:
        return story + " How many passengers are on the bus now?";
    case 2:
        return story + " How many books are on the shelves now?";
    case 3:
        return story + " How many fans are in the stadium now?";
    case 4:
        return story + " How many boxes are in the warehouse now?";
    case 6:
        return story + " How many pupils does the school have now?";
    default:
        return story + " How many euros does the charity have now?";
    }
}

// Whole numbers of the level's size: two digits, three digits, then up to five digits.
std::pair<Int, Int> add_or_subtract_numbers(int level, Rng& rng)
{
    // The bounds hold for both numbers of an addition, but only for the start of a subtraction,
    // whose second number has a lower limit of its own at the end. The sum of two numbers can be
    // one digit longer than either: 85 + 47 = 132 is a level 1 question.
    Int low = level == 1 ? 10 : level == 2 ? 100 : 1000;
    Int high = level == 1 ? 99 : level == 2 ? 999 : 99999;
    Int start = pick(rng, low, high);
    if (chance(rng, 0.5))
        return {start, pick(rng, low, high)};
    // Take away less than there is, so that the stories never go below zero.
    while (start <= low)
        start = pick(rng, low, high);
    // Returned as a negative change, to be added like any other. The upper limit of start - 1
    // leaves at least 1. The lower limit is 10, 50 or 500 for the three levels, and the loop above
    // has made the start larger than low, so the range cannot be empty: at level 1 a start of 11
    // can still lose exactly 10, leaving 1.
    return {start, -pick(rng, low > 10 ? low / 2 : 10, start - 1)};
}

GeneratedQuestion add_subtract_question(int level, QuestionStyle style, Rng& rng)
{
    Int start = 0;
    std::vector<Int> changes;
    // Both branches end with a start and a list of signed changes, so the answer, the given
    // numbers, the story and the expression below need not know which level they came from. The
    // arithmetic topic also comes through here, with level 2.
    if (level <= 3) {
        auto [a, b] = add_or_subtract_numbers(level, rng);
        start = a;
        changes = {b};
    } else {
        // Three numbers of three or four digits; the running total stays above zero.
        start = pick(rng, 1000, 9999);
        Int total = start;
        for (int i = 0; i < 2; ++i) {
            // A take needs more than 200 in hand, so that 100 to total - 1 is a proper range. If
            // the first change was an addition the second is a take, so a level 4 question
            // contains at least one subtraction. The test of i must come before changes[0], as the
            // list is still empty on the first pass.
            bool take = total > 200 && (i == 1 && changes[0] > 0 ? true : chance(rng, 0.5));
            // Stopping at total - 1 keeps the running total at 1 or more after each step. From
            // 1,200 a take of 1,150 leaves 50; with so little left the next change has to be an
            // addition.
            Int change = take ? -pick(rng, 100, total - 1) : pick(rng, 100, 9999);
            changes.push_back(change);
            total += change;
        }
    }
    // The answer is summed from the same signed changes that go into the given numbers, so the two
    // cannot drift apart. For 4,500 - 1,200 + 300 the given numbers are {4500, -1200, 300} and the
    // answer is 3,600.
    Int answer = start;
    for (Int change : changes)
        answer += change;
    std::vector<Int> given{start};
    given.insert(given.end(), changes.begin(), changes.end());
    std::string question;
    if (style == QuestionStyle::Word) {
        question = change_story(rng, level, start, changes);
    } else {
        std::string expression = grouped(start);
        for (Int change : changes)
            expression += signed_term(change, grouped(std::llabs(change)));
        question = exercise(rng, expression);
    }
    return finish(question, n(answer), AnswerForm::WholeNumber, given);
}

// ---------------------------------------------------------------------------------------------
// Multiplying and dividing whole numbers
// given: a product as its factors smallest first {a, b}; a quotient as {dividend, divisor}.

struct Factors {
    // The names hold only once multiply_divide_question has put the pair in order. At level 1
    // factors_for draws from overlapping ranges, 2 to 12 and 2 to 20, and may return 12 and 3; at
    // the other levels the ranges do not overlap and the first is the smaller.
    Int small;
    Int large;
};

// Level 1 is the times tables and a little beyond, level 2 a two-digit number and a one-digit
// one, level 3 long multiplication and long division.
Factors factors_for(int level, Rng& rng)
{
    switch (level) {
    case 1:
        return {pick(rng, 2, 12), pick(rng, 2, 20)};
    case 2:
        return {pick(rng, 2, 9), pick(rng, 12, 99)};
    default:
        return {pick(rng, 11, 49), pick(rng, 100, 999)};
    }
}

// The wording treats the two numbers differently, groups being how many and each being how much is
// in one. The product is the same either way, so the caller may pass the factors in either order.
// Both are at least 2, which lets the fixed plurals such as rows, tickets and crates stand.
std::string product_story(Rng& rng, Int groups, Int each)
{
    const std::string who = text::name(rng);
    const Noun thing = text::thing(rng);
    switch (pick(rng, 0, 3)) {
    case 0:
        return who + " buys " + text::count(groups, kPack) + " of " + n(each) + " " + std::string(thing.plural)
            + ". How many " + std::string(thing.plural) + " is that altogether?";
    case 1:
        return "A hall has " + n(groups) + " rows with " + n(each)
            + " seats in each row. How many seats are there in "
              "total?";
    case 2:
        return "A ticket for a show costs " + n(each) + " euros. How many euros do " + n(groups) + " tickets cost?";
    default:
        return "A crate holds " + n(each) + " bottles. How many bottles are there in " + n(groups) + " crates?";
    }
}

// In the friends and ribbon stories the second number is how many shares there are; in the teams
// and bags stories it is the size of one share. In both readings the answer is total / parts, so
// the total has to be an exact multiple of parts, as the caller makes sure.
std::string quotient_story(Rng& rng, Int total, Int parts)
{
    const std::string who = text::name(rng);
    const Noun thing = text::thing(rng);
    switch (pick(rng, 0, 3)) {
    case 0:
        return who + " shares " + grouped(total) + " " + std::string(thing.plural) + " equally among " + n(parts)
            + " friends. How many " + std::string(thing.plural) + " does each friend get?";
    case 1:
        return "At a sports day, " + grouped(total) + " pupils are put into teams of " + n(parts)
            + ". How many teams are there?";
    case 2:
        return "A baker packs " + grouped(total) + " rolls into bags of " + n(parts)
            + ". How many bags does the baker fill?";
    default:
        return "A ribbon " + grouped(total) + " centimetres long is cut into " + n(parts)
            + " equal pieces. How long is each piece, in centimetres?";
    }
}

GeneratedQuestion multiply_divide_question(int level, QuestionStyle style, Rng& rng)
{
    auto [small, large] = factors_for(level, rng);
    // Needed before either branch, because a verifier tells the two operations apart by order: {6,
    // 15} rises and is a product, while {90, 6} falls and is a division. Equal factors are left as
    // they are and still count as a product.
    if (small > large)
        std::swap(small, large);
    const bool word = style == QuestionStyle::Word;
    if (chance(rng, 0.5)) {
        Int product = small * large;
        std::string question;
        if (word) {
            // Decides which factor plays the groups in the story. It affects the wording alone;
            // the given numbers below stay smallest first.
            bool few_groups = chance(rng, 0.5);
            question = product_story(rng, few_groups ? small : large, few_groups ? large : small);
        } else {
            question = chance(rng, 0.5) ? exercise(rng, n(small) + " × " + n(large))
                                        : exercise(rng, n(large) + " × " + n(small));
        }
        return finish(question, n(product), AnswerForm::WholeNumber, {small, large});
    }
    // The quotient is either factor, so a division asks for the larger or the smaller part.
    // Beyond the tables, division is by the one-digit or two-digit factor, as it is taught.
    bool by_small = level > 1 || chance(rng, 0.5);
    // The dividend is built from divisor and quotient, so the division is exact without any check.
    // With 6 and 15 at level 1 the question is 90 ÷ 6 or 90 ÷ 15; from level 2 on it divides by
    // the smaller factor, so 7 and 84 give 588 ÷ 7 = 84.
    Int divisor = by_small ? small : large;
    Int quotient = by_small ? large : small;
    Int dividend = divisor * quotient;
    std::string question
        = word ? quotient_story(rng, dividend, divisor) : exercise(rng, grouped(dividend) + " ÷ " + n(divisor));
    return finish(question, n(quotient), AnswerForm::WholeNumber, {dividend, divisor});
}

// The entry point listed in number_topics. The arithmetic topic calls multiply_divide_question
// itself, with a level that is not its own.
GeneratedQuestion multiply_divide(int level, QuestionStyle style, Rng& rng)
{
    return multiply_divide_question(level, style, rng);
}

GeneratedQuestion add_subtract(int level, QuestionStyle style, Rng& rng)
{
    return add_subtract_question(level, style, rng);
}

// ---------------------------------------------------------------------------------------------
// Arithmetic: a review of the four operations.
// given: level 1 as Adding and subtracting {a, ±b}; level 2 as Multiplying and dividing (factors
// smallest first, or dividend then divisor); level 3 {a, b, ±c}: a × b + c; level 4 {a, b, ±c}:
// a ÷ b + c.

GeneratedQuestion arithmetic(int level, QuestionStyle style, Rng& rng)
{
    // The level passed on belongs to the other topic: level 1 here is adding and subtracting at
    // its level 2, with three-digit numbers, and level 2 is multiplying and dividing at its level
    // 1, the times tables. A change to the ranges of either topic therefore changes these
    // questions as well.
    if (level == 1)
        return add_subtract_question(2, style, rng);
    if (level == 2)
        return multiply_divide_question(1, style, rng);
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    const Noun thing = text::thing(rng);
    const std::string things(thing.plural);
    if (level == 3) {
        Int a = pick(rng, 2, 12);
        Int b = pick(rng, 6, 25);
        bool take = chance(rng, 0.5);
        // What is taken away stops one short of the product, so the answer is at least 1: with 4 ×
        // 15 = 60 at most 59 can go. The product is at least 12, so the range is never empty, and
        // a lower limit of 2 suits the plurals in the stories.
        Int c = take ? -pick(rng, 2, a * b - 1) : pick(rng, 2, 99);
        Int answer = a * b + c;
        std::string amount = n(std::llabs(c));
        std::string question;
        if (!word) {
            question = exercise(rng, n(a) + " × " + n(b) + signed_term(c, amount));
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = take
                    ? who + " buys " + text::count(a, kPack) + " with " + n(b) + " " + things + " in each and gives "
                        + amount + " of them away. How many " + things + " does " + who + " have left?"
                    : who + " has " + amount + " " + things + " and buys " + text::count(a, kPack) + " with " + n(b)
                        + " " + things + " in each. How many " + things + " does " + who + " have now?";
                break;
            case 1:
                question = "A theatre has " + n(a) + " rows of " + n(b) + " seats."
                    + (take ? " On one night " + amount + " seats are broken. How many seats can be used?"
                            : " For a show, " + amount + " extra chairs are put out. How many people can sit down?");
                break;
            default:
                question = "A baker bakes " + n(a) + " trays of " + n(b) + " rolls"
                    + (take ? " and sells " + amount + " of them. How many rolls are left?"
                            : " and already has " + amount + " rolls. How many rolls does the baker have now?");
            }
        }
        return finish(question, n(answer), AnswerForm::WholeNumber, {a, b, c});
    }
    // Drawn backwards, from divisor and quotient to dividend, so that the first step comes out
    // exact. With 8 and 45 the dividend is 360, and 360 ÷ 8 - 20 is 45 - 20 = 25.
    Int b = pick(rng, 3, 25);
    Int quotient = pick(rng, 20, 400);
    Int a = b * quotient;
    bool take = chance(rng, 0.5);
    // The second step acts on one share and not on the whole, so it is limited by the quotient. As
    // the quotient is at least 20, the range from 10 to quotient - 1 has room, and at least 1 is
    // left. The stories follow the same rule: one class, one friend or one crate changes after the
    // sharing.
    Int c = take ? -pick(rng, 10, quotient - 1) : pick(rng, 10, 300);
    Int answer = quotient + c;
    std::string amount = n(std::llabs(c));
    std::string question;
    if (!word) {
        question = exercise(rng, grouped(a) + " ÷ " + n(b) + signed_term(c, amount));
    } else {
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "A school raises " + grouped(a) + " euros and shares it equally among " + n(b)
                + " classes. One class then " + (take ? "spends " : "raises another ") + amount
                + " euros. How many euros does that class have now?";
            break;
        case 1:
            question = "A box of " + grouped(a) + " " + things + " is shared equally among " + n(b) + " friends. " + who
                + (take ? " then gives " + amount + " away" : " is then given " + amount + " more") + ". How many "
                + things + " does " + who + " have now?";
            break;
        default:
            question = "A farmer packs " + grouped(a) + " eggs equally into " + n(b) + " crates, then "
                + (take ? "takes " + amount + " broken eggs out of one crate"
                        : "puts " + amount + " more eggs into one crate")
                + ". How many eggs are in that crate now?";
        }
    }
    return finish(question, n(answer), AnswerForm::WholeNumber, {a, b, c});
}

// ---------------------------------------------------------------------------------------------
// Negative numbers
// given: levels 1 and 2 {a, b}: a plus b, where b is what is in effect added (subtracting -3 is
// adding 3, so it is given as 3); level 3 a product as its factors smallest in size first, or a
// quotient as {dividend, divisor}; level 4 {a, b, c}: a + b × c.

GeneratedQuestion negative_add(int level, QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    Int limit = level == 1 ? 20 : 100;
    // Level 2 stories are a question type of their own and return from this block. The stories
    // further down are thus reached at level 1, with a limit of 20, while standard questions of
    // both levels go on to the general case.
    if (word && level == 2) {
        // How far apart two values are across zero: the larger less the negative one.
        Int low = -pick(rng, 2, limit / 2);
        Int high = pick(rng, 2, limit / 2);
        Int answer = high - low;
        std::string question;
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "One winter morning it is " + n(low) + " °C in " + who + "'s town and " + n(high)
                + " °C in a town by the sea. How many degrees warmer is the town by the sea?";
            break;
        case 1:
            question = "A seabird flies at " + n(high) + " metres above sea level while a fish swims at " + n(low)
                + " metres, below the surface. How many metres higher than the fish is the bird?";
            break;
        default:
            question = "On Monday " + who + "'s bank balance was " + n(low) + " euros. On Friday it was " + n(high)
                + " euros. By how many euros did it go up?";
        }
        // The difference high - low is given as an addition, with the negative value turned round:
        // 12 °C and -7 °C are given as {12, 7} with the answer 19. Both values are at least 2 away
        // from zero, so the answer is positive and needs no sign.
        return finish(question, n(answer), AnswerForm::WholeNumber, {high, -low});
    }
    Int a = 0;
    Int b = 0;
    // Something negative in it; in stories, weather and floors that happen, and changes counted
    // in plurals.
    auto fits = [&] {
        Int answer = a + b;
        // A positive start is accepted only when the result falls below zero: 5 and -9 pass with
        // -4, 5 and -3 do not. A negative start passes whatever the result. The lambda captures by
        // reference, so it judges the pair as it stands at each turn of the loop.
        if (a > 0 && answer >= 0)
            return false;
        return !word || (a >= -15 && answer >= -15 && std::llabs(a) >= 2 && std::llabs(b) >= 2);
    };
    // Both numbers start at 0 to make the loop run, as 0 is not a pair to ask about. They are
    // redrawn together, because the test concerns their sum as much as either number.
    while (a == 0 || b == 0 || !fits()) {
        a = pick_nonzero(rng, -limit, limit);
        b = pick_nonzero(rng, -limit, limit);
    }
    Int answer = a + b;
    std::string question;
    if (word) {
        std::string by = n(std::llabs(b));
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "At dawn the temperature is " + n(a) + " °C. By noon it has " + (b > 0 ? "risen" : "fallen")
                + " by " + by + " °C. What is the temperature at noon, in °C?";
            break;
        case 1:
            question = "In a tall building the ground floor is floor 0 and the basements are below it. A lift "
                       "is on floor "
                + n(a) + ". It goes " + (b > 0 ? "up " : "down ") + by + " floors. Which floor is it on now?";
            if (std::llabs(b) == 1)
                question.replace(question.find(" floors."), 8, " floor.");
            break;
        default:
            question = who + "'s bank balance is " + n(a) + " euros. " + who + (b > 0 ? " pays in " : " spends ") + by
                + " euros. What is the balance now, in euros?";
        }
    } else if (level == 2 && chance(rng, 0.5)) {
        // The doubled signs: adding a negative, subtracting a negative.
        question = exercise(rng, n(a) + (b < 0 ? " + " : " - ") + "(-" + n(std::llabs(b)) + ")");
    } else {
        question = exercise(rng, n(a) + signed_term(b, n(std::llabs(b))));
    }
    return finish(question, n(answer), AnswerForm::SignedWholeNumber, {a, b});
}

// Where a story's steady fall happens, each with the unit it falls in and the step it takes.
struct Fall {
    // The placeholder {who} must occur in this text, as with_name looks for it without a check.
    // The phrase opens a sentence and is followed by "falls by", so it has to be a singular
    // subject.
    std::string_view place;  // "in {who}'s freezer"
    std::string_view thing;  // what falls
    std::string_view unit;   // after the amount
    Noun step;               // hour, minute, ...
};

// The thing is repeated in the closing question and the unit both after the amount and at the end,
// so the two have to fit the place in the same row. The step is used in the singular after "every"
// and counted after "after" or "over".
constexpr std::array kFalls{
    Fall{"The temperature in {who}'s freezer", "temperature", "°C", Noun{"hour", "hours"}},
    Fall{"The temperature on the mountain {who} climbs", "temperature", "°C", Noun{"hour", "hours"}},
    Fall{"The height of {who}'s diving robot", "height", "metres", Noun{"minute", "minutes"}},
    Fall{"The level of water in {who}'s pond", "level", "centimetres", Noun{"week", "weeks"}},
    Fall{"The money in {who}'s savings box", "savings", "euros", Noun{"day", "days"}},
};

// Replaces the first {who} and leaves any others as they are. The pattern has to contain one:
// otherwise find returns npos and replace throws std::out_of_range.
std::string with_name(std::string_view pattern, const std::string& who)
{
    std::string filled(pattern);
    filled.replace(filled.find("{who}"), 5, who);
    return filled;
}

GeneratedQuestion negative_multiply(QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    const Fall& fall = text::pick_from(rng, kFalls);
    const std::string subject = with_name(fall.place, text::name(rng));
    const std::string unit(fall.unit);
    const std::string thing(fall.thing);
    if (chance(rng, 0.5)) {
        Int a = 0;
        Int b = 0;
        // Neither factor is 1 or -1, and at least one is negative.
        while (std::llabs(a) < 2 || std::llabs(b) < 2 || (a > 0 && b > 0)) {
            a = pick_nonzero(rng, -15, 15);
            b = pick_nonzero(rng, -20, 20);
        }
        // A story replaces the pair drawn above: a becomes the change in one step, negative, and b
        // the number of steps, positive. With -3 and 8 the text says that it falls by 3 every hour
        // and asks for the change after 8 hours, and the answer is -24.
        if (word) {
            // A steady fall over a number of steps.
            a = -pick(rng, 2, 15);
            b = pick(rng, 2, 12);
        }
        Int product = a * b;
        std::string question;
        if (!word) {
            question = exercise(rng, n(a) + " × " + bracketed(b));
        } else {
            question = subject + " falls by " + n(-a) + " " + unit + " every " + std::string(fall.step.singular)
                + ". What is the change in the " + thing + " after " + text::count(b, fall.step) + ", in " + unit + "?";
        }
        // Done after the question is written, so the text keeps its own order and only the given
        // numbers are sorted. The comparison is by size without sign: -12 × 5 is given as {5,
        // -12}. Sorting by plain value would put -12 first, which would make the pair look like a
        // division.
        if (std::llabs(a) > std::llabs(b))
            std::swap(a, b);
        return finish(question, n(product), AnswerForm::SignedWholeNumber, {a, b});
    }
    Int divisor = 0;
    Int quotient = 0;
    // Sizes of at least 2 for both make the dividend larger in size than the divisor, which is how
    // a verifier recognises a division. The last condition rules out two positive numbers, so a
    // negative number appears somewhere: -4 and 7 make a dividend of -28.
    while (std::llabs(divisor) < 2 || std::llabs(quotient) < 2 || (divisor > 0 && quotient > 0)) {
        divisor = pick_nonzero(rng, -12, 12);
        quotient = pick_nonzero(rng, -20, 20);
    }
    // In a story the pair is replaced by a positive number of steps and a negative change per
    // step, so the dividend comes out negative and its size is printed as the fall. Six steps of
    // -4 read as a fall of 24 over 6 hours, with -4 as the answer.
    if (word) {
        // A steady fall shared over a number of equal steps.
        divisor = pick(rng, 2, 12);
        quotient = -pick(rng, 2, 15);
    }
    Int dividend = divisor * quotient;
    std::string question;
    if (!word) {
        question = exercise(rng, n(dividend) + " ÷ " + bracketed(divisor));
    } else {
        question = subject + " falls by " + n(-dividend) + " " + unit + " over " + text::count(divisor, fall.step)
            + ", by the same amount every " + std::string(fall.step.singular) + ". What is the change in the " + thing
            + " each " + std::string(fall.step.singular) + ", in " + unit + "?";
    }
    return finish(question, n(quotient), AnswerForm::SignedWholeNumber, {dividend, divisor});
}

GeneratedQuestion negative_two_steps(QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    if (word) {
        // A start below or above zero, then a steady change of c for b steps.
        Int a = pick(rng, 2, 20) * (chance(rng, 0.5) ? 1 : -1);
        Int b = pick(rng, 2, 9);
        Int c = pick(rng, 2, 9) * (chance(rng, 0.5) ? 1 : -1);
        // Rules out a story in which everything is positive, so the start or the change is below
        // zero. Their sum may still end above it: 20 with a change of -2 over 2 steps gives 16.
        // The verbs are chosen from the sign of c afterwards, so the flip has to come first.
        if (a > 0 && c > 0)
            c = -c;
        Int answer = a + b * c;
        std::string by = n(std::llabs(c));
        std::string question;
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "At midnight the temperature is " + n(a) + " °C. It " + (c < 0 ? "falls" : "rises") + " by " + by
                + " °C every hour for " + n(b) + " hours. What is the temperature then, in °C?";
            break;
        case 1:
            question = who + "'s bank balance is " + n(a) + " euros. " + who + (c < 0 ? " spends " : " saves ") + by
                + " euros every week for " + n(b) + " weeks. What is the balance then, in euros?";
            break;
        default:
            question = "A submarine is at a height of " + n(a)
                + " metres, where heights below the sea's surface "
                  "are negative. It "
                + (c < 0 ? "goes down " : "rises ") + by + " metres every minute for " + n(b)
                + " minutes. At what height is it then, in metres?";
        }
        return finish(question, n(answer), AnswerForm::SignedWholeNumber, {a, b, c});
    }
    Int a = pick_nonzero(rng, -30, 30);
    Int b = pick_nonzero(rng, -9, 9);
    Int c = pick_nonzero(rng, -12, 12);
    // With b and c both positive the product would need no rule of signs, so c is turned round.
    // The start a may have either sign.
    if (b > 0 && c > 0)
        c = -c;
    // A factor of 1 or -1 would leave hardly any multiplication to do, so it becomes 2 or -2. The
    // sign is kept, so the rule set just above still holds. The answer has to be worked out after
    // both adjustments.
    if (b == 1 || b == -1)
        b = 2 * b;
    Int answer = a + b * c;
    // The second wording puts the product first and the single number last, which tests the same
    // order of operations from the other side. The given numbers keep the order {a, b, c} in both,
    // so -5 + 3 × (-4) and 3 × (-4) - 5 are both given as {-5, 3, -4}, with the answer -17.
    std::string question = chance(rng, 0.5)
        ? exercise(rng, n(a) + " + " + bracketed(b) + " × " + bracketed(c))
        : exercise(rng, n(b) + " × " + bracketed(c) + signed_term(a, n(std::llabs(a))));
    return finish(question, n(answer), AnswerForm::SignedWholeNumber, {a, b, c});
}

GeneratedQuestion negative_numbers(int level, QuestionStyle style, Rng& rng)
{
    switch (level) {
    case 1:
    case 2:
        return negative_add(level, style, rng);
    case 3:
        return negative_multiply(style, rng);
    default:
        return negative_two_steps(style, rng);
    }
}

// ---------------------------------------------------------------------------------------------
// Order of operations
// given: level 1 {a, ±b, c}: a + b × c; level 2 {a, ±b, c}: (a + b) × c; level 3 {a, b, ±c, d}:
// a × b + c ÷ d; level 4 {a, ±b, c, ±d}: a + b × (c + d)².

GeneratedQuestion order_of_operations(int level, QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    const Noun thing = text::thing(rng);
    const std::string things(thing.plural);
    switch (level) {
    case 1: {
        Int b = pick(rng, 2, 12);
        Int c = pick(rng, 2, 12);
        bool take = chance(rng, 0.5);
        // For a subtraction the start is built from the product plus what is to be left, so the
        // answer is that remainder, 1 to 60. With 4 × 6 and a remainder of 10 the start is 34, and
        // 34 - 4 × 6 = 10. An addition needs no such care.
        Int a = take ? b * c + pick(rng, 1, 60) : pick(rng, 2, 60);
        // The minus sign is carried by b in the given numbers, while the text prints the unsigned
        // b after a minus or a verb such as "gives". That keeps a + b × c true of the given
        // numbers in both cases.
        Int signed_b = take ? -b : b;
        Int answer = a + signed_b * c;
        std::string question;
        if (!word) {
            std::string product = n(b) + " × " + n(c);
            // Only the addition can be turned round to put the product first; a - b × c written
            // backwards would be another calculation. Because of the short-circuit, the second
            // chance is not drawn for a subtraction.
            question = take || chance(rng, 0.5) ? exercise(rng, n(a) + (take ? " - " : " + ") + product)
                                                : exercise(rng, product + " + " + n(a));
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who + " has " + n(a) + " " + things + ". "
                    + (take ? who + " gives " + n(b) + " " + things + " to each of " + n(c) + " friends."
                            : who + " then buys " + n(c) + " packs of " + n(b) + " " + things + ".")
                    + " How many " + things + " does " + who + " have now?";
                break;
            case 1:
                question = "A shop has " + n(a) + " bottles of juice in stock. It " + (take ? "sells " : "receives ")
                    + n(c) + " crates of " + n(b) + " bottles. How many bottles of juice does the shop have now?";
                break;
            default:
                question = who + " has " + n(a) + " euros and " + (take ? "spends " : "earns ") + n(b)
                    + " euros a day for " + n(c) + " days. How many euros does " + who + " have then?";
            }
        }
        return finish(question, n(answer), AnswerForm::WholeNumber, {a, signed_b, c});
    }
    case 2: {
        Int a = pick(rng, 2, 30);
        Int c = pick(rng, 2, 12);
        bool take = chance(rng, 0.5);
        while (take && a < 3)
            a = pick(rng, 2, 30);
        // Stories count the added packs in plurals.
        Int b = take ? -pick(rng, 1, a - 1) : pick(rng, word ? 2 : 1, 20);
        // A subtraction takes at most a - 1, so the bracket is at least 1 and, with c at least 2,
        // the answer is at least 2. With 9, -4 and 6 it is (9 - 4) × 6 = 30, where the same
        // numbers without the bracket would give 9 - 24 = -15.
        Int answer = (a + b) * c;
        std::string bracket = "(" + n(a) + signed_term(b, n(std::llabs(b))) + ")";
        std::string question;
        if (!word) {
            question = chance(rng, 0.5) ? exercise(rng, bracket + " × " + n(c)) : exercise(rng, n(c) + " × " + bracket);
        } else if (!take) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who + " buys " + n(a) + " red packs and " + n(b) + " blue packs of " + things
                    + ". Every pack holds " + n(c) + " " + things + ". How many " + things + " is that altogether?";
                break;
            case 1:
                question = "A bakery fills " + n(a) + " trays on Monday and " + n(b) + " on Tuesday, with " + n(c)
                    + " buns on each tray. How many buns does it bake on the two days?";
                break;
            default:
                question = "A group of " + n(a) + " adults and " + n(b)
                    + " children goes to a show. Every ticket "
                      "costs "
                    + n(c) + " euros. How many euros do the tickets cost in total?";
            }
        } else {
            // What is taken away can be a single box, pack or room, so these sentences test for -1
            // and change their noun or verb. The stories of adding above need no such test, as the
            // number added there starts at 2.
            std::string away = n(-b);
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "A shop has " + n(a) + " boxes of " + n(c) + " eggs. It sells " + away
                    + (b == -1 ? " box" : " boxes") + ". How many eggs are left in the shop?";
                break;
            case 1:
                question = who + " has " + n(a) + " packs of " + n(c) + " " + things + " and gives " + away
                    + (b == -1 ? " pack" : " packs") + " away. How many " + things + " does " + who + " have left?";
                break;
            default:
                question = "A hotel has " + n(a) + " rooms with " + n(c) + " beds in each. " + away
                    + (b == -1 ? " room is" : " rooms are") + " closed for painting. How many beds can be used?";
            }
        }
        return finish(question, n(answer), AnswerForm::WholeNumber, {a, b, c});
    }
    case 3: {
        Int a = pick(rng, 2, 12);
        Int b = pick(rng, 2, 12);
        Int d = pick(rng, 2, 10);
        bool take = chance(rng, 0.5);
        // The quotient is drawn first and the dividend is made from it. A story of taking away
        // caps it at a × b - 1, so that something is left over; a × b is at least 4, so there is
        // room. Standard questions have no cap and may go below zero: 2 × 3 - 20 ÷ 2 is -4, hence
        // the signed form they return.
        Int quotient = pick(rng, 2, word && take ? std::min<Int>(12, a * b - 1) : 12);
        // The minus of the subtraction sits on the dividend. As c is an exact multiple of d, c / d
        // loses nothing to truncation even when it is negative: -20 / 2 is -10, so a × b + c / d
        // covers both signs.
        Int c = (take ? -1 : 1) * d * quotient;
        Int answer = a * b + c / d;
        std::string share = n(std::llabs(c)) + " ÷ " + n(d);
        std::string product = n(a) + " × " + n(b);
        std::string question;
        if (!word) {
            question = take || chance(rng, 0.5) ? exercise(rng, product + (take ? " - " : " + ") + share)
                                                : exercise(rng, share + " + " + product);
            return finish(question, n(answer), AnswerForm::SignedWholeNumber, {a, b, c, d});
        }
        // The stories say that the character is one of the d people who share. Without that a
        // reader could divide by d + 1, and the answer would no longer match the given numbers.
        std::string amount = n(std::llabs(c));
        if (!take) {
            question = chance(rng, 0.5) ? who + " buys " + n(a) + " tickets at " + n(b)
                    + " euros each, and also pays a share of a " + amount + " euro taxi ride split equally among "
                    + n(d) + " friends, " + who + " included. How many euros does " + who + " spend?"
                                        : "In a game, " + who + " wins " + n(a) + " prizes of " + n(b)
                    + " points each. " + amount + " bonus points are then shared equally among " + n(d) + " players, "
                    + who + " included. How many points does " + who + " have?";
        } else {
            question = chance(rng, 0.5) ? who + " earns " + n(b) + " euros every hour for " + n(a)
                    + " hours, then pays a share of a " + amount + " euro bill split equally among " + n(d)
                    + " friends, " + who + " included. How many euros does " + who + " have left?"
                                        : "A farmer collects " + n(b) + " eggs a day for " + n(a) + " days. " + amount
                    + " eggs are needed for a party and " + n(d)
                    + " farmers each give an equal share of them. How many eggs does the farmer have left after "
                      "giving a share?";
        }
        return finish(question, n(answer), AnswerForm::WholeNumber, {a, b, c, d});
    }
    default: {
        // The sum in the bracket is chosen first, which keeps the square at 81 or less. Then d is
        // drawn and c follows from it, and the loop repeats until c is at least 2: a sum of 2 with
        // d = 1 would leave c = 1, while d = -3 gives c = 5.
        Int side = pick(rng, 2, 9);  // c + d
        Int d = pick_nonzero(rng, -5, 5);
        Int c = side - d;
        while (c < 2) {
            d = pick_nonzero(rng, -5, 5);
            c = side - d;
        }
        bool take = chance(rng, 0.5);
        Int b = (take ? -1 : 1) * pick(rng, 2, 9);
        // Since b is negative in a take, -b × side² is the cost, and a story starts with that plus
        // 2 to 80 so that the money suffices. With a side of 5 and b = -3, a start of 95 leaves
        // 20. Standard questions skip this and can go far below zero, as 10 - 9 × 9² = -719 does.
        Int a = take && word ? -b * side * side + pick(rng, 2, 80) : pick(rng, 2, 80);
        Int answer = a + b * side * side;
        std::string question;
        if (!word) {
            question = exercise(rng,
                                n(a) + signed_term(b, n(std::llabs(b))) + " × (" + n(c)
                                    + signed_term(d, n(std::llabs(d))) + ")" + sup(2));
            return finish(question, n(answer), AnswerForm::SignedWholeNumber, {a, b, c, d});
        }
        // Says in words what the bracket (c + d) does: the side of c metres grows or shrinks by
        // the size of d. Both readings end in the side drawn first, so one answer formula serves
        // the three stories.
        std::string change = text::count(std::llabs(d), kMetre) + (d > 0 ? " longer" : " shorter");
        if (take) {
            question = who + " has " + n(a) + " euros. A square lawn has sides of " + n(c) + " metres, and " + who
                + " turfs a square with each side " + change + ". Turf costs " + n(-b)
                + " euros per square metre. How many euros does " + who + " have left?";
        } else if (chance(rng, 0.5)) {
            question = "A square patio has sides of " + n(c) + " metres. " + who + " makes each side " + change
                + ", then buys " + n(b) + " tiles for every square metre and " + n(a)
                + " spare tiles. How many tiles does " + who + " buy?";
        } else {
            question = "A square vegetable bed has sides of " + n(c) + " metres. " + who + " makes each side " + change
                + ". Seed costs " + n(b) + " euros per square metre, and a watering can costs " + n(a)
                + " euros. How many euros do the seed and the can cost together?";
        }
        return finish(question, n(answer), AnswerForm::WholeNumber, {a, b, c, d});
    }
    }
}

// ---------------------------------------------------------------------------------------------
// Decimals
// given: level 1 {a, ±b} in tenths: a + b to 1 place; level 2 {a, ±b} in hundredths: a + b to 2
// places; level 3 {a, b} in tenths: a × b to 2 places; level 4 {a in hundredths, b in tenths}:
// a ÷ b, exactly, to 1 place.

// A number of tenths or hundredths that is not a whole number.
Int not_whole(Rng& rng, Int low, Int high)
{
    // Starting from 0 makes the loop run. A value ending in 0 is refused because 30 tenths is the
    // whole number 3 and 250 hundredths would not use its second place. The range must contain a
    // number that does not end in 0, or the loop would not finish.
    Int value = 0;
    while (value % 10 == 0)
        value = pick(rng, low, high);
    return value;
}

GeneratedQuestion decimal_add(int level, QuestionStyle style, Rng& rng)
{
    const int places = level == 1 ? 1 : 2;
    Int high = level == 1 ? 999 : 9999;
    Int a = not_whole(rng, 11, high);
    bool take = chance(rng, 0.5);
    while (take && a < 20)
        a = not_whole(rng, 11, high);
    // All values are whole counts of tenths or hundredths, so the sum is exact. The amount taken
    // is less than a, so the answer is above zero. At level 1, 253 and -87 stand for 25.3 - 8.7
    // and give 166, written 16.6.
    Int b = take ? -not_whole(rng, 1, a - 1) : not_whole(rng, 1, high);
    Int answer = a + b;
    std::string first = text::decimal(a, places);
    std::string second = text::decimal(std::llabs(b), places);
    std::string question;
    if (style == QuestionStyle::Standard) {
        question = exercise(rng, first + signed_term(b, second));
    } else {
        const std::string who = text::name(rng);
        // The default story is about prices, which have two decimals. At level 1, with one
        // decimal, the range stops at 2 and the story is not reached.
        switch (pick(rng, 0, level == 1 ? 2 : 3)) {
        case 0:
            question = take ? "A rope is " + first + " metres long. " + who + " cuts off " + second
                    + " metres. How many metres of rope are left?"
                            : who + " runs " + first + " kilometres in the morning and " + second
                    + " kilometres in the afternoon. How many kilometres does " + who + " run altogether?";
            break;
        case 1:
            question = "A jug holds " + first + " litres of water. " + who + " pours " + (take ? "out " : "in ")
                + second + " litres. How many litres are in the jug now?";
            break;
        case 2:
            question = "A truck carries " + first + " tonnes of sand. " + who + (take ? " unloads " : " loads on ")
                + second + " tonnes. How many tonnes of sand does the truck carry now?";
            break;
        default:
            question = take ? who + " has " + first + " euros and spends " + second
                    + " euros on a present. How many euros does " + who + " have left?"
                            : who + " buys a book for " + first + " euros and a game for " + second
                    + " euros. How many euros does " + who + " spend?";
        }
    }
    return finish(question, text::decimal(answer, places), AnswerForm::Decimal, {a, b}, places);
}

GeneratedQuestion decimals(int level, QuestionStyle style, Rng& rng)
{
    if (level <= 2)
        return decimal_add(level, style, rng);
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    if (level == 3) {
        Int a = not_whole(rng, 2, 99);
        Int b = not_whole(rng, 2, 99);
        std::string x = text::decimal(a, 1);
        std::string y = text::decimal(b, 1);
        std::string question;
        if (!word) {
            question = exercise(rng, x + " × " + y);
        } else {
            switch (pick(rng, 0, 3)) {
            case 0:
                question = "A rectangular rug is " + x + " metres long and " + y
                    + " metres wide. What is its area, in m<sup>2</sup>?";
                break;
            case 1:
                question = "A boat uses " + x + " litres of fuel every hour. How many litres does it use in " + y
                    + " hours?";
                break;
            case 2:
                question = "A metre of pipe weighs " + x + " kilograms. How many kilograms does a pipe " + y
                    + " metres long weigh?";
                break;
            default:
                question = who + " cycles at " + x + " kilometres every hour for " + y
                    + " hours. How many kilometres does " + who + " cycle?";
            }
        }
        // Tenths times tenths are hundredths, so the whole-number product only has to be written
        // with 2 places: 2.4 × 1.3 is 24 × 13 = 312, or 3.12.
        return finish(question, text::decimal(a * b, 2), AnswerForm::Decimal, {a, b}, 2);
    }
    // The divisor and quotient are drawn and the dividend follows, so the quotient ends exactly at
    // its first decimal place. A suitable quotient exists for each divisor: 11 times a number that
    // does not end in 0 does not end in 0 either.
    Int b = not_whole(rng, 2, 99);
    Int quotient = 0;
    Int a = 0;
    // A dividend that ends in a 0 would be written 273.00: keep its last place in use.
    while (a % 10 == 0) {
        // Redrawn while the product ends in 0. With a divisor of 12 tenths, a quotient of 35 gives
        // 420 and is refused; 37 gives 444, and the question is 4.44 ÷ 1.2 = 3.7. Stories use a
        // lower ceiling, 29.9 instead of 99.9, as the quotient is a speed, a length or a distance
        // per litre.
        quotient = not_whole(rng, 11, word ? 299 : 999);
        a = quotient * b;  // in hundredths: tenths times tenths
    }
    std::string x = text::decimal(a, 2);
    std::string y = text::decimal(b, 1);
    std::string question;
    if (!word) {
        question = exercise(rng, x + " ÷ " + y);
    } else {
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "A car travels " + x + " kilometres on " + y
                + " litres of fuel. How many kilometres does it travel on each litre?";
            break;
        case 1:
            question = "A rectangular garden has an area of " + x + " m<sup>2</sup> and is " + y
                + " metres wide. How long is it, in metres?";
            break;
        default:
            question = who + " walks " + x + " kilometres in " + y
                + " hours at a steady pace. How many kilometres does " + who + " walk each hour?";
        }
    }
    return finish(question, text::decimal(quotient, 1), AnswerForm::Decimal, {a, b}, 1);
}

// ---------------------------------------------------------------------------------------------
// Factors, multiples and primes
// given: level 1 {k, four candidates}: the one candidate that is a multiple of k; level 2 {N, four
// candidates}: the one that is a factor of N; level 3 {four candidates}: the one that is prime;
// level 4 {N}: N as a product of primes.

bool is_prime(Int value)
{
    // Covers 0, 1 and negative values. The loop that looks for a prime below starts from 0 and
    // depends on this answer to run at all.
    if (value < 2)
        return false;
    // It is enough to try divisors up to the square root, since a composite number has one no
    // larger than that. For 199 the last divisor tried is 14, as 15 × 15 is 225.
    for (Int d = 2; d * d <= value; ++d) {
        if (value % d == 0)
            return false;
    }
    return true;
}

// "15, 28, 40 and 51", shuffled so that the right one is anywhere.
std::string listed(std::vector<Int>& candidates, Rng& rng)
{
    // The shuffle works on the caller's own list and not on a copy. The callers build their given
    // numbers from that list after this call, so these follow the order printed in the question;
    // built earlier, they would keep the right answer in first place.
    std::ranges::shuffle(candidates, rng);
    std::string list;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        list += i == 0 ? "" : i + 1 == candidates.size() ? " and " : ", ";
        list += n(candidates[i]);
    }
    return list;
}

// Writes the answer in the plain characters a person can type, x and ^, where the questions
// themselves use × and raised digits. The primes come out in rising order and an exponent of 1 is
// left off: 360 gives 2^3 x 3^2 x 5. A value of 1 gives an empty string.
std::string prime_factorisation(Int value)
{
    std::string written;
    // The divisor p runs through all whole numbers without a test for primes. A composite p cannot
    // divide what is left, because its own prime factors are smaller and have already been divided
    // out. The loop ends when nothing but 1 remains.
    for (Int p = 2; value > 1; ++p) {
        Int times = 0;
        while (value % p == 0) {
            value /= p;
            ++times;
        }
        if (times == 0)
            continue;
        written += (written.empty() ? "" : " x ") + n(p) + (times > 1 ? "^" + n(times) : "");
    }
    return written;
}

GeneratedQuestion factors_multiples_primes(int level, QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    // Adds wrong answers to a list that already holds the right one, until there are four
    // different numbers. The test passed in must refuse any second right answer, or the question
    // would be ambiguous. The range must hold at least three numbers that pass, otherwise the loop
    // does not end.
    auto fill = [&](std::vector<Int>& candidates, Int low, Int high, auto&& fits) {
        while (candidates.size() < 4) {
            Int value = pick(rng, low, high);
            if (fits(value) && std::ranges::find(candidates, value) == candidates.end())
                candidates.push_back(value);
        }
    };
    switch (level) {
    case 1: {
        Int k = pick(rng, 3, 12);
        Int multiple = k * pick(rng, 3, 12);
        std::vector<Int> candidates{multiple};
        // The right answer is k times 3 to 12. The others are any numbers from 10 to 150 that
        // leave a remainder, so with k = 7 a candidate of 84 is turned down, as it would be a
        // second multiple.
        fill(candidates, 10, 150, [&](Int v) { return v % k != 0; });
        std::string list = listed(candidates, rng);
        std::string question;
        if (!word) {
            question = chance(rng, 0.5) ? "Which of these numbers is a multiple of " + n(k) + ": " + list + "?"
                                        : "Only one of " + list + " is a multiple of " + n(k) + ". Which one?";
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who + " packs eggs in boxes of " + n(k)
                    + ". Which of these numbers of eggs fills the boxes with none left over: " + list + "?";
                break;
            case 1:
                question = "A lighthouse flashes every " + n(k)
                    + " seconds, starting when a clock reads 0 seconds. Which of these clock readings, in seconds, "
                      "is the time of a flash: "
                    + list + "?";
                break;
            default:
                question = "Chairs for a concert are set out in rows of " + n(k)
                    + ". Which of these numbers of chairs makes only full rows: " + list + "?";
            }
        }
        // Built after listed has shuffled the candidates, with k in front of them, so a verifier
        // sees the four numbers in the order of the question.
        std::vector<Int> given{k};
        given.insert(given.end(), candidates.begin(), candidates.end());
        return finish(question, n(multiple), AnswerForm::WholeNumber, given);
    }
    case 2: {
        Int number = 0;
        std::vector<Int> proper;
        // Collects the factors from 3 to 60 below the number itself, so that 1, 2 and the number
        // are not offered. Primes have none, and neither does 122, whose factors are 1, 2, 61 and
        // 122; the list is then still empty and another number is drawn.
        while (proper.empty()) {
            number = pick(rng, 24, 200);
            for (Int d = 3; d < number && d <= 60; ++d) {
                if (number % d == 0)
                    proper.push_back(d);
            }
        }
        Int factor = proper[static_cast<std::size_t>(pick(rng, 0, static_cast<Int>(proper.size()) - 1))];
        std::vector<Int> candidates{factor};
        // The upper limit keeps the wrong candidates below the number, where a larger one could be
        // dismissed at sight: for 40 they run up to 39, and for 60 they stop at 59. The test
        // leaves the factor chosen above as the only right one in the list.
        fill(candidates, 3, std::min<Int>(number - 1, 60), [&](Int v) { return number % v != 0; });
        std::string list = listed(candidates, rng);
        std::string question;
        if (!word) {
            question = chance(rng, 0.5) ? "Which of these numbers is a factor of " + n(number) + ": " + list + "?"
                                        : "Only one of " + list + " is a factor of " + n(number) + ". Which one?";
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who + " wants to share " + n(number)
                    + " sweets equally with none left over. Among which of these numbers of friends can " + who
                    + " share them: " + list + "?";
                break;
            case 1:
                question = "A club of " + n(number)
                    + " members splits into teams that are all the same size, with nobody left out. Which of these "
                      "team sizes works: "
                    + list + "?";
                break;
            default:
                question = "A ribbon " + n(number)
                    + " centimetres long is cut into equal pieces with nothing left over. Which of these piece "
                      "lengths, in centimetres, is possible: "
                    + list + "?";
            }
        }
        std::vector<Int> given{number};
        given.insert(given.end(), candidates.begin(), candidates.end());
        return finish(question, n(factor), AnswerForm::WholeNumber, given);
    }
    case 3: {
        Int prime = 0;
        // Draws again until the number is prime, which makes all primes from 11 to 199 equally
        // likely. The wrong candidates below come from composite numbers of about the same size.
        while (!is_prime(prime))
            prime = pick(rng, 11, 199);
        std::vector<Int> candidates{prime};
        // Odd composites that are not multiples of 5 look most like primes.
        fill(candidates, 21, 199, [](Int v) { return v % 2 != 0 && v % 5 != 0 && !is_prime(v); });
        std::string list = listed(candidates, rng);
        std::string question;
        if (!word) {
            question = chance(rng, 0.5) ? "Which of these numbers is prime: " + list + "?"
                                        : "Only one of " + list + " is a prime number. Which one?";
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who + "'s locker code is a prime number. It is one of " + list + ". Which one is it?";
                break;
            case 1:
                question = who
                    + " has a number of counters that can only be laid out as a rectangle in a single "
                      "row. Which of these could the number of counters be: "
                    + list + "?";
                break;
            default:
                question = "In a quiz, the prize goes to the one prime number among " + list
                    + ". Which number wins the prize?";
            }
        }
        return finish(question, n(prime), AnswerForm::WholeNumber, candidates);
    }
    default: {
        // Drawn evenly from the numbers up to 5,000 with at least three prime factors, two of
        // them different, none above 23: hard enough to need a factor tree, small enough for one.
        Int number = 0;
        // Dividing out every p up to 23 leaves 1 exactly when no prime factor is larger than that.
        // 360 is 2·2·2·3·3·5 with count 6 and distinct 3, and is accepted; 1,024 has only the
        // prime 2, 77 has two factors in all, and 58 leaves 29, so these are refused.
        for (bool fits = false; !fits;) {
            number = pick(rng, 30, 5000);
            Int rest = number;
            Int count = 0;
            Int distinct = 0;
            for (Int p = 2; p <= 23; ++p) {
                // The comparison adds 1 when p divides what is left. It has to come before the
                // inner loop, which removes p altogether and would leave nothing to count.
                distinct += rest % p == 0;
                for (; rest % p == 0; rest /= p)
                    ++count;
            }
            fits = rest == 1 && count >= 3 && distinct >= 2;
        }
        std::string answer = prime_factorisation(number);
        std::string example;
        // Takes the first sample that differs from the real answer, so that the instructions do
        // not give it away. For 84, which is 2^2 x 3 x 7, the second sample is shown instead.
        for (std::string candidate : {"2^2 x 3 x 7", "2 x 3^3 x 11", "2^4 x 5 x 13"}) {
            if (candidate != answer) {
                example = candidate;
                break;
            }
        }
        std::string how = " Write your answer like " + example
            + ", with the primes from smallest to largest, ^ for a power and x between the factors.";
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 4)) {
            case 0:
                question = "Write " + n(number) + " as a product of prime factors.";
                break;
            case 1:
                question = "Express " + n(number) + " as a product of its prime factors.";
                break;
            case 2:
                question = "Break " + n(number) + " down into a product of primes.";
                break;
            case 3:
                question = "What is " + n(number) + " as a product of prime numbers?";
                break;
            default:
                question = "Find the prime factorisation of " + n(number) + ".";
            }
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who + " multiplies some prime numbers together, some of them more than once, and gets "
                    + n(number) + ". Which primes did " + who + " multiply?";
                break;
            case 1:
                question = "A safe opens when " + who + " types its code, " + n(number)
                    + ", as a product of prime numbers. What must " + who + " type?";
                break;
            default:
                question = "A teacher has " + n(number)
                    + " counters and splits them into equal groups again and again, each time into a prime number "
                      "of groups, until every group holds one counter. Which primes does the teacher use?";
            }
        }
        // The answer is a text and not a number, so the instructions about the order of the
        // primes, ^ and x go with both styles of question. They describe exactly what
        // prime_factorisation writes and must be changed together with it.
        return finish(question + how, answer, AnswerForm::Stated, {number});
    }
    }
}

// ---------------------------------------------------------------------------------------------
// HCF and LCM
// given: the numbers, in the order the question states them; level 1 the HCF of two, level 2 the
// LCM of two, level 3 the HCF of three, level 4 the LCM of three.

GeneratedQuestion hcf_lcm(int level, QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    const bool highest = level == 1 || level == 3;
    const std::size_t amount = level <= 2 ? 2 : 3;
    std::vector<Int> numbers;
    Int answer = 0;
    // Draws complete sets of numbers until one has a worthwhile answer. The list is cleared on
    // each pass, as the inner loops only fill it up to the wanted amount.
    for (;;) {
        numbers.clear();
        if (highest) {
            // A common factor times numbers that share none.
            Int common = pick(rng, 2, level == 1 ? 15 : 20);
            // The common factor guarantees that the HCF is at least 2, but it need not be the HCF
            // itself: 4 times 6 and 4 times 9 are 24 and 36, whose HCF is 12. That is why the
            // answer is worked out from the numbers afterwards. There are twelve different
            // multiples to draw from, so the loop ends.
            while (numbers.size() < amount) {
                Int value = common * pick(rng, 1, 12);
                if (std::ranges::find(numbers, value) == numbers.end())
                    numbers.push_back(value);
            }
        } else {
            while (numbers.size() < amount) {
                Int value = level == 2 ? pick(rng, 2, 12) * pick(rng, 1, 9) : pick(rng, 2, 24);
                if (value > 1 && std::ranges::find(numbers, value) == numbers.end())
                    numbers.push_back(value);
            }
        }
        // Each fold starts from the value that leaves the first number unchanged: gcd(0, x) is x
        // and lcm(1, x) is x. Starting both from 1 would make every HCF 1, and starting both from
        // 0 would make every LCM 0.
        answer = highest ? 0 : 1;
        for (Int value : numbers)
            answer = highest ? std::gcd(answer, value) : std::lcm(answer, value);
        // Not one of the numbers themselves, and no common factor of 1 to find.
        bool trivial = std::ranges::find(numbers, answer) != numbers.end() || answer == 1;
        // A trivial set is one where a number is its own answer, such as 6 and 18 with the HCF 6,
        // or 4 and 12 with the LCM 12. The ceiling of 600 is for the LCM alone, which can grow
        // quickly: three numbers below 25, such as 17, 19 and 23, already reach 7,429.
        if (!trivial && (highest || answer <= 600))
            break;
    }
    std::string list;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        list += (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ") + n(numbers[i]);
    const std::string who = text::name(rng);
    const bool three = amount == 3;
    std::string question;
    if (!word) {
        std::string what = highest ? "highest common factor" : "lowest common multiple";
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "What is the " + what + " of " + list + "?";
            break;
        case 1:
            question = std::string("Find the ") + (highest ? "HCF" : "LCM") + " of " + list + ".";
            break;
        default:
            question = "Work out the " + what + " of " + list + ".";
        }
    } else if (highest) {
        // The bead and pencil stories ask how many equal groups can be made, the ribbon story how
        // long each piece is; all three answers are the HCF. 24 red and 36 blue beads make 12
        // bracelets of 2 and 3 beads, and ribbons of 24 and 36 centimetres are cut into pieces of
        // 12.
        const auto& v = numbers;
        switch (pick(rng, 0, 2)) {
        case 0:
            question = who + " has " + n(v[0]) + " red beads" + (three ? ", " : " and ") + n(v[1]) + " blue beads"
                + (three ? " and " + n(v[2]) + " green beads" : "") + ". " + who
                + " makes identical bracelets that use up all the beads. What is the greatest number of bracelets "
                + who + " can make?";
            break;
        case 1:
            question = std::string(three ? "Three" : "Two") + " ribbons, " + list
                + " centimetres long, are cut into pieces that are all the same length, as long as possible, with "
                  "nothing left over. How long is each piece, in centimetres?";
            break;
        default:
            question = "A teacher has " + n(v[0]) + " pencils" + (three ? ", " : " and ") + n(v[1]) + " rubbers"
                + (three ? " and " + n(v[2]) + " rulers" : "")
                + " and makes identical packs that use all of them. What is the greatest number of packs the "
                  "teacher can make?";
        }
    } else {
        // The stories ask for the LCM itself. In the party and hot dog wordings that is the number
        // of items and not of packs: packs of 8 and 10 lead to 40 hot dogs, from 5 packs and 4
        // packs.
        const auto& v = numbers;
        switch (pick(rng, 0, 2)) {
        case 0:
            question = std::string(three ? "Three" : "Two") + " buses leave a station together. They come back every "
                + list + " minutes. After how many minutes do they next all leave the station together?";
            break;
        case 1:
            question = std::string(three ? "Three" : "Two") + " lights flash together. Then they flash every " + list
                + " seconds. After how many seconds do they next all flash together?";
            break;
        default:
            question = three ? "For a party, " + who + " buys plates in packs of " + n(v[0]) + ", cups in packs of "
                    + n(v[1]) + " and napkins in packs of " + n(v[2]) + ". What is the smallest number of each that "
                    + who + " can buy to have the same number of all three?"
                             : "Hot dogs come in packs of " + n(v[0]) + " and buns in packs of " + n(v[1])
                    + ". What is the smallest number of hot dogs " + who + " can buy to have exactly one bun for each?";
        }
    }
    return finish(question, n(answer), AnswerForm::WholeNumber, numbers);
}

// ---------------------------------------------------------------------------------------------
// Exponents
// given: levels 1 and 3 {a, m, b, n}: a^m + b^n (negative bases at level 3); level 2 {a, m, b, n}:
// a^m × b^n; level 4 {a, m, n, p}: k in a^m × a^n ÷ a^p = a^k.

struct Power {
    // The base may be negative, as it is at level 3. The exponent has to be 0 or more, because
    // power treats anything below 0 like 0.
    Int base;
    Int exponent;
};

// A power of a positive base that is fair to work out by hand.
Power friendly_power(Rng& rng)
{
    // The first two cases share a branch, so squares come up twice as often as each other kind.
    // The ceiling on the base falls as the exponent rises, which keeps the values at 1,024 or
    // less: 20² is 400, 10³ is 1,000, 5⁴ is 625, and 4⁵ and 2^10 are both 1,024.
    switch (pick(rng, 0, 5)) {
    case 0:
    case 1:
        return {pick(rng, 2, 20), 2};
    case 2:
        return {pick(rng, 2, 10), 3};
    case 3:
        return {pick(rng, 2, 5), 4};
    case 4:
        return {pick(rng, 2, 4), 5};
    default:
        return {2, pick(rng, 6, 10)};
    }
}

// The base goes through bracketed because a minus sign in front of a bare power belongs to the
// result: -3² is read as -9, while power(-3, 2) gives 9, the value of (-3)².
std::string written(const Power& p) { return bracketed(p.base) + sup(p.exponent); }

GeneratedQuestion exponents(int level, QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    if (level == 4) {
        // The base starts at 2. With a base of 1 every k would satisfy the equation, and there
        // would be no single answer.
        Int a = pick(rng, 2, 12);
        Int m = pick(rng, 2, 12);
        // Named n2 because a local variable called n would hide the function n, which this branch
        // needs for writing numbers.
        Int n2 = pick(rng, 2, 12);
        // In a story p stays below m + n2, so k is at least 1 and each share is a real number of
        // things. Standard questions allow any p up to 15, so k can be 0 or negative: 2 + 3 - 15 =
        // -10. The answer form at the end follows the same split.
        Int p = pick(rng, 2, word ? m + n2 - 1 : 15);
        Int k = m + n2 - p;
        std::string base = n(a);
        std::string question;
        if (!word) {
            question = "Find k when " + base + sup(m) + " × " + base + sup(n2) + " ÷ " + base + sup(p) + " = " + base
                + "<sup>k</sup>.";
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "A dish holds " + base + sup(m) + " bacteria. They multiply by " + base + sup(n2)
                    + ", and then they are split equally into " + base + sup(p) + " dishes. Each dish then holds "
                    + base + "<sup>k</sup> bacteria. What is k?";
                break;
            case 1:
                question = "A computer has " + base + sup(m) + " folders with " + base + sup(n2)
                    + " files in each. The files are shared equally across " + base + sup(p)
                    + " drives, so that each drive gets " + base + "<sup>k</sup> files. What is k?";
                break;
            default:
                question = "A factory packs " + base + sup(m) + " boxes with " + base + sup(n2)
                    + " beads in each. It sends the beads equally to " + base + sup(p)
                    + " shops, so that each shop gets " + base + "<sup>k</sup> beads. What is k?";
            }
        }
        return finish(question, n(k), word ? AnswerForm::WholeNumber : AnswerForm::SignedWholeNumber, {a, m, n2, p});
    }
    Power first{};
    Power second{};
    Int answer = 0;
    if (level == 1) {
        first = friendly_power(rng);
        second = friendly_power(rng);
        answer = power(first.base, first.exponent) + power(second.base, second.exponent);
    } else if (level == 2) {
        do {
            // Stories count real boxes and floors: no power of 0 or 1 there.
            first = {pick(rng, 2, 9), pick(rng, word ? 2 : 0, 4)};
            second = {pick(rng, 2, 9), pick(rng, word ? 2 : 0, 4)};
            // The product is worked out inside the loop because its size is one of the tests.
            // Nothing larger than 50,000 is kept, nor a pair in which both exponents are 0 or 1. A
            // single small exponent may stay in a standard question: 7^0 × 6^3 = 216.
            answer = power(first.base, first.exponent) * power(second.base, second.exponent);
        } while (answer > 50000 || (first.exponent < 2 && second.exponent < 2));
    } else {
        // The base is negative and the exponent may be 0, so a question can rest on (-4)^0 being
        // 1.
        first = {-pick(rng, 2, 6), pick(rng, 0, 5)};
        // An exponent of 1 and results above 1,000 in size are replaced by a square or a cube. The
        // size is tested on the positive base, since (-5)^5 = -3,125 would otherwise pass as below
        // the limit. After the change the value is at most 216 in size.
        if (first.exponent == 1 || power(-first.base, first.exponent) > 1000)
            first.exponent = pick(rng, 2, 3);
        second = {pick_nonzero(rng, -10, 10), pick(rng, 2, 3)};
        // Powers of 1 and -1 are too plain, so these bases become 3 and -3. The answer is worked
        // out after this line and so uses the base that is printed.
        if (second.base == 1 || second.base == -1)
            second.base *= 3;
        answer = power(first.base, first.exponent) + power(second.base, second.exponent);
    }
    std::vector<Int> given{first.base, first.exponent, second.base, second.exponent};
    // Puts the pair in either order, since friendly powers commute in both sums and products and
    // the answer stands. The given numbers and the powers have to be swapped together, or the
    // given order would no longer match the text. Level 3 is left out, so its negative base stays
    // in front.
    if (chance(rng, 0.5) && level != 3) {
        std::swap(given[0], given[2]);
        std::swap(given[1], given[3]);
        std::swap(first, second);
    }
    std::string x = written(first);
    std::string y = written(second);
    std::string question;
    if (!word) {
        question = exercise(rng, x + (level == 2 ? " × " : " + ") + y);
    } else if (level == 1) {
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "A library has " + x + " books on one floor and " + y
                + " books on another. How many books are on the two floors altogether?";
            break;
        case 1:
            question = who + "'s computer stores " + x + " photos in one folder and " + y
                + " photos in another. How many photos is that in total?";
            break;
        default:
            question = who + " counts " + x + " ants in one nest and " + y + " ants in another. How many ants does "
                + who + " count altogether?";
        }
    } else if (level == 2) {
        switch (pick(rng, 0, 3)) {
        case 0:
            question = who + "'s school orders a crate that holds " + x + " boxes, and each box holds " + y
                + " pencils. How many pencils are in the crate?";
            break;
        case 1:
            question = who + " counts the windows of an office block: it has " + x + " floors with " + y
                + " windows on each floor. How many windows does it have?";
            break;
        case 2:
            question = who + "'s aunt has a farm with " + x + " fields and " + y
                + " sheep in each field. How many sheep are on the farm?";
            break;
        default:
            question = who + " has " + x + " photo albums with " + y + " photos in each album. How many photos does "
                + who + " have?";
        }
    } else {
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "In a card game, " + who + " scores " + x + " points in the first round and " + y
                + " points in the second. What is " + who + "'s total score?";
            break;
        case 1:
            question = "A quiz gives " + x + " points for one answer and " + y
                + " points for another. How many points do the two answers give together?";
            break;
        default:
            question = "A number machine works out " + x + " and then adds " + y + ". What number comes out?";
        }
    }
    return finish(question, n(answer), level == 3 ? AnswerForm::SignedWholeNumber : AnswerForm::WholeNumber, given);
}

// ---------------------------------------------------------------------------------------------
// Square and cube roots
// given: level 1 {p, ±q}: √p ± √q; level 2 {c, ±p}: ∛c ± √p; level 3 {p, ±c}: √p ± ∛c with larger
// numbers; level 4 {a, b}: √a × √b, a whole number though a and b need not be squares.

struct Shape {
    // The noun follows "square" or "rectangular" and is made plural by adding an s, so it must be
    // a word that allows both. The symbol is printed with a raised 2 after it, and has to be the
    // short form of the unit in the same row.
    std::string_view noun;
    std::string_view unit;  // the length unit, plural
    std::string_view symbol;
};

constexpr std::array kSquares{Shape{"tile", "centimetres", "cm"}, Shape{"garden", "metres", "m"},
                              Shape{"photo", "centimetres", "cm"}, Shape{"rug", "metres", "m"},
                              Shape{"field", "metres", "m"}};

GeneratedQuestion roots(int level, QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    if (level == 4) {
        constexpr std::array<Int, 10> kSquareFree{2, 3, 5, 6, 7, 10, 11, 13, 14, 15};
        Int a = 0;
        Int b = 0;
        Int answer = 0;
        // √a × √a would be a itself.
        while (a == b || a > 1000 || b > 1000) {
            // Both numbers are the same square-free s times a square, so neither is a square
            // itself, yet the product of their roots is whole: √(s·x²) × √(s·y²) = s·x·y. With s =
            // 6, x = 2 and y = 3 the question is √24 × √54, and the answer is 36, the root of
            // 1,296.
            Int s = text::pick_from(rng, kSquareFree);
            Int x = pick(rng, 1, 8);
            Int y = pick(rng, 1, 8);
            a = s * x * x;
            b = s * y * y;
            answer = s * x * y;
        }
        std::string x = "√" + n(a);
        std::string y = "√" + n(b);
        std::string question;
        if (!word) {
            question = exercise(rng, x + " × " + y);
        } else {
            const Shape& shape = text::pick_from(rng, kSquares);
            std::string unit(shape.unit);
            std::string noun(shape.noun);
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "A rectangular " + noun + " is " + x + " " + unit + " wide and " + y + " " + unit
                    + " long. What is its area, in " + std::string(shape.symbol) + "<sup>2</sup>?";
                break;
            case 1:
                question = who + " measures a rectangular " + noun + " as " + x + " " + unit + " by " + y + " " + unit
                    + ". What is its area, in " + std::string(shape.symbol) + "<sup>2</sup>?";
                break;
            default:
                question = "The sides of a rectangular " + noun + " are " + x + " " + unit + " and " + y + " " + unit
                    + ". How many " + std::string(shape.symbol) + "<sup>2</sup> does it cover?";
            }
        }
        return finish(question, n(answer), AnswerForm::WholeNumber, {a, b});
    }
    // The roots themselves: first and second, the second added or taken away.
    Int first_root = 0;
    Int second_root = 0;
    // At most one of the two is set: level 1 has two square roots, level 2 starts with the cube
    // root and level 3 ends with it. The code below depends on the position of the cube and not on
    // the level number, except for ranges, units and the answer form.
    bool first_is_cube = level == 2;
    bool second_is_cube = level == 3;
    switch (level) {
    case 1:
        first_root = pick(rng, 1, 20);
        second_root = pick(rng, 1, 20);
        break;
    case 2:
        // Cube roots have a lower ceiling than square roots because their radicands grow faster:
        // 12 gives 1,728 and 25 gives 625 here, while at level 3 the limits of 40 and 15 give
        // 1,600 and 3,375.
        first_root = pick(rng, 2, 12);
        second_root = pick(rng, 1, 25);
        break;
    default:
        first_root = pick(rng, 11, 40);
        second_root = pick(rng, 2, 15);
    }
    bool take = chance(rng, 0.5);
    // Differences that must stay positive are put right before anything is written. Standard
    // questions at levels 2 and 3 are not touched and may end below zero. Two equal roots cannot
    // be mended by a swap, so the whole question is drawn afresh by calling roots again.
    if (take && (level == 1 || word) && first_root <= second_root) {
        // The stories measure how much longer one side is; level 1 stays above zero.
        if (first_root == second_root)
            return roots(level, style, rng);
        // The roots change places but the kinds do not, so at level 2 the larger value becomes the
        // cube root. Roots 5 and 9 turn into 9 and 5, which is ∛729 - √25 = 4. A swap that brings
        // in a cube root above 12, such as 20, is given up and drawn again.
        std::swap(first_root, second_root);
        if (level == 2 && first_root > 12)
            return roots(level, style, rng);
    }
    // The radicands are built from whole roots, so the roots are exact and no square root is ever
    // computed. This has to come after the swap above, as each root is raised according to its
    // final position.
    auto radicand = [](Int root, bool cube) { return cube ? root * root * root : root * root; };
    auto symbol = [](bool cube) { return std::string(cube ? "∛" : "√"); };
    Int first = radicand(first_root, first_is_cube);
    Int second = radicand(second_root, second_is_cube);
    Int answer = take ? first_root - second_root : first_root + second_root;
    std::string x = symbol(first_is_cube) + n(first);
    std::string y = symbol(second_is_cube) + n(second);
    std::string question;
    if (!word) {
        question = exercise(rng, x + (take ? " - " : " + ") + y);
    } else if (level == 1) {
        const Shape& shape = text::pick_from(rng, kSquares);
        std::string noun(shape.noun);
        std::string area = std::string(shape.symbol) + "<sup>2</sup>";
        std::string unit(shape.unit);
        std::string intro;
        switch (pick(rng, 0, 2)) {
        case 0:
            intro = "Two square " + noun + "s have areas of " + n(first) + " " + area + " and " + n(second) + " " + area
                + ".";
            break;
        case 1:
            intro = who + " has a square " + noun + " with an area of " + n(first) + " " + area
                + " and another with an area of " + n(second) + " " + area + ".";
            break;
        default:
            intro = "A square " + noun + " covers " + n(first) + " " + area + ". A second square " + noun + " covers "
                + n(second) + " " + area + ".";
        }
        question = intro
            + (take ? " How much longer is a side of the first " + noun + " than a side of the second, in " + unit + "?"
                    : " Placed side by side, how wide are they together, in " + unit + "?");
    } else {
        // A cube and a square, each given by its volume or area.
        Int cube = first_is_cube ? first : second;
        // At the levels that reach this branch exactly one term is a cube, so the other is the
        // square. The pair is sorted by kind to describe the two objects, and put back into the
        // order of the question further down.
        Int square = first_is_cube ? second : first;
        bool metres = level == 3;
        std::string unit = metres ? "metres" : "centimetres";
        std::string volume = grouped(cube) + (metres ? " m" : " cm") + sup(3);
        std::string area = grouped(square) + (metres ? " m" : " cm") + sup(2);
        std::string cube_thing;
        std::string square_thing;
        switch (pick(rng, 0, 2)) {
        case 0:
            cube_thing = metres ? "cube-shaped water tank" : "cube-shaped gift box";
            square_thing = metres ? "square yard" : "square tile";
            break;
        case 1:
            cube_thing = metres ? "cube-shaped storage room" : "wooden cube";
            square_thing = metres ? "square garden" : "square card";
            break;
        default:
            cube_thing = metres ? "cube-shaped shipping crate" : "ice cube";
            square_thing = metres ? "square field" : "square napkin";
        }
        std::string cube_part = text::with_article(cube_thing) + " with a volume of " + volume;
        std::string square_part = text::with_article(square_thing) + " with an area of " + area;
        // Drops the first word of the name for the second mention: "wooden cube" becomes "cube"
        // and "cube-shaped gift box" becomes "gift box". A new name must therefore have at least
        // two words.
        std::string cube_edge = "an edge of the " + cube_thing.substr(cube_thing.find(' ') + 1);
        if (cube_thing.starts_with("cube-shaped"))
            cube_edge = "an edge of the " + cube_thing.substr(12);
        // Skips the seven characters of "square " including the space, so each name for the square
        // object has to begin with exactly that.
        std::string square_side = "a side of the " + square_thing.substr(7);
        std::string first_part = first_is_cube ? cube_part : square_part;
        std::string second_part = first_is_cube ? square_part : cube_part;
        std::string first_length = first_is_cube ? cube_edge : square_side;
        std::string second_length = first_is_cube ? square_side : cube_edge;
        question = who + " has " + first_part + " and " + second_part + "."
            + (take ? " How much longer is " + first_length + " than " + second_length + ", in " + unit + "?"
                    : " How long are " + first_length + " and " + second_length + " laid end to end, in " + unit + "?");
    }
    // The subtraction is marked on the radicand: ∛729 - √25 is given as {729, -25}. The minus
    // belongs to the operation and not under the root sign, so a verifier has to take the root of
    // the size and then apply the sign.
    Int signed_second = take ? -second : second;
    // Standard subtractions at levels 2 and 3 can come out negative, and -1 forces the signed form
    // for them even when this one is positive, so the form does not reveal the sign. In the other
    // cases the answer is at least 1 and whole_form gives the unsigned form.
    return finish(question, n(answer), whole_form(take && !word && level > 1 ? -1 : answer), {first, signed_second});
}

// ---------------------------------------------------------------------------------------------
// Standard form
// given: level 1 {m, e}: m × 10^e as an ordinary number, where m is the mantissa's digits (3.45 is
// 345; no zero at its end); level 2 {N}: N in standard form; level 3 {m, e}: m × 10^e, e negative,
// as a decimal; level 4 {m1, e1, m2, e2}: the product in standard form.

// A mantissa's digits: 1 to 3 significant figures, none a trailing zero; mostly 2 or 3, as
// there are few with one.
Int mantissa_digits(Rng& rng, Int lowest_figures = 1)
{
    // One time in ten the draw is a single figure, otherwise two or three. The minimum is applied
    // afterwards, so with a minimum of 2 that rare draw becomes two figures.
    Int figures = std::max(lowest_figures, chance(rng, 0.1) ? 1 : pick(rng, 2, 3));
    Int value = 0;
    // The last digit must not be 0, since 340 would be written 3.40 and really has two figures.
    // The starting value of 0 makes the loop run; for one figure the range is 1 to 9, where each
    // draw is accepted.
    while (value % 10 == 0)
        value = pick(rng, power(10, figures - 1), power(10, figures) - 1);
    return value;
}

// Places the decimal point after the first digit by asking for one decimal place fewer than there
// are digits: 345 with 2 places is 3.45, and a single digit gets 0 places.
std::string mantissa(Int digits) { return text::decimal(digits, static_cast<int>(digits_of(digits)) - 1); }

// The exponent passed in belongs to the last digit, so the number is digits × 10^exponent; the
// exponent of standard form belongs to the first. For 345 and 4 the shift is 3 - 1, and the result
// is 3.45 x 10^6. The callers convert in the other direction before they call.
std::string standard_form_answer(Int digits, Int exponent)
{
    // A product of two mantissas may end in zeros although neither factor does: 12 × 25 = 300
    // becomes 3 with the exponent raised by 2. The test for 10 or more ends the loop for 0, which
    // would otherwise be divided for ever.
    while (digits % 10 == 0 && digits >= 10) {
        digits /= 10;
        ++exponent;
    }
    // The digits stand for d.ddd × 10^(figures - 1).
    return mantissa(digits) + " x 10^" + n(exponent + digits_of(digits) - 1);
}

std::string standard_form_how(const std::string& answer)
{
    std::string example;
    // The sample shown must not be the answer itself. 720,000 is 7.2 x 10^5, so for that number
    // the second sample, 3.9 x 10^-4, is shown.
    for (std::string candidate : {"7.2 x 10^5", "3.9 x 10^-4", "6.15 x 10^8"}) {
        if (candidate != answer) {
            example = candidate;
            break;
        }
    }
    return " Write your answer like " + example
        + ", with a lower-case x, ^ before the power and no zeros at the end of the first number.";
}

GeneratedQuestion standard_form(int level, QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    switch (level) {
    case 1: {
        Int digits = mantissa_digits(rng);
        Int exponent = pick(rng, 3, 9);
        std::string shown = mantissa(digits) + " × 10" + sup(exponent);
        // The digits already hold the decimals of the mantissa, so the power of ten is smaller by
        // their number: 3.45 × 10^5 is 345 × 10^3 = 345,000. The exponent is at least 3 and there
        // are at most three digits, so the power passed on is 1 or more, as power requires.
        Int value = digits * power(10, exponent - (digits_of(digits) - 1));
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "Write " + shown + " as an ordinary number.";
                break;
            case 1:
                question = "What is " + shown + " written as an ordinary number?";
                break;
            default:
                question = "Write " + shown + " without using a power of 10.";
            }
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who + " reads that a country has a population of " + shown
                    + ". Write this as an ordinary number.";
                break;
            case 1:
                question = who + "'s telescope photographs " + shown
                    + " stars. How many stars is that, as an "
                      "ordinary number?";
                break;
            default:
                question = who + " reads that a beach has " + shown
                    + " grains of sand. Write this number as an ordinary number.";
            }
        }
        return finish(question, n(value), AnswerForm::WholeNumber, {digits, exponent});
    }
    case 2: {
        Int digits = mantissa_digits(rng, 2);
        Int exponent = pick(rng, 3, 9);
        Int value = digits * power(10, exponent - (digits_of(digits) - 1));
        // The exponent of the last digit goes in, the same one that built the value above. For 345
        // and 5 that is 3, and standard_form_answer adds the 2 again to give 3.45 x 10^5.
        std::string answer = standard_form_answer(digits, exponent - (digits_of(digits) - 1));
        std::string shown = grouped(value);
        std::string question;
        if (!word) {
            question = chance(rng, 0.5) ? "Write " + shown + " in standard form."
                                        : "Express " + shown + " in standard form.";
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "A country has " + shown + " people. Write this number in standard form.";
                break;
            case 1:
                question = "A probe travels " + shown + " kilometres into space. Write this distance in standard form.";
                break;
            default:
                question = "A website had " + shown + " visits last year. " + who
                    + " writes this number in standard form. What does " + who + " write?";
            }
        }
        return finish(question + standard_form_how(answer), answer, AnswerForm::Stated, {value});
    }
    case 3: {
        Int digits = mantissa_digits(rng);
        Int exponent = -pick(rng, 1, 7);
        // The exponent moves the point to the left and the mantissa's own decimals come on top:
        // 3.45 × 10^-2 needs 2 + 3 - 1 = 4 places, and 345 with 4 places is 0.0345. As the last
        // digit is not 0, each of these places is needed.
        int places = static_cast<int>(-exponent + digits_of(digits) - 1);
        std::string shown = mantissa(digits) + " × 10" + sup(exponent);
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "Write " + shown + " as a decimal.";
                break;
            case 1:
                question = "What is " + shown + " written as an ordinary number?";
                break;
            default:
                question = "Write " + shown + " as a decimal, without a power of 10.";
            }
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "A grain of pollen under " + who + "'s microscope is " + shown
                    + " metres wide. Write this width as a decimal, in metres.";
                break;
            case 1:
                question = "A sheet of paper is " + shown + " metres thick. " + who
                    + " writes this as a decimal. What does " + who + " write?";
                break;
            default:
                question = "A speck of dust on " + who + "'s desk has a mass of " + shown
                    + " grams. Write this mass as a decimal, in grams.";
            }
        }
        return finish(question, text::decimal(digits, places), AnswerForm::Decimal, {digits, exponent}, places);
    }
    default: {
        Int first = 0;
        Int second = 0;
        Int first_exponent = 0;
        Int second_exponent = 0;
        std::string answer;
        // A product between 1 and 10 has a power of 0, which standard form does not need; and
        // "1 × 10^5" is better written 10^5, which is not this level's exercise.
        while (answer.empty() || answer.ends_with("^0") || first == 1 || second == 1) {
            // The loop starts on an empty answer and redraws everything when a product is refused.
            // The test for ^0 includes the caret, so an answer ending in 10^10 is kept while 10^0
            // is not.
            first = mantissa_digits(rng);
            second = mantissa_digits(rng);
            // Shortens the second mantissa by one figure when the two have more than four between
            // them: three and two figures become three and one, three and three become three and
            // two. The cut may leave a zero at the end, as 305 becomes 30, and the loop below then
            // replaces it with a single digit.
            if (digits_of(first) + digits_of(second) > 4)
                second /= 10;
            while (second % 10 == 0 || second == 0)
                second = pick(rng, 1, 9);
            // In stories the numbers count sacks, seconds and households. A mantissa has at most
            // three figures, so an exponent of 2 or more makes each a whole number: 3.45 × 10^2 is
            // 345. Standard questions also use negative exponents.
            first_exponent = word ? pick(rng, 2, 8) : pick_nonzero(rng, -6, 9);
            second_exponent = word ? pick(rng, 2, 6) : pick_nonzero(rng, -6, 9);
            // Each exponent is first lowered to that of the last digit, then the two are added, to
            // match the whole-number product. For 4 × 10^3 and 2.5 × 10^4 the product is 4 × 25 =
            // 100 and the exponent 3 + 3 = 6; removing two zeros gives 1 x 10^8.
            answer = standard_form_answer(
                first * second, first_exponent - (digits_of(first) - 1) + second_exponent - (digits_of(second) - 1));
        }
        std::string x = mantissa(first) + " × 10" + sup(first_exponent);
        std::string y = mantissa(second) + " × 10" + sup(second_exponent);
        std::string question;
        if (!word) {
            question = chance(rng, 0.5) ? "Work out (" + x + ") × (" + y + ") and give the result in standard form."
                                        : "Calculate (" + x + ") × (" + y + "), in standard form.";
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "A sack holds " + x + " grains of rice. How many grains are there in " + y
                    + " sacks? Give the number in standard form.";
                break;
            case 1:
                question = "A signal travels " + x + " metres every second. How far does it travel in " + y
                    + " seconds? Give the distance in metres, in standard form.";
                break;
            default:
                question = "A country has " + x + " households, and each uses " + y
                    + " litres of water a year. How many litres is that in total? Give it in standard form.";
            }
        }
        return finish(question + standard_form_how(answer), answer, AnswerForm::Stated,
                      {first, first_exponent, second, second_exponent});
    }
    }
}
}

// Each entry gives a title, a description, the titles of topics that come before it, the number of
// levels and the function that writes the questions. The earlier topics are named by plain text,
// so renaming a title means changing it wherever it is listed; each one named stands higher up in
// this list. The level count has to match what the function distinguishes, as a higher level would
// fall into its last branch.
std::vector<Topic> number_topics()
{
    return {
        {"Place value and rounding",
         "Read the value of a digit and round whole numbers, decimals and significant figures.",
         {},
         4,
         place_value},
        {"Adding and subtracting whole numbers",
         "Add and subtract whole numbers from two digits to five, with carrying and borrowing.",
         {"Place value and rounding"},
         4,
         add_subtract},
        {"Multiplying and dividing whole numbers",
         "Times tables, then short and long multiplication and division of whole numbers.",
         {"Adding and subtracting whole numbers"},
         3,
         multiply_divide},
        {"Arithmetic",
         "A review of the four operations on whole numbers, ending with two-step calculations.",
         {"Adding and subtracting whole numbers", "Multiplying and dividing whole numbers"},
         4,
         arithmetic},
        {"Negative numbers",
         "Add, subtract, multiply and divide with negative numbers, in temperatures, floors and balances.",
         {"Arithmetic"},
         4,
         negative_numbers},
        {"Order of operations",
         "Work out calculations with several operations in the right order: brackets, powers, then × and ÷, "
         "then + and -.",
         {"Arithmetic", "Negative numbers"},
         4,
         order_of_operations},
        {"Decimals",
         "Add, subtract, multiply and divide decimals.",
         {"Place value and rounding", "Arithmetic"},
         4,
         decimals},
        {"Factors, multiples and primes",
         "Recognise multiples, factors and prime numbers, and write a number as a product of primes.",
         {"Multiplying and dividing whole numbers"},
         4,
         factors_multiples_primes},
        {"HCF and LCM",
         "Find the highest common factor and the lowest common multiple of two or three numbers.",
         {"Factors, multiples and primes"},
         4,
         hcf_lcm},
        {"Exponents",
         "Work out powers, including zero powers and negative bases, and use the laws of indices.",
         {"Multiplying and dividing whole numbers", "Negative numbers"},
         4,
         exponents},
        {"Square and cube roots",
         "Find square and cube roots of perfect squares and cubes, and multiply square roots.",
         {"Exponents"},
         4,
         roots},
        {"Standard form",
         "Write large and small numbers in standard form and back, and multiply numbers in standard form.",
         {"Exponents", "Decimals"},
         4,
         standard_form},
    };
}
}
