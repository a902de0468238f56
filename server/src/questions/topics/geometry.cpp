/*
 * Builds practice questions on shape and measurement, and lists them as nine topics in
 * geometry_topics. A generator gets a level, a style and an Rng. It draws numbers until they give
 * a clean answer, works the answer out in integers or as a rounded value, writes a plain or story
 * question around them, and passes question, answer and stated numbers on through whole,
 * hundredths or finish; time-of-day answers are put together by hand. Nothing is kept between
 * calls except the table of right-angled triangles, built on first use. Stories often redraw the
 * numbers, so answers and texts must be made from the final values.
 */
#include "questions/topics/topics.h"

#include "questions/question_text.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace velmora::server {

namespace {

using text::finish;
using text::Int;
using text::n;
using text::pick;
using text::pick_from;

// The answer must already be an exact integer, because it is turned into text here with no
// rounding step. Callers make sure of that by drawing numbers whose halves, quotients or roots
// come out whole. The given numbers must be the final ones, in the order set out in the comment
// above each topic, so a story that redraws a length has to do so before this call.
GeneratedQuestion whole(std::string question, Int answer, std::vector<Int> given)
{
    return finish(std::move(question), n(answer), AnswerForm::WholeNumber, std::move(given));
}

// An answer worked with π as 3.14: the value in hundredths is exact, so it is given to 2 places.
GeneratedQuestion hundredths(std::string question, Int value_in_hundredths, std::vector<Int> given)
{
    // The value is an integer count of hundredths, so 314 times a diameter of 25 gives 7850, which
    // stands for 78.5, with no floating-point step in between. The 2 passed to decimal and the 2
    // passed to finish are the same number of places and have to change together.
    return finish(std::move(question), text::decimal(value_in_hundredths, 2), AnswerForm::Decimal, std::move(given), 2);
}

// "a, b and c".
std::string listed(const std::vector<std::string>& items)
{
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator goes in front of every item but the first, and the last one gets " and ".
        // Two items therefore read "a and b" with no comma, one item stands alone, and an empty
        // list gives an empty string.
        if (i > 0)
            joined += i + 1 == items.size() ? " and " : ", ";
        joined += items[i];
    }
    return joined;
}

std::string degrees(Int angle) { return n(angle) + "°"; }

// Keeps the order of the angles, since the question has to state them in the same order as they
// are given to whole.
std::vector<std::string> in_degrees(const std::vector<Int>& angles)
{
    std::vector<std::string> written;
    written.reserve(angles.size());
    for (Int angle : angles)
        written.push_back(degrees(angle));
    return written;
}

// The unit comes back with superscript markup in it, so the result is meant for question text.
// Taking a string_view lets both the drawn unit strings and the constant unit tables be passed
// directly.
std::string squared(std::string_view unit) { return std::string(unit) + "<sup>2</sup>"; }
std::string cubed(std::string_view unit) { return std::string(unit) + "<sup>3</sup>"; }

// "1 metre", "4 metres": story lengths that can be 1.
std::string metres(Int amount) { return text::count(amount, text::Noun{"metre", "metres"}); }

// Serves just the calculator levels of circles. Wherever a question says to use 3.14, the code
// multiplies by the integer 314 instead, so that the answer matches that approximation exactly and
// not the true value.
constexpr double kPi = 3.14159265358979323846;

// The value to `places` decimal places as a scaled whole number, or nothing when it sits so close
// to a half that a calculator's last digit could round it either way.
std::optional<Int> rounded(double value, int places)
{
    // With value 3.14159 and places 1, scaled is 31.4159 and its fraction is 0.4159, so the result
    // is 31, read as 3.1. With 2.25 the fraction is exactly one half and nothing is returned.
    // Callers treat that as a sign to draw other numbers, so they need a range in which some
    // number does round clearly.
    double scaled = value * std::pow(10.0, places);
    double fraction = scaled - std::floor(scaled);
    // The margin is measured after scaling, so at one decimal place it covers values within about
    // a ten-millionth of a half. It also absorbs the small error that the multiplication and any
    // square root before it leave in a double.
    if (std::abs(fraction - 0.5) < 1e-6)
        return std::nullopt;
    // The caller must know the number of places to read the result, because just the scaled
    // integer is returned: 159 at one place means 15.9. The same places value has to go to
    // text::decimal and to finish.
    return static_cast<Int>(std::floor(scaled + 0.5));
}

// A plain question draws one of these and uses it for all its lengths, so the answer needs no
// conversion. Stories mostly write their own fixed units, which is why they often ignore the unit
// drawn at the top of the generator.
constexpr std::array<std::string_view, 3> kLengthUnits{"mm", "cm", "m"};
// Circle centres and triangle corners are labelled as in a textbook.
constexpr std::array<std::string_view, 6> kCentres{"O", "P", "C", "M", "Q", "K"};

// ---- Angles ----------------------------------------------------------------------------------
// given: the known angles in degrees, in the order the question states them. The unknown angle
// makes up the total of its figure: two known angles on a straight line at level 1 (180°), three
// around a point at level 2 (360°), the interior angles of a triangle or a quadrilateral at
// level 3 and of a pentagon or a hexagon at level 4 (one known angle fewer than the sides).

// Known angles between low and high whose missing partner, total minus their sum, is in the same
// range and differs from each of them.
std::vector<Int> angles_short_of(Rng& rng, int known, Int total, Int low, Int high)
{
    // Draws a whole set of angles and throws it away if the remainder does not fit, rather than
    // repairing one angle. For two angles in 15 to 120 on a line of 180, 50 and 60 leave 70 and
    // pass, 100 and 75 leave 5 and fail, and 60 and 60 leave 60 and fail as a repeat. The loop
    // ends only if some set fits, so the total must lie between known + 1 times low and known + 1
    // times high, with room for the missing angle to differ.
    for (;;) {
        std::vector<Int> angles;
        Int sum = 0;
        for (int i = 0; i < known; ++i) {
            angles.push_back(pick(rng, low, high));
            sum += angles.back();
        }
        Int missing = total - sum;
        // The find keeps the answer from being one of the numbers printed in the question. The
        // known angles may still equal one another.
        if (missing >= low && missing <= high && std::ranges::find(angles, missing) == angles.end())
            return angles;
    }
}

// One row per figure that angles can ask about at levels 3 and 4. The wording and the numbers of a
// row depend on each other: known is one fewer than the number of sides, known_count is that
// number as a word, and ordinal names the angle after it.
struct Polygon {
    std::string_view shape;
    std::string_view known_count;  // how many angles are known, as a word
    std::string_view ordinal;      // which angle is asked for
    int known;
    // Bounds for the known angles and for the missing one alike. The highs in the table are all
    // below 180, which keeps every corner of the figure convex, so that it looks like an ordinary
    // triangle, quadrilateral, pentagon or hexagon.
    Int low;
    Int high;
    std::array<std::string_view, 4> things;  // what in a story has this shape
};

// The order of the rows matters: angles takes the first two for level 3 and the next two above it,
// by index. A new shape put in the middle would move another shape to a different level.
constexpr std::array kPolygons{
    Polygon{"triangle", "Two", "third", 2, 15, 140, {"sail", "road sign", "flag", "flower bed"}},
    Polygon{"quadrilateral", "Three", "fourth", 3, 40, 170, {"field", "plot of land", "garden", "paving slab"}},
    Polygon{"pentagon", "Four", "fifth", 4, 60, 170, {"badge", "flower bed", "paving stone", "field"}},
    Polygon{"hexagon", "Five", "sixth", 5, 80, 175, {"tile", "flower bed", "table top", "badge"}},
};

// At every level the known angles are drawn first and the answer is what they leave of the total;
// the later draws choose just the wording. A level below 1 acts as level 1 and one above 4 acts as
// level 4. The name is drawn even for plain questions, so both styles use the generator in the
// same way up to the choice of angles.
GeneratedQuestion angles(int level, QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    if (level <= 1) {
        // The cap of 120 applies to the missing angle too. Known angles of 50 and 60 give an
        // answer of 70, and the printed order of the two is the order passed on as given.
        auto known = angles_short_of(rng, 2, 180, 15, 120);
        Int answer = 180 - known[0] - known[1];
        std::string a = degrees(known[0]), b = degrees(known[1]);
        std::string question;
        if (!word) {
            question = text::chance(rng, 0.5)
                ? "Three angles lie side by side on a straight line. Two of them are " + a + " and " + b
                    + ". Find the third angle, in degrees."
                : "The angles " + a + ", " + b + " and x° together make a straight line. Find x, in degrees.";
        } else {
            // Each story has to place its angles along one straight edge, since the answer assumes
            // a total of 180. In the first two stories one angle is measured from the left and the
            // other from the right, so what is asked for is the part between them and not a
            // difference.
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who
                    + " cycles to a junction where two side roads leave a straight main road, both on the "
                      "same side. One side road makes an angle of "
                    + a + " with the main road on the left, and the other an angle of " + b
                    + " with the main road on the right. What is the angle between the two side roads, in degrees?";
                break;
            case 1:
                question = who
                    + " stands on a straight beach and looks at two boats. The line to the first boat "
                      "makes an angle of "
                    + a + " with the shore on the left, and the line to the second boat an angle of " + b
                    + " with the shore on the right. Through how many degrees does " + who
                    + " turn to look from one boat to the other?";
                break;
            default:
                question = who
                    + " cuts half a pizza into three slices, all from the middle of its straight edge. Two "
                      "of the slices have angles of "
                    + a + " and " + b + " at that point. What is the angle of the third slice, in degrees?";
                break;
            }
        }
        return whole(question, answer, known);
    }
    if (level == 2) {
        // The limit of 200 lets one angle be larger than a straight angle: 200, 60 and 70 are a
        // valid draw and leave 30. The lower limit of 20 holds for the answer as well.
        auto known = angles_short_of(rng, 3, 360, 20, 200);
        Int answer = 360 - known[0] - known[1] - known[2];
        std::string list = listed(in_degrees(known));
        std::string question;
        if (!word) {
            question = text::chance(rng, 0.5)
                ? "Four angles meet at a point. Three of them are " + list + ". Find the fourth angle, in degrees."
                : "The angles around a point are "
                    + listed({degrees(known[0]), degrees(known[1]), degrees(known[2]), "x°"}) + ". Find x, in degrees.";
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who
                    + " cuts a round cake into four slices from its centre. Three of the slices have angles "
                      "of "
                    + list + " at the centre. What is the angle of the fourth slice, in degrees?";
                break;
            case 1:
                question = "A spinner that " + who
                    + " made for the school fair is split into four sections. Three of "
                      "them have angles of "
                    + list + " at the centre. What is the angle of the fourth section, in degrees?";
                break;
            default:
                question = "Four straight paths meet at a fountain in the park where " + who
                    + " walks the dog. Three of the angles between neighbouring paths are " + list
                    + ". What is the fourth angle, in degrees?";
                break;
            }
        }
        return whole(question, answer, known);
    }
    // Level 3 adds 0 or 1 to index 0, a triangle or a quadrilateral. Any higher level adds it to
    // index 2, a pentagon or a hexagon. Levels 1 and 2 have already returned, so the index stays
    // within the four rows.
    const Polygon& polygon = kPolygons[static_cast<std::size_t>((level == 3 ? 0 : 2) + pick(rng, 0, 1))];
    // The figure has known + 1 sides and its interior angles add up to 180 times the sides less
    // two. A triangle has 2 known angles and a total of 180; a hexagon has 5 and a total of 720.
    Int total = (polygon.known + 1 - 2) * 180;
    auto known = angles_short_of(rng, polygon.known, total, polygon.low, polygon.high);
    // Subtracts in a loop because the number of known angles runs from 2 to 5 here. For a
    // quadrilateral with 80, 95 and 110 the answer goes 360, 280, 185, 75.
    Int answer = total;
    for (Int angle : known)
        answer -= angle;
    std::string shape(polygon.shape);
    std::string question;
    if (!word) {
        if (text::chance(rng, 0.5)) {
            question = std::string(polygon.known_count) + " of the interior angles of a " + shape + " are "
                + listed(in_degrees(known)) + ". Find the " + std::string(polygon.ordinal) + " angle, in degrees.";
        } else {
            // The unknown is added as one more item before the list is joined, so it comes last
            // and gets the " and ": 50°, 60° and x°. Just the text is extended; known itself keeps
            // the stated numbers alone, because it is what goes to whole.
            auto with_x = in_degrees(known);
            with_x.push_back("x°");
            question = "The interior angles of a " + shape + " are " + listed(with_x) + ". Find x, in degrees.";
        }
    } else {
        std::string thing(pick_from(rng, polygon.things));
        std::string list = listed(in_degrees(known));
        switch (pick(rng, 0, 2)) {
        case 0:
            question = who + "'s " + thing + " is shaped like a " + shape + ". " + std::string(polygon.known_count)
                + " of its angles are " + list + ". What is the size of its last angle, in degrees?";
            break;
        case 1:
            question = who + " is making " + text::with_article(thing) + " in the shape of a " + shape
                + " and has measured its angles as " + list
                + ". What must the one angle still to measure be, in degrees?";
            break;
        default:
            question = who + " draws a plan of " + text::with_article(thing) + " shaped like a " + shape
                + ", with angles of " + list
                + " and one angle left unmarked. How big is the unmarked angle, in "
                  "degrees?";
            break;
        }
    }
    return whole(question, answer, known);
}

// ---- Perimeter and area ----------------------------------------------------------------------
// given: level 1 (perimeter of a rectangle) and level 2 (its area): length, width. Level 3: area,
// width; the perimeter is asked for, the length found first. Level 4: the outer rectangle's
// length and width, then the length and width of the rectangle cut from it; the area left is
// asked for.

GeneratedQuestion perimeter_and_area(int level, QuestionStyle style, Rng& rng)
{
    // Each level has its own block that draws the sides, words the question and returns; level 4
    // and above is what remains at the end. The name, unit and rectangle label are drawn up front
    // whether or not the chosen wording uses them.
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    std::string unit(pick_from(rng, kLengthUnits));
    static constexpr std::array<std::string_view, 5> kLabels{"ABCD", "PQRS", "EFGH", "JKLM", "WXYZ"};
    std::string rectangle = "rectangle " + std::string(pick_from(rng, kLabels));
    if (level <= 1) {
        Int length = pick(rng, 3, 60);
        // The width is strictly less than the length, so the words long and wide are true in all
        // the wordings. The length starts at 3 because the range 2 to length - 1 must hold at
        // least one number.
        Int width = pick(rng, 2, length - 1);
        Int answer = 2 * (length + width);
        std::string l = n(length), w = n(width);
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "Find the perimeter of " + rectangle + ", which is " + l + " " + unit + " long and " + w
                    + " " + unit + " wide, in " + unit + ".";
                break;
            case 1:
                question = "The " + rectangle + " measures " + l + " " + unit + " by " + w + " " + unit
                    + ". What is its perimeter in " + unit + "?";
                break;
            default:
                question = "Calculate the perimeter, in " + unit + ", of " + rectangle + " with length " + l + " "
                    + unit + " and width " + w + " " + unit + ".";
                break;
            }
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who + " puts a fence all the way around a rectangular vegetable garden " + l
                    + " metres long and " + w + " metres wide. How many metres of fence are needed?";
                break;
            case 1:
                question = who + " glues ribbon around the edge of a rectangular card " + l + " centimetres long and "
                    + w + " centimetres wide. How many centimetres of ribbon does " + who + " use?";
                break;
            default:
                question = "The school playground is a rectangle " + l + " metres long and " + w + " metres wide. "
                    + who + " runs once around its edge. How many metres does " + who + " run?";
                break;
            }
        }
        return whole(question, answer, {length, width});
    }
    if (level == 2) {
        Int length = pick(rng, 3, 40);
        // As at level 1, the upper limit rules out a square, and the smallest length of 3 leaves a
        // width of 2.
        Int width = pick(rng, 2, length - 1);
        std::string l = n(length), w = n(width);
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "Find the area of " + rectangle + ", which is " + l + " " + unit + " long and " + w + " "
                    + unit + " wide, in " + squared(unit) + ".";
                break;
            case 1:
                question = "The " + rectangle + " measures " + l + " " + unit + " by " + w + " " + unit
                    + ". What is its area in " + squared(unit) + "?";
                break;
            default:
                question = "Calculate the area, in " + squared(unit) + ", of " + rectangle + " with length " + l + " "
                    + unit + " and width " + w + " " + unit + ".";
                break;
            }
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who + "'s new carpet must cover a rectangular floor " + l + " metres long and " + w
                    + " metres wide. How many square metres of carpet are needed?";
                break;
            case 1:
                question = who + " covers a rectangular notice board " + l + " centimetres long and " + w
                    + " centimetres wide with squares of paper 1 cm by 1 cm. How many squares are needed?";
                break;
            default:
                question = "A rectangular lawn is " + l + " metres long and " + w + " metres wide. " + who
                    + " sows grass seed over all of it. What area is sown, in m<sup>2</sup>?";
                break;
            }
        }
        return whole(question, length * width, {length, width});
    }
    if (level == 3) {
        // The two sides are drawn first and the area is made from them, so the solver's division
        // comes out whole. A width of 8 and a length of 12 give an area of 96; 96 divided by 8 is
        // 12, and the perimeter is 40. Squares are drawn again, because the side to be found would
        // then equal the side already stated.
        Int width = pick(rng, 2, 20);
        Int length = pick(rng, 3, 30);
        while (length == width)
            length = pick(rng, 3, 30);
        Int area = length * width;
        Int answer = 2 * (length + width);
        std::string a = n(area), w = n(width);
        std::string question;
        if (!word) {
            question = text::chance(rng, 0.5) ? "The " + rectangle + " has an area of " + a + " " + squared(unit)
                    + " and a width of " + w + " " + unit + ". Find its perimeter, in " + unit + "."
                                              : "The area of " + rectangle + " is " + a + " " + squared(unit)
                    + ". One of its sides is " + w + " " + unit + " long. What is its perimeter in " + unit + "?";
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who + "'s rectangular garden has an area of " + a + " m<sup>2</sup> and is " + w
                    + " metres wide. How many metres of fence go all the way around it?";
                break;
            case 1:
                question = "A rectangular playing field covers " + a + " square metres and is " + metres(width)
                    + " wide. " + who
                    + " paints a white line all the way around its edge. How long is the line, in metres?";
                break;
            default:
                // A poster is tens of centimetres across.
                width = 10 * pick(rng, 2, 6) + pick(rng, 0, 9);
                // The length is 1 to 40 more than the new width, so it can neither equal it nor be
                // shorter.
                length = width + pick(rng, 1, 40);
                // The earlier texts and results were made from the old sides, so all four are
                // worked out again. A width of 42 and a length of 60 give an area of 2520 and a
                // perimeter of 204. Leaving out area would go unseen in the question but would
                // pass a stale number to whole after the switch.
                a = n(length * width);
                w = n(width);
                answer = 2 * (length + width);
                area = length * width;
                question = who + " makes a rectangular poster with an area of " + a + " cm<sup>2</sup>. It is " + w
                    + " cm wide. How many centimetres of tape go once around its edge?";
                break;
            }
        }
        return whole(question, answer, {area, width});
    }
    // The cut is at least 1 and at least one unit shorter than the rectangle in both directions,
    // so cutting it from a corner leaves an L shape and not a smaller rectangle. The smallest
    // width of 4 always leaves a choice of cut. A 20 by 10 rectangle with a 5 by 4 cut leaves 200
    // - 20 = 180.
    Int length = pick(rng, 5, 40);
    // The template argument is spelled out because std::min needs both arguments to have one type,
    // and 30 is a plain int. The minimum keeps the width from being greater than the length.
    Int width = pick(rng, 4, std::min<Int>(30, length));
    Int cut_length = pick(rng, 1, length - 1);
    Int cut_width = pick(rng, 1, width - 1);
    // This value and the given list below serve the plain wordings, which return before the
    // stories. The stories work both out afresh, since one of them draws new numbers.
    Int answer = length * width - cut_length * cut_width;
    std::string question;
    std::vector<Int> given{length, width, cut_length, cut_width};
    if (!word) {
        question = text::chance(rng, 0.5) ? "A rectangle " + n(length) + " " + unit + " by " + n(width) + " " + unit
                + " has a rectangle " + n(cut_length) + " " + unit + " by " + n(cut_width) + " " + unit
                + " cut out of one corner. Find the area of the shape that is left, in " + squared(unit) + "."
                                          : "A rectangle " + n(cut_length) + " " + unit + " by " + n(cut_width) + " "
                + unit + " is cut from the corner of a rectangle " + n(length) + " " + unit + " by " + n(width) + " "
                + unit + ". What area is left, in " + squared(unit) + "?";
        return whole(question, answer, given);
    }
    switch (pick(rng, 0, 2)) {
    case 0: {
        // A wall is wider than it is tall, and its window fits inside it.
        length = pick(rng, 4, 15);
        width = pick(rng, 3, 6);
        // The window is at least 2 metres narrower and 1 metre lower than the wall, so some wall
        // is left on every draw. A wall 10 by 4 with a window 3 by 2 leaves 34 square metres.
        // Lengths here can be 1, which is why the text uses metres() and not a fixed plural.
        cut_length = pick(rng, 1, length - 2);
        cut_width = pick(rng, 1, width - 1);
        question = who + " paints a wall " + metres(length) + " wide and " + metres(width) + " high. It has a window "
            + metres(cut_length) + " wide and " + metres(cut_width)
            + " high, which is not painted. How many square metres of wall does " + who + " paint?";
        break;
    }
    case 1:
        question = "A rectangular lawn is " + metres(length) + " long and " + metres(width) + " wide. In one corner "
            + who + " builds a rectangular patio " + metres(cut_length) + " by " + metres(cut_width)
            + ". What area of lawn is left, in m<sup>2</sup>?";
        break;
    default:
        question = who + " cuts a rectangle " + n(cut_length) + " cm by " + n(cut_width)
            + " cm out of one corner of a sheet of card " + n(length) + " cm by " + n(width)
            + " cm. What is the area of the card that is left, in cm<sup>2</sup>?";
        break;
    }
    // Recomputed from the current four lengths and not taken from answer and given, because the
    // wall story has replaced them all. Reusing the earlier values would pair that story with
    // another rectangle's answer.
    return whole(question, length * width - cut_length * cut_width, {length, width, cut_length, cut_width});
}

// ---- Area of triangles and parallelograms --------------------------------------------------------
// given: level 1 (a parallelogram) and level 2 (a triangle): base, perpendicular height. Level 3: a
// triangle's area, then its base; its height is asked for. Level 4: a rectangle's width and
// height, then the height of the triangle on its top edge; the whole shape's area is asked for.

GeneratedQuestion triangles_and_parallelograms(int level, QuestionStyle style, Rng& rng)
{
    // The label for a triangle and the one for a four-cornered shape are both drawn before the
    // level is looked at, so a level uses one of them or neither. What the levels share is the
    // need for a whole answer: wherever an area is halved, the draw is repeated until the product
    // is even.
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    std::string unit(pick_from(rng, kLengthUnits));
    static constexpr std::array<std::string_view, 5> kLabels{"ABC", "PQR", "XYZ", "DEF", "LMN"};
    std::string label(pick_from(rng, kLabels));
    static constexpr std::array<std::string_view, 5> kFourCorners{"ABCD", "PQRS", "EFGH", "JKLM", "WXYZ"};
    std::string four_corners(pick_from(rng, kFourCorners));
    if (level <= 1) {
        Int base = pick(rng, 3, 30);
        Int height = pick(rng, 2, 25);
        // The sloping side of a parallelogram cannot be shorter than its perpendicular height, so
        // it is made 1 to 9 longer. It appears in some wordings as a number the solver must not
        // use, and so it is left out of given. With base 12, height 5 and slant 8 the area is 60,
        // not 96.
        Int slant = height + pick(rng, 1, 9);
        std::string b = n(base) + " " + unit, h = n(height) + " " + unit;
        std::string question;
        if (!word) {
            question = text::chance(rng, 0.5)
                ? "Parallelogram " + four_corners + " has a base of " + b + " and a perpendicular height of " + h
                    + ". Find its area, in " + squared(unit) + "."
                : "Parallelogram " + four_corners + " has a base of " + b + ", sloping sides of " + n(slant) + " "
                    + unit + " and a perpendicular height of " + h + ". Find its area, in " + squared(unit) + ".";
        } else {
            static constexpr std::array<std::string_view, 3> kThings{"flower bed", "tile", "sticker"};
            std::string thing(pick_from(rng, kThings));
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who + "'s " + thing + " is a parallelogram with a base of " + b
                    + " and a perpendicular height of " + h + ". What is its area, in " + squared(unit) + "?";
                break;
            case 1:
                question = who + " paints a parking space shaped like a parallelogram. Its base is " + n(base)
                    + " metres, its sloping sides are " + n(slant)
                    + " metres long and the distance straight across "
                      "between its long sides is "
                    + n(height) + " metres. What area does " + who + " paint, in m<sup>2</sup>?";
                break;
            default:
                question = "A sign on " + who + "'s door is a parallelogram with a base of " + n(base)
                    + " cm and a perpendicular height of " + n(height) + " cm. What is its area, in cm<sup>2</sup>?";
                break;
            }
        }
        return whole(question, base * height, {base, height});
    }
    if (level == 2) {
        Int base = 0, height = 0;
        // Half of base times height is whole only when at least one of them is even. 7 and 5 give
        // 35 and are drawn again; 7 and 6 give 42 and an area of 21. The integer division in the
        // return statement loses nothing because of this.
        do {
            base = pick(rng, 3, 40);
            height = pick(rng, 2, 40);
        } while (base * height % 2 != 0);
        std::string b = n(base) + " " + unit, h = n(height) + " " + unit;
        std::string question;
        if (!word) {
            question = text::chance(rng, 0.5) ? "Triangle " + label + " has a base of " + b
                    + " and a perpendicular height of " + h + ". Find its area, in " + squared(unit) + "."
                                              : "Find the area, in " + squared(unit) + ", of triangle " + label
                    + " with base " + b + " and height " + h + ".";
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                // A sail needs its own range, and so its own even-product check. The texts b and h
                // still hold the earlier numbers, so this story and the ones after it write base
                // and height directly; the return statement then uses whichever pair is current.
                do {
                    base = pick(rng, 2, 12);
                    height = pick(rng, 3, 20);
                } while (base * height % 2 != 0);
                question = "The sail of " + who + "'s boat is a triangle with a base of " + n(base)
                    + " metres and a height of " + n(height)
                    + " metres. What is the area of the sail, in "
                      "m<sup>2</sup>?";
                break;
            case 1:
                question = who + " cuts a triangular pennant for a flag line. It has a base of " + n(base)
                    + " cm and a height of " + n(height) + " cm. What is its area, in cm<sup>2</sup>?";
                break;
            default:
                question = "A triangular flower bed in " + who + "'s garden has one side of " + n(base)
                    + " metres, and its corner opposite that side is " + n(height)
                    + " metres from it. What area does the flower bed cover, in m<sup>2</sup>?";
                break;
            }
        }
        return whole(question, base * height / 2, {base, height});
    }
    if (level == 3) {
        Int base = 0, height = 0;
        // Besides the even product, base and height must differ, or the height asked for would be
        // the base already stated. Base 8 and height 5 give an area of 20, and the solver gets
        // back to 5 by doubling to 40 and dividing by 8.
        do {
            base = pick(rng, 2, 30);
            height = pick(rng, 2, 30);
        } while (base * height % 2 != 0 || base == height);
        Int area = base * height / 2;
        std::string question;
        if (!word) {
            question = text::chance(rng, 0.5) ? "Triangle " + label + " has an area of " + n(area) + " " + squared(unit)
                    + " and a base of " + n(base) + " " + unit + ". Find its perpendicular height, in " + unit + "."
                                              : "The area of triangle " + label + " is " + n(area) + " " + squared(unit)
                    + ". Its base is " + n(base) + " " + unit + ". How tall is the triangle, in " + unit + "?";
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "The triangular sail of " + who + "'s boat has an area of " + n(area)
                    + " m<sup>2</sup> and a base of " + n(base) + " metres. How tall is the sail, in metres?";
                break;
            case 1:
                question = who + " wants a triangular pennant with an area of " + n(area)
                    + " cm<sup>2</sup> and a base of " + n(base) + " cm. How tall must it be, in centimetres?";
                break;
            default:
                question = "A triangular corner of " + who + "'s garden covers " + n(area)
                    + " square metres. Along the fence it is " + n(base)
                    + " metres long. How far is its far corner from the fence, in metres?";
                break;
            }
        }
        return whole(question, height, {area, base});
    }
    // A building front for the level 4 story, with upper limits that suit its size. The unit is
    // written with a leading space because it is joined straight onto a number, unlike the plain
    // unit, which needs a space added.
    struct Front {
        std::string_view thing, unit, area_unit;
        // Limits for the width, for the height of the rectangle and for the height of the triangle
        // above it, all in the row's own unit. The lower limit is 2 for each of them, so the
        // limits must not go below that.
        Int widest, tallest, highest_rise;
    };
    static constexpr std::array kFronts{
        Front{"the front of a garden shed", " metres", "m<sup>2</sup>", 10, 5, 4},
        Front{"the end wall of a barn", " metres", "m<sup>2</sup>", 30, 12, 10},
        Front{"the front of a doll's house", " cm", "cm<sup>2</sup>", 80, 60, 40},
    };
    const Front& front = pick_from(rng, kFronts);
    Int width = 0, wall = 0, rise = 0;
    // Only the triangle's half has to come out whole, so the check leaves the wall height out.
    // Story numbers stay within the chosen front's limits, while plain questions use one fixed set
    // of ranges.
    do {
        width = word ? pick(rng, 2, front.widest) : pick(rng, 2, 30);
        wall = word ? pick(rng, 2, front.tallest) : pick(rng, 2, 25);
        rise = word ? pick(rng, 2, front.highest_rise) : pick(rng, 1, 20);
    } while (width * rise % 2 != 0);
    // Rectangle and triangle share the same width, and the product is formed before it is halved,
    // so the division is exact. Width 8, wall 5 and rise 3 give 40 + 12 = 52.
    Int answer = width * wall + width * rise / 2;
    std::string question;
    if (!word) {
        question = "A shape is a rectangle " + n(width) + " " + unit + " wide and " + n(wall) + " " + unit
            + " tall with a triangle on its top edge. The triangle's top corner is " + n(rise) + " " + unit
            + " above that edge. Find the area of the whole shape, in " + squared(unit) + ".";
    } else {
        std::string lengths(front.unit);
        question = who + " paints " + std::string(front.thing) + ". It is a rectangle " + n(width) + lengths
            + " wide and " + n(wall) + lengths + " tall, with a triangle on top whose peak is " + n(rise) + lengths
            + " higher. What area does " + who + " paint, in " + std::string(front.area_unit) + "?";
    }
    return whole(question, answer, {width, wall, rise});
}

// What a circle in a story can be.
constexpr std::array<std::string_view, 4> kWheeled{"bike", "scooter", "go-kart", "wheelbarrow"};
// These lists hold just nouns; the sizes are set beside the stories in circles. A new entry has to
// make sense for every range its list is used with: the garden circles appear with diameters of 2
// to 99 metres at level 1 and 3 to 60 metres at level 3.
constexpr std::array<std::string_view, 3> kGardenCircles{"pond", "flower bed", "paddling pool"};
constexpr std::array<std::string_view, 3> kParcels{"cake", "hat box", "drum"};
constexpr std::array<std::string_view, 3> kFloorCovers{"rug", "mat", "blanket"};
constexpr std::array<std::string_view, 3> kLawns{"park", "garden", "school field"};
constexpr std::array<std::string_view, 3> kTables{"table", "tray", "stool"};
constexpr std::array<std::string_view, 3> kBigCircles{"trampoline", "paddling pool", "sandpit"};
constexpr std::array<std::string_view, 3> kFaces{"clock", "mirror", "wall plate"};

// ---- Circles ----------------------------------------------------------------------------------
// given: level 1 the diameter (circumference with π as 3.14), level 2 the radius (area with π as
// 3.14), level 3 the diameter (area with the calculator's π, to 1 decimal place), level 4 the
// circumference (radius with the calculator's π, to 1 decimal place).

GeneratedQuestion circles(int level, QuestionStyle style, Rng& rng)
{
    // The first two levels use 3.14 and integers, so any number drawn will do. The last two use
    // the real π and round to one place, so they repeat the draw until the rounding is clear, and
    // they add the calculator hint to the finished question.
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    std::string unit(pick_from(rng, kLengthUnits));
    std::string centre(pick_from(rng, kCentres));
    const std::string calculator = " Use the π button on your calculator.";
    if (level <= 1) {
        // The range is wide because it serves the plain wordings, whose text d is made from it at
        // once. Each story draws a diameter to suit its own object and prints that one instead,
        // leaving d unused.
        Int diameter = pick(rng, 2, 400);
        std::string d = n(diameter);
        std::string question;
        if (!word) {
            question = text::chance(rng, 0.5) ? "A circle with centre " + centre + " has a diameter of " + d + " "
                    + unit + ". Using 3.14 for π, find its circumference, in " + unit + "."
                                              : "Find the circumference, in " + unit + ", of a circle with centre "
                    + centre + " and diameter " + d + " " + unit + ". Use 3.14 for π.";
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                diameter = pick(rng, 30, 90);
                question = "The wheel of " + who + "'s " + std::string(pick_from(rng, kWheeled)) + " has a diameter of "
                    + n(diameter)
                    + " cm. How far does it roll forward when the wheel turns once, in cm? Use 3.14 for π.";
                break;
            case 1:
                diameter = pick(rng, 2, 99);
                question = who + " puts edging all the way around a round "
                    + std::string(pick_from(rng, kGardenCircles)) + " with a diameter of " + n(diameter)
                    + " metres. How many metres of edging are needed? Use 3.14 for π.";
                break;
            default:
                diameter = pick(rng, 12, 60);
                question = who + " ties a ribbon once around a round " + std::string(pick_from(rng, kParcels))
                    + " with a diameter of " + n(diameter) + " cm. How long must the ribbon be, in cm? Use 3.14 for π.";
                break;
            }
        }
        // Reads diameter after the stories have had their chance to replace it. A wheel of 50 cm
        // gives 15700 hundredths, which is 157 cm for one turn.
        return hundredths(question, 314 * diameter, {diameter});
    }
    if (level == 2) {
        Int radius = pick(rng, 2, 250);
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "A circle with centre " + centre + " has a radius of " + n(radius) + " " + unit
                    + ". Using 3.14 for π, find its area, in " + squared(unit) + ".";
                break;
            case 1:
                question = "Find the area, in " + squared(unit) + ", of a circle with centre " + centre + " and radius "
                    + n(radius) + " " + unit + ". Use 3.14 for π.";
                break;
            default:
                question = "Taking π as 3.14, calculate the area of a circle of radius " + n(radius) + " " + unit
                    + " and centre " + centre + ", in " + squared(unit) + ".";
                break;
            }
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                radius = pick(rng, 20, 200);
                question = who + " buys a round " + std::string(pick_from(rng, kFloorCovers)) + " with a radius of "
                    + n(radius) + " cm. What area of floor does it cover, in cm<sup>2</sup>? Use 3.14 for π.";
                break;
            case 1:
                radius = pick(rng, 2, 60);
                question = "A sprinkler in " + who + "'s " + std::string(pick_from(rng, kLawns))
                    + " waters a circle of grass with a radius of " + n(radius)
                    + " metres. What area does it water, in m<sup>2</sup>? Use 3.14 for π.";
                break;
            default:
                radius = pick(rng, 30, 120);
                question = who + " paints the top of a round " + std::string(pick_from(rng, kTables))
                    + " with a radius of " + n(radius)
                    + " cm. What area is painted, in cm<sup>2</sup>? Use 3.14 for π.";
                break;
            }
        }
        // The radius is squared in integers before the result is read as hundredths: a radius of
        // 10 gives 314 times 100, or 31400, which is 314. As with the circumference, the value
        // used is the one the chosen wording printed.
        return hundredths(question, 314 * radius * radius, {radius});
    }
    // The story and the span of its numbers come first; a number is then drawn again until its
    // rounding is clear-cut.
    const auto frame = word ? pick(rng, 0, 2) : pick(rng, 3, 4);
    if (level == 3) {
        // Indexed by frame, so the order must match the cases of the switch below: rows 0 to 2 are
        // the ranges of the three stories and rows 3 and 4 belong to the two plain wordings.
        // Moving a case without its row would give a clock face the size of a trampoline.
        static constexpr std::array<std::pair<Int, Int>, 5> kDiameters{
            {{150, 500}, {3, 60}, {15, 60}, {3, 300}, {3, 300}}};
        auto [shortest, longest] = kDiameters[static_cast<std::size_t>(frame)];
        Int diameter = 0;
        std::optional<Int> area;
        // The area is π times the diameter squared over 4. A diameter of 10 gives 78.5398, kept as
        // 785 tenths and shown as 78.5. When rounded returns nothing, a new diameter is drawn from
        // the same range, so the story already chosen still fits it.
        do {
            diameter = pick(rng, shortest, longest);
            area = rounded(kPi * static_cast<double>(diameter * diameter) / 4.0, 1);
        } while (!area);
        std::string d = n(diameter);
        std::string question;
        switch (frame) {
        case 0:
            question = who + "'s round " + std::string(pick_from(rng, kBigCircles)) + " is " + d
                + " cm across. What is the area of its top, in cm<sup>2</sup>?";
            break;
        case 1:
            question = who + " covers a round " + std::string(pick_from(rng, kGardenCircles)) + ", " + d
                + " metres across, with a net. What area does the net cover, in m<sup>2</sup>?";
            break;
        case 2:
            question = "The face of the " + std::string(pick_from(rng, kFaces)) + " in " + who
                + "'s kitchen is a circle with a diameter of " + d
                + " cm. What is the area of the face, in "
                  "cm<sup>2</sup>?";
            break;
        case 3:
            question = "A circle with centre " + centre + " has a diameter of " + d + " " + unit
                + ". Find its area, in " + squared(unit) + ".";
            break;
        default:
            question = "Find the area, in " + squared(unit) + ", of a circle with centre " + centre + " and diameter "
                + d + " " + unit + ".";
            break;
        }
        // The loop above ends only with a value in area, so it can be read without another check.
        // The hint begins with its own space and is added to whichever wording was chosen.
        return finish(question + calculator, text::decimal(*area, 1), AnswerForm::Decimal, {diameter}, 1);
    }
    // One row per frame again, in the order of the switch that follows. These are distances around
    // the circle, so the radii come out about six times smaller: 600 cm around a tree is a radius
    // of 95.5 cm.
    static constexpr std::array<std::pair<Int, Int>, 5> kCircumferences{
        {{40, 600}, {100, 400}, {50, 999}, {10, 999}, {10, 999}}};
    auto [shortest, longest] = kCircumferences[static_cast<std::size_t>(frame)];
    Int circumference = 0;
    std::optional<Int> radius;
    // Dividing by 2π never gives a whole radius from a whole circumference, so an answer to one
    // place is always a rounded one. A circumference of 100 gives 15.9155, kept as 159 and shown
    // as 15.9.
    do {
        circumference = pick(rng, shortest, longest);
        radius = rounded(static_cast<double>(circumference) / (2 * kPi), 1);
    } while (!radius);
    std::string c = n(circumference);
    std::string question;
    switch (frame) {
    case 0:
        question = who + " wraps a tape measure once around the trunk of an oak tree and reads " + c
            + " cm. Taking the trunk as a circle, what is its radius, in cm?";
        break;
    case 1:
        question = who + "'s hula hoop is " + c + " cm all the way round. What is its radius, in cm?";
        break;
    case 2:
        question = "A circular running track in " + who + "'s town is " + c
            + " metres around. What is the radius of the circle, in metres?";
        break;
    case 3:
        question = "A circle with centre " + centre + " has a circumference of " + c + " " + unit
            + ". Find its radius, in " + unit + ".";
        break;
    default:
        question = "The circumference of a circle with centre " + centre + " is " + c + " " + unit
            + ". How long is its radius, in " + unit + "?";
        break;
    }
    return finish(question + calculator, text::decimal(*radius, 1), AnswerForm::Decimal, {circumference}, 1);
}

// ---- Volume -----------------------------------------------------------------------------------
// given: level 1 a cuboid's length, width, height. Level 2: the volume, length, width; the height is
// asked for. Level 3: a triangular prism's base and height of the triangle, then the prism's
// length. Level 4: a cylinder's radius and height (π as 3.14, to 2 decimal places).

constexpr std::array<std::string_view, 3> kBuildings{"house", "school", "shop"};
constexpr std::array<std::string_view, 4> kTinned{"beans", "soup", "paint", "tomatoes"};

GeneratedQuestion volume(int level, QuestionStyle style, Rng& rng)
{
    // Levels 1 and 4 multiply the stated lengths, level 2 works back from a volume, and level 3
    // halves the cross-section first. Stories that need lengths of a certain size draw them again
    // before any text is written, and the return statement reads the same variables afterwards.
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    std::string unit(pick_from(rng, kLengthUnits));
    if (level <= 1) {
        // The draws happen in the order written, length, width, height, because each part of the
        // declaration is finished before the next begins. Putting the three calls into one
        // function's argument list would leave that order to the compiler.
        Int length = pick(rng, 2, 15), width = pick(rng, 2, 15), height = pick(rng, 2, 15);
        std::string question;
        if (!word) {
            question = text::chance(rng, 0.5) ? "Find the volume of a cuboid " + n(length) + " " + unit + " long, "
                    + n(width) + " " + unit + " wide and " + n(height) + " " + unit + " high, in " + cubed(unit) + "."
                                              : "A cuboid measures " + n(length) + " " + unit + " by " + n(width) + " "
                    + unit + " by " + n(height) + " " + unit + ". What is its volume, in " + cubed(unit) + "?";
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who + " packs a box that is " + n(length) + " cm long, " + n(width) + " cm wide and "
                    + n(height) + " cm high. What is the volume of the box, in cm<sup>3</sup>?";
                break;
            case 1:
                length = pick(rng, 20, 90), width = pick(rng, 15, 40), height = pick(rng, 15, 50);
                question = who + "'s fish tank is a cuboid " + n(length) + " cm long, " + n(width) + " cm wide and "
                    + n(height) + " cm deep. How many cm<sup>3</sup> of water does it hold when full?";
                break;
            default:
                // The height is the one length here that can be 1, so it goes through metres() for
                // the singular, while length and width start at 2 and can take a fixed plural.
                length = pick(rng, 2, 8), width = pick(rng, 2, 5), height = pick(rng, 1, 4);
                question = "A skip outside " + who + "'s " + std::string(pick_from(rng, kBuildings)) + " is "
                    + n(length) + " metres long, " + n(width) + " metres wide and " + metres(height)
                    + " deep. What volume of rubbish fits in it, in m<sup>3</sup>?";
                break;
            }
        }
        return whole(question, length * width * height, {length, width, height});
    }
    if (level == 2) {
        Int length = pick(rng, 2, 20), width = pick(rng, 2, 15), height = pick(rng, 2, 20);
        // The height is the answer, so it must not repeat a length the question states. The volume
        // is worked out after this loop; made earlier, it could belong to a height that was then
        // thrown away. Lengths of 10, 6 and 4 give 240, and 240 divided by 60 leads back to 4.
        while (height == length || height == width)
            height = pick(rng, 2, 20);
        Int cuboid = length * width * height;
        std::string question;
        if (!word) {
            question = text::chance(rng, 0.5)
                ? "A cuboid has a volume of " + n(cuboid) + " " + cubed(unit) + ". Its length is " + n(length) + " "
                    + unit + " and its width is " + n(width) + " " + unit + ". Find its height, in " + unit + "."
                : "The volume of a cuboid is " + n(cuboid) + " " + cubed(unit) + ". Its base measures " + n(length)
                    + " " + unit + " by " + n(width) + " " + unit + ". How high is it, in " + unit + "?";
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who + " pours " + text::grouped(cuboid)
                    + " cm<sup>3</sup> of water into an empty tank with a "
                      "base "
                    + n(length) + " cm long and " + n(width) + " cm wide. How deep is the water, in cm?";
                break;
            case 1:
                question = who + " fills a box with " + n(cuboid)
                    + " cm<sup>3</sup> of sand, right up to the top. Its base is " + n(length) + " cm by " + n(width)
                    + " cm. How tall is the box, in cm?";
                break;
            default:
                question = "A cuboid block of clay has a volume of " + n(cuboid) + " cm<sup>3</sup>. " + who
                    + " measures its base as " + n(length) + " cm by " + n(width)
                    + " cm. How high is the block, in cm?";
                break;
            }
        }
        return whole(question, height, {cuboid, length, width});
    }
    if (level == 3) {
        Int base = pick(rng, 2, 20), height = pick(rng, 2, 20), length = pick(rng, 3, 40);
        // When both numbers are odd, adding 1 to the base makes the product even without drawing
        // again. The base stays within its range, as the largest odd draw is 19. A base of 7 with
        // a height of 5 becomes 8 and 5, a cross-section of 20.
        if (base * height % 2 != 0)
            ++base;
        // The halving comes before the length is multiplied in and loses nothing, since the
        // product is even by now. A base of 8, a height of 5 and a length of 10 give 20 times 10,
        // or 200.
        Int answer = base * height / 2 * length;
        std::string question;
        if (!word) {
            question = "A prism is " + n(length) + " " + unit + " long. Its cross-section is a triangle with a base of "
                + n(base) + " " + unit + " and a height of " + n(height) + " " + unit + ". Find its volume, in "
                + cubed(unit) + ".";
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who + " props a door open with a wooden wedge, a triangular prism " + n(length)
                    + " cm wide. Its side is a triangle with a base of " + n(base) + " cm and a height of " + n(height)
                    + " cm. What is the volume of the wedge, in cm<sup>3</sup>?";
                break;
            case 1:
                question = who + " is given a box of chocolates shaped as a triangular prism " + n(length)
                    + " cm long. Each end is a triangle with a base of " + n(base) + " cm and a height of " + n(height)
                    + " cm. What is the volume of the box, in cm<sup>3</sup>?";
                break;
            default:
                question = who + " builds a wooden ramp shaped as a triangular prism. It is " + n(length)
                    + " cm wide, and its side is a right-angled triangle " + n(base) + " cm long and " + n(height)
                    + " cm high. What volume of wood is the ramp, in cm<sup>3</sup>?";
                break;
            }
        }
        return whole(question, answer, {base, height, length});
    }
    // The plain wordings get two different numbers, so radius and height cannot be confused when
    // the working is checked. The stories below replace both with sizes that suit a tin, a cake or
    // a candle.
    Int radius = pick(rng, 1, 30), height = pick(rng, 2, 50);
    while (height == radius)
        height = pick(rng, 2, 50);
    std::string question;
    if (!word) {
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "A cylinder has a radius of " + n(radius) + " " + unit + " and a height of " + n(height) + " "
                + unit + ". Using 3.14 for π, find its volume, in " + cubed(unit) + ".";
            break;
        case 1:
            question = "Find the volume, in " + cubed(unit) + ", of a cylinder with radius " + n(radius) + " " + unit
                + " and height " + n(height) + " " + unit + ". Use 3.14 for π.";
            break;
        default:
            question = "Taking π as 3.14, calculate the volume of a cylinder " + n(height) + " " + unit
                + " tall with a radius of " + n(radius) + " " + unit + ", in " + cubed(unit) + ".";
            break;
        }
    } else {
        switch (pick(rng, 0, 2)) {
        case 0:
            radius = pick(rng, 3, 8), height = pick(rng, 6, 20);
            question = who + " has a tin of " + std::string(pick_from(rng, kTinned)) + " with a radius of " + n(radius)
                + " cm and a height of " + n(height) + " cm. What is its volume, in cm<sup>3</sup>? Use 3.14 for π.";
            break;
        case 1:
            radius = pick(rng, 8, 20), height = pick(rng, 4, 15);
            question = who + " bakes in a round cake tin with a radius of " + n(radius) + " cm and a height of "
                + n(height) + " cm. What is the volume of the tin, in cm<sup>3</sup>? Use 3.14 for π.";
            break;
        default:
            radius = pick(rng, 1, 10), height = pick(rng, 3, 30);
            question = who + " makes a candle in the shape of a cylinder, " + n(height) + " cm tall with a radius of "
                + n(radius) + " cm. What volume of wax is needed, in cm<sup>3</sup>? Use 3.14 for π.";
            break;
        }
    }
    // Multiplies radius, radius and height in integers, then reads the result as hundredths. A
    // radius of 5 and a height of 10 give 314 times 250, which is 78500 and stands for 785.
    return hundredths(question, 314 * radius * radius * height, {radius, height});
}

// ---- Pythagoras' theorem ------------------------------------------------------------------------
// given: level 1 the two shorter sides (the hypotenuse is asked for), level 2 the hypotenuse then a
// shorter side (the other shorter side is asked for), level 3 the two shorter sides (hypotenuse to
// 1 decimal place), level 4 the coordinates x1, y1, x2, y2 of two points (their distance to 1
// decimal place).

struct Triple {
    // The first two are the sides at the right angle, with a less than b, and c is the hypotenuse.
    // The stories rely on that order when they take a as the shorter side and b as the longer.
    Int a, b, c;
};

// Every right-angled triangle with whole sides up to 200, the shorter two in order.
const std::vector<Triple>& triples()
{
    // Built by the first call and kept for the life of the program, so references to its rows stay
    // valid. The language makes this initialisation happen once, even when several threads call at
    // the same time.
    static const std::vector<Triple> all = [] {
        std::vector<Triple> found;
        for (Int c = 5; c <= 200; ++c) {
            // Stopping while twice a squared is below c squared keeps a the shorter of the two, so
            // a triangle is found once: 3, 4, 5 is stored and 4, 3, 5 is not. Multiples such as 6,
            // 8, 10 are kept as triangles of their own.
            for (Int a = 3; a * a * 2 < c * c; ++a) {
                // The square root just proposes a whole number; the integer test after it decides,
                // so floating-point error cannot let a false triangle in. For c = 13, a = 5
                // proposes 12 and passes, while a = 6 also proposes 12 but 36 + 144 is 180, not
                // 169.
                Int b = static_cast<Int>(std::llround(std::sqrt(static_cast<double>(c * c - a * a))));
                if (a * a + b * b == c * c)
                    found.push_back({a, b, c});
            }
        }
        return found;
    }();
    return all;
}

// A right-angled triangle labelled as in a textbook: its name, the corner with the right angle,
// the two sides meeting there and the hypotenuse.
struct Labelled {
    std::string name, right_corner, first_leg, second_leg, hypotenuse;
};

// Draws a name and puts the right angle at one of its three corners, then names the sides from the
// corners they join. For PQR with the right angle at Q, the legs are PQ and QR and the hypotenuse
// is PR. Lengths are not decided here, so the caller is free to give either length to either leg.
Labelled labelled_triangle(Rng& rng)
{
    static constexpr std::array<std::string_view, 6> kNames{"ABC", "PQR", "XYZ", "DEF", "LMN", "STU"};
    std::string name(pick_from(rng, kNames));
    auto corner = static_cast<std::size_t>(pick(rng, 0, 2));
    // Writes the two letters in the order they have in the name, so a side is never called QP in
    // one question and PQ in another.
    auto side = [&](std::size_t i, std::size_t j) { return std::string{name[std::min(i, j)], name[std::max(i, j)]}; };
    // These two lines pick the corners other than the right angle, lower index first: corner 0
    // leaves 1 and 2, corner 1 leaves 0 and 2, and corner 2 leaves 0 and 1. The side between them
    // is the hypotenuse.
    std::size_t first = corner == 0 ? 1 : 0;
    std::size_t second = corner == 2 ? 1 : 2;
    return {name, std::string(1, name[corner]), side(corner, first), side(corner, second), side(first, second)};
}

// The shorter sides of a whole-number triangle, picked at random; a ladder or a kite string keeps
// to the smaller ones.
const Triple& any_triple(Rng& rng, Int longest)
{
    // Picks rows at random and skips those whose hypotenuse is too long. The smallest triangle in
    // the table has a hypotenuse of 5, so a lower limit than that would never let the loop end;
    // pythagoras passes 60 or 200.
    for (;;) {
        const Triple& t = triples()[static_cast<std::size_t>(pick(rng, 0, static_cast<Int>(triples().size()) - 1))];
        if (t.c <= longest)
            return t;
    }
}

// The values must stay consecutive from zero, because pick_story turns a drawn 0, 1 or 2 straight
// into a Story. Another story needs a wider draw there and a case in both functions that write the
// text.
enum class Story { Ladder, Field, Kite };

Story pick_story(Rng& rng) { return static_cast<Story>(pick(rng, 0, 2)); }

// Expects the shorter side first. It becomes the ladder's distance from the wall, the width of the
// field or the distance along the ground to the point below the kite, and the longer one becomes
// the height or the length. Swapping the arguments would leave the answer correct but describe a
// ladder standing farther out than it reaches up. The choice between metres and feet is wording
// alone, as both lengths and the answer share it.
std::string hypotenuse_story(Rng& rng, Story story, const std::string& who, Int shorter, Int longer)
{
    std::string units = text::chance(rng, 0.5) ? "metres" : "feet";
    std::string s = n(shorter) + " " + units, l = n(longer) + " " + units;
    switch (story) {
    case Story::Ladder: {
        static constexpr std::array<std::string_view, 3> kSupports{"wall", "side of the house", "tree trunk"};
        std::string support(pick_from(rng, kSupports));
        return "The foot of " + who + "'s ladder stands " + s + " from a " + support + ", and its top rests " + l
            + " up the " + support + ". How long is the ladder, in " + units + "?";
    }
    case Story::Field: {
        static constexpr std::array<std::string_view, 4> kGrounds{"field", "park", "car park", "playground"};
        std::string ground(pick_from(rng, kGrounds));
        return "A rectangular " + ground + " is " + l + " long and " + s + " wide. " + who
            + " walks straight across it from one corner to the opposite corner. How far does " + who + " walk, in "
            + units + "?";
    }
    // The kite case leaves the switch and is written after it, so the function ends in a return
    // for every value of story.
    case Story::Kite:
        break;
    }
    std::string flier = text::chance(rng, 0.5) ? "kite" : "balloon";
    return who + "'s " + flier + " flies " + l + " above the ground, right above a point " + s + " from where " + who
        + " holds its string at ground level. How long is the straight string, in " + units + "?";
}

// The counterpart of hypotenuse_story for a missing shorter side: the ladder, path or string is
// the hypotenuse and must be the longer number. The leg passed in lies along the ground in the
// ladder and kite stories, so the answer is a height there, and it is one side of the field in the
// other.
std::string leg_story(Rng& rng, Story story, const std::string& who, Int hypotenuse, Int leg)
{
    std::string units = text::chance(rng, 0.5) ? "metres" : "feet";
    std::string c = n(hypotenuse) + " " + units, a = n(leg) + " " + units;
    switch (story) {
    case Story::Ladder: {
        static constexpr std::array<std::string_view, 3> kSupports{"wall", "side of the house", "tree trunk"};
        std::string support(pick_from(rng, kSupports));
        return who + " leans a ladder " + c + " long against a " + support + ", with its foot " + a + " from the "
            + support + ". How high up does the ladder reach, in " + units + "?";
    }
    case Story::Field: {
        static constexpr std::array<std::string_view, 4> kGrounds{"field", "park", "car park", "playground"};
        std::string ground(pick_from(rng, kGrounds));
        return "A straight path crosses a rectangular " + ground + " from one corner to the opposite one. The path is "
            + c + " long and one side of the " + ground + " is " + a + ". " + who
            + " walks along the other side instead. How long is that side, in " + units + "?";
    }
    case Story::Kite:
        break;
    }
    std::string flier = text::chance(rng, 0.5) ? "kite" : "balloon";
    return who + " holds the string of a " + flier + " at ground level. The string is straight and " + c
        + " long, and the " + flier + " is right above a point " + a + " away. How high is the " + flier + ", in "
        + units + "?";
}

// Levels 1 and 2 share a whole-number triangle and differ in which side is hidden. Level 3 draws
// two free lengths, level 4 two points on a grid, and both repeat the draw until the root is not
// whole and rounds clearly. The labelled triangle and the story are drawn for every question,
// although a plain wording uses at most the first and a story at most the second.
GeneratedQuestion pythagoras(int level, QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    std::string unit(pick_from(rng, kLengthUnits));
    auto triangle = labelled_triangle(rng);
    std::string intro = "In triangle " + triangle.name + ", angle " + triangle.right_corner + " = 90°. ";
    Story story = pick_story(rng);
    if (level <= 2) {
        // Ladder and kite stories are held to a hypotenuse of 60, while a field and the plain
        // wordings may use the whole table.
        const Triple& t = any_triple(rng, word && story != Story::Field ? 60 : 200);
        // Decides which leg is named first, and at level 2 which one is stated and which is asked
        // for. From 5, 12, 13 the question gives 13 and 5 and wants 12, or with the swap gives 13
        // and 12 and wants 5. The level 1 stories ignore it and pass the sides in table order,
        // because they need the shorter one first.
        bool swap = text::chance(rng, 0.5);
        Int first = swap ? t.b : t.a, second = swap ? t.a : t.b;
        std::string question;
        if (level <= 1) {
            if (word)
                return whole(hypotenuse_story(rng, story, who, t.a, t.b), t.c, {t.a, t.b});
            question = text::chance(rng, 0.5)
                ? intro + triangle.first_leg + " = " + n(first) + " " + unit + " and " + triangle.second_leg + " = "
                    + n(second) + " " + unit + ". Find the length of " + triangle.hypotenuse + ", in " + unit + "."
                : "Triangle " + triangle.name + " has a right angle at " + triangle.right_corner + ". Its sides "
                    + triangle.first_leg + " and " + triangle.second_leg + " are " + n(first) + " " + unit + " and "
                    + n(second) + " " + unit + " long. Find the length of its longest side, in " + unit + ".";
            return whole(question, t.c, {first, second});
        }
        if (word) {
            question = leg_story(rng, story, who, t.c, first);
        } else {
            question = text::chance(rng, 0.5)
                ? intro + triangle.hypotenuse + " = " + n(t.c) + " " + unit + " and " + triangle.first_leg + " = "
                    + n(first) + " " + unit + ". Find the length of " + triangle.second_leg + ", in " + unit + "."
                : "Triangle " + triangle.name + " has a right angle at " + triangle.right_corner
                    + ". Its longest side, " + triangle.hypotenuse + ", is " + n(t.c) + " " + unit + " and "
                    + triangle.first_leg + " is " + n(first) + " " + unit + ". Find the length of its third side, in "
                    + unit + ".";
        }
        return whole(question, second, {t.c, first});
    }
    if (level == 3) {
        Int first = 0, second = 0;
        std::optional<Int> answer;
        // A whole root would make the question a level 1 one, so the sum is compared with the
        // square of its nearest root: 3 and 4 give 25 and are drawn again. 5 and 7 give 74, whose
        // root 8.6023 is kept as 86 and shown as 8.6. The test is made in integers, so it does not
        // depend on how the root was rounded.
        for (;;) {
            first = pick(rng, 2, 40);
            second = pick(rng, 2, 40);
            Int sum = first * first + second * second;
            auto root = static_cast<Int>(std::llround(std::sqrt(static_cast<double>(sum))));
            answer = rounded(std::sqrt(static_cast<double>(sum)), 1);
            if (root * root != sum && answer)
                break;
        }
        std::string question;
        if (!word) {
            question = text::chance(rng, 0.5)
                ? intro + triangle.first_leg + " = " + n(first) + " " + unit + " and " + triangle.second_leg + " = "
                    + n(second) + " " + unit + ". Find the length of " + triangle.hypotenuse + ", in " + unit + "."
                : "A right-angled triangle has shorter sides of " + n(first) + " " + unit + " and " + n(second) + " "
                    + unit + ". Find the length of its longest side, in " + unit + ".";
        } else {
            // The two lengths are drawn in no set order, so they are sorted here to meet the order
            // hypotenuse_story expects.
            question = hypotenuse_story(rng, story, who, std::min(first, second), std::max(first, second));
        }
        return finish(question, text::decimal(*answer, 1), AnswerForm::Decimal, {first, second}, 1);
    }
    Int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::optional<Int> answer;
    for (;;) {
        x1 = pick(rng, -10, 10), y1 = pick(rng, -10, 10), x2 = pick(rng, -10, 10), y2 = pick(rng, -10, 10);
        Int dx = x2 - x1, dy = y2 - y1;
        // For differences of 3 and 5 this is the root of 34, 5.8310, kept as 58. The test after it
        // reads the number of tenths, so it drops 3 and 4, which give 50, and also 10 and 1, whose
        // 10.0499 rounds to 100. It checks that answer holds a value before reading it, and that
        // order has to stay.
        answer = rounded(std::sqrt(static_cast<double>(dx * dx + dy * dy)), 1);
        // Points level with each other, or a whole distance, need no theorem.
        if (dx != 0 && dy != 0 && answer && *answer % 10 != 0)
            break;
    }
    auto point = [](Int x, Int y) {
        std::string written = "(";
        written += n(x);
        written += ", ";
        written += n(y);
        return written + ")";
    };
    std::string p = point(x1, y1), q = point(x2, y2);
    std::string question;
    if (!word) {
        question = text::chance(rng, 0.5)
            ? "Find the distance between the points " + p + " and " + q + "."
            : "Point P is at " + p + " and point Q is at " + q + ". How long is the straight line PQ?";
    } else {
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "On a map of " + who + "'s town, each grid square is 1 km across. The school is at " + p
                + " and the station is at " + q + ". How far apart are they in a straight line, in km?";
            break;
        case 1:
            question = who + " draws a treasure map with a grid of 1 metre squares. The treasure is buried at " + p
                + " and the old tree stands at " + q + ". How far is the treasure from the tree, in metres?";
            break;
        default:
            question = who
                + " flies a drone over a field marked out in a 1 metre grid. It flies in a straight line from " + p
                + " to " + q + ". How far does it fly, in metres?";
            break;
        }
    }
    return finish(question, text::decimal(*answer, 1), AnswerForm::Decimal, {x1, y1, x2, y2}, 1);
}

// ---- Unit conversion --------------------------------------------------------------------------
// given: the amount as the question writes it, then how many small units make one large unit
// (the question states that fact). Level 1: whole large units to small ones. Level 2: small
// units to large ones, the amount never a multiple of 10, so the answer has as many decimal
// places as the factor has zeros. Level 3: large units with one decimal place (given as its
// digits: 3.7 km is 37) to small ones. Level 4: square units, from the factor between the
// lengths.

struct Conversion {
    // One pair of units with everything its wording needs. The singular of the large unit goes
    // into the stated fact, as in 1 metre, and the plurals go with the amounts and the wanted
    // unit.
    std::string_view large_short, large, large_plural, small_short, small, small_plural;
    // Has to be a power of ten. Level 2 converts by moving the decimal point by as many places as
    // the factor has zeros, and level 3 divides by 10 after multiplying by it.
    Int factor;
    Int most;                                 // the largest amount of the large unit its story makes sense for
    std::array<std::string_view, 2> stories;  // {who} and {amount} are filled in
};

// The story sentences are complete and the question follows them, so each one needs both slots. At
// least one row must have a factor of 100 or more, because level 3 draws again until it finds one.
// An amount in a story may be written in the small unit, as when a walk is 4205 metres long.
constexpr std::array kConversions{
    Conversion{"km",
               "kilometre",
               "kilometres",
               "m",
               "metre",
               "metres",
               1000,
               150,
               {"{who} cycles {amount} to the beach.", "The walk around the lake near {who}'s home is {amount} long."}},
    Conversion{"m",
               "metre",
               "metres",
               "cm",
               "centimetre",
               "centimetres",
               100,
               100,
               {"{who} buys {amount} of ribbon.", "The rope on {who}'s boat is {amount} long."}},
    Conversion{"cm",
               "centimetre",
               "centimetres",
               "mm",
               "millimetre",
               "millimetres",
               10,
               40,
               {"{who}'s pencil case is {amount} long.", "A caterpillar in {who}'s garden is {amount} long."}},
    Conversion{"m",
               "metre",
               "metres",
               "mm",
               "millimetre",
               "millimetres",
               1000,
               12,
               {"A plank in {who}'s shed is {amount} long.", "The curtain rail {who} fits is {amount} long."}},
    Conversion{"kg",
               "kilogram",
               "kilograms",
               "g",
               "gram",
               "grams",
               1000,
               60,
               {"{who} buys a sack of potatoes that weighs {amount}.", "{who}'s dog weighs {amount}."}},
    Conversion{"t",
               "tonne",
               "tonnes",
               "kg",
               "kilogram",
               "kilograms",
               1000,
               90,
               {"A lorry delivers {amount} of sand to {who}'s street.", "The boat {who} sails on weighs {amount}."}},
    Conversion{"l",
               "litre",
               "litres",
               "ml",
               "millilitre",
               "millilitres",
               1000,
               200,
               {"{who}'s fish tank holds {amount} of water.", "{who} fills a paddling pool with {amount} of water."}},
};

// Fills in a copy of the story; a slot that the story lacks is simply not found. That is how the
// speed questions can share this function with an empty amount. With a who of Sam and an amount of
// 5 metres, "{who} buys {amount} of ribbon." becomes "Sam buys 5 metres of ribbon."
std::string filled(std::string_view story, const std::string& who, const std::string& amount)
{
    std::string text(story);
    auto replace = [&](std::string_view slot, const std::string& value) {
        // The search goes on after the text just put in, so a value that held the slot itself
        // could not make the loop run for ever.
        for (auto at = text.find(slot); at != std::string::npos; at = text.find(slot, at + value.size()))
            text.replace(at, slot.size(), value);
    };
    replace("{who}", who);
    replace("{amount}", amount);
    return text;
}

// Counts how often the factor can be divided by ten before it reaches 1: 1000 gives 3, 100 gives 2
// and 10 gives 1. The count equals the number of zeros for powers of ten alone.
int places_of(Int factor)
{
    int places = 0;
    for (; factor > 1; factor /= 10)
        ++places;
    return places;
}

// Square units are handled first because they have a table of their own; the other levels share
// one row of kConversions, which level 3 may exchange for another. The fact about the two units is
// part of every question, so its factor is also part of given.
GeneratedQuestion unit_conversion(int level, QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    if (level >= 4) {
        struct AreaConversion {
            std::string_view large_short, large, small_short, small_plural;
            // The factor is the one between the lengths, as the question states it, and is squared
            // when the answer is worked out. The other number is the largest area, in the large
            // unit, that the row's stories are used with.
            Int factor, most;
            std::array<std::string_view, 2> stories;
        };
        static constexpr std::array kAreas{
            AreaConversion{"m",
                           "metre",
                           "cm",
                           "centimetres",
                           100,
                           200,
                           {"The floor of {who}'s classroom has an area of {amount}.",
                            "{who} paints a wall with an area of {amount}."}},
            AreaConversion{"cm",
                           "centimetre",
                           "mm",
                           "millimetres",
                           10,
                           99,
                           {"{who} sticks on a stamp with an area of {amount}.",
                            "The screen of {who}'s watch has an area of {amount}."}},
            AreaConversion{"km",
                           "kilometre",
                           "m",
                           "metres",
                           1000,
                           300,
                           {"The forest near {who}'s village covers {amount}.",
                            "The lake {who} swims in has an area of {amount}."}},
            AreaConversion{"m",
                           "metre",
                           "mm",
                           "millimetres",
                           1000,
                           20,
                           {"A window in {who}'s house has an area of {amount}.",
                            "The bathroom floor in {who}'s flat has an area of {amount}."}},
        };
        const auto& c = pick_from(rng, kAreas);
        Int amount = pick(rng, 2, word ? c.most : 999);
        std::string fact = "There are " + text::grouped(c.factor) + " " + std::string(c.small_plural) + " in 1 "
            + std::string(c.large) + ".";
        std::string written = n(amount) + " " + squared(c.large_short);
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = fact + " Convert " + written + " to " + squared(c.small_short) + ".";
                break;
            case 1:
                question = "How many " + squared(c.small_short) + " are there in " + written + "? " + fact;
                break;
            default:
                question = "Write " + written + " in " + squared(c.small_short) + ". " + fact;
                break;
            }
        } else {
            question = filled(pick_from(rng, c.stories), who, written) + " " + fact + " What is the area in "
                + squared(c.small_short) + "?";
        }
        // Multiplies by the factor twice, once for each direction of the square: 3 square metres
        // are 3 times 100 times 100, or 30000 square centimetres. Given holds the factor once,
        // because that is the number the question shows.
        return whole(question, amount * c.factor * c.factor, {amount, c.factor});
    }
    const auto& c = pick_from(rng, kConversions);
    std::string fact = "There are " + text::grouped(c.factor) + " " + std::string(c.small_plural) + " in 1 "
        + std::string(c.large) + ".";
    const text::Noun large{c.large, c.large_plural};
    if (level <= 1) {
        // Starting at 2 keeps the amount away from the stated fact, which already tells what 1
        // large unit is.
        Int amount = pick(rng, 2, word ? c.most : 999);
        std::string written = text::count(amount, large);
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = fact + " Convert " + written + " to " + std::string(c.small_plural) + ".";
                break;
            case 1:
                question = "How many " + std::string(c.small_plural) + " are there in " + written + "? " + fact;
                break;
            default:
                question = "Write " + written + " in " + std::string(c.small_plural) + ". " + fact;
                break;
            }
        } else {
            question = filled(pick_from(rng, c.stories), who, written) + " " + fact + " How many "
                + std::string(c.small_plural) + " is that?";
        }
        return whole(question, amount * c.factor, {amount, c.factor});
    }
    if (level == 2) {
        Int amount = 0;
        // The amount starts at 0, a multiple of 10, so the body runs at least once. A last digit
        // other than zero means that every decimal place is needed: 3700 metres is drawn again,
        // while 3705 metres becomes 3.705 kilometres. The upper limit is the row's largest amount
        // turned into small units.
        while (amount % 10 == 0)
            amount = pick(rng, 3, (word ? c.most : 20) * c.factor);
        std::string written = text::grouped(amount) + " " + std::string(c.small_plural);
        std::string question;
        if (!word) {
            question = text::chance(rng, 0.5)
                ? fact + " Convert " + written + " to " + std::string(c.large_plural) + "."
                : "Write " + written + " in " + std::string(c.large_plural) + ". " + fact;
        } else {
            question = filled(pick_from(rng, c.stories), who, written) + " " + fact + " How many "
                + std::string(c.large_plural) + " is that?";
        }
        int places = places_of(c.factor);
        // No division takes place: the amount in small units is already the answer's digits, and
        // placing the point does the conversion. For 37 millimetres and one place that gives 3.7
        // centimetres.
        return finish(question, text::decimal(amount, places), AnswerForm::Decimal, {amount, c.factor}, places);
    }
    // One decimal place times 10 would only move the point onto a whole number of the same
    // digits, so this level keeps to factors of 100 and 1,000.
    const Conversion* conversion = &c;
    // A pointer is used because it can be moved to another row, which a reference cannot. The rows
    // belong to a constant table, so it stays valid.
    while (conversion->factor < 100)
        conversion = &pick_from(rng, kConversions);
    // From here on d must be used in place of c, and the fact is written again, because the row
    // may have changed. A leftover c would mix the units of two rows in one question.
    const Conversion& d = *conversion;
    fact = "There are " + text::grouped(d.factor) + " " + std::string(d.small_plural) + " in 1 " + std::string(d.large)
        + ".";
    Int tenths = 0;
    // As at level 2, the start at 0 forces a first draw, and multiples of 10 are refused so that
    // there is a digit other than zero after the point. With a largest amount of 12 the draw runs
    // from 1 to 119, that is 0.1 to 11.9.
    while (tenths % 10 == 0)
        tenths = pick(rng, 1, (word ? d.most : 100) * 10 - 1);
    std::string written = text::decimal(tenths, 1) + " " + std::string(d.large_plural);
    std::string question;
    if (!word) {
        question = text::chance(rng, 0.5)
            ? fact + " Convert " + written + " to " + std::string(d.small_plural) + "."
            : "How many " + std::string(d.small_plural) + " are there in " + written + "? " + fact;
    } else {
        question = filled(pick_from(rng, d.stories), who, written) + " " + fact + " How many "
            + std::string(d.small_plural) + " is that?";
    }
    // Multiplying first keeps the division by 10 exact, since the factors left here end in zero:
    // 37 tenths of a kilometre are 37 times 1000 over 10, or 3700 metres. Given holds the 37 and
    // not the decimal.
    return whole(question, tenths * d.factor / 10, {tenths, d.factor});
}

// ---- Time -------------------------------------------------------------------------------------
// given: level 1 a larger unit then a smaller one (hours and minutes, or minutes and seconds),
// to be written in the smaller. Level 2: a start time's hour and minute, then the duration's
// hours and minutes; the end time on the same day is asked for. Level 3: two times' hours and
// minutes, earlier first; the minutes between them are asked for. Level 4: as level 2, but the
// end falls after midnight. Times in questions have hours from 10 and minutes from 10, so that
// each is written without a leading zero.

const text::Noun kHour{"hour", "hours"};
const text::Noun kMinute{"minute", "minutes"};
const text::Noun kSecond{"second", "seconds"};

// Takes a count of minutes that may run past midnight. The hours wrap at 24 and the minutes need
// no wrap, so 1455 is 24 hours and 15 minutes and comes out as 00:15. The count must not be
// negative.
std::string clock_time(Int minutes_after_midnight)
{
    Int hours = minutes_after_midnight / 60 % 24, minutes = minutes_after_midnight % 60;
    // Two digits each, as a 24-hour clock shows them.
    std::string written = n(100 + hours).substr(1);
    written += ":";
    // Adding 100 and dropping the first digit pads to two places: 5 becomes 105 and then 05, and
    // 42 becomes 142 and then 42.
    written += n(100 + minutes).substr(1);
    return written;
}

// Both parts are always written, which suits its callers because they draw hours and minutes from
// 1 upwards. A zero would be spelled out too.
std::string duration(Int hours, Int minutes)
{
    return text::count(hours, kHour) + " and " + text::count(minutes, kMinute);
}

// How a time of day is to be typed, with an example that is neither the answer nor in the question.
void state_clock_form(GeneratedQuestion& q)
{
    // An example is skipped if it is the answer or stands in the question. The question holds one
    // clock time and the answer is another, so at most two of the three are ruled out and one is
    // left. A concert from 23:15 lasting 7 hours and 50 minutes ends at 07:05, so the example
    // shown is 16:40. Question and answer must both be filled in before the call.
    for (std::string_view example : {"07:05", "16:40", "23:15"}) {
        if (q.answer != example && q.question.find(example) == std::string::npos) {
            q.question += " Write your answer as a 24-hour time with four digits, like " + std::string(example) + ".";
            return;
        }
    }
}

// Times are handled as minutes after midnight and turned into text at the end. Levels 1 and 3 ask
// for a number of minutes or seconds and go through whole; levels 2 and 4 share a block, since
// they ask for a clock time and differ just in whether it falls past midnight.
GeneratedQuestion time_questions(int level, QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    if (level <= 1) {
        Int large = pick(rng, 1, 30), small = pick(rng, 1, 59);
        bool hours = text::chance(rng, 0.5);
        const text::Noun& big = hours ? kHour : kMinute;
        const text::Noun& little = hours ? kMinute : kSecond;
        std::string amount = text::count(large, big) + " and " + text::count(small, little);
        std::string unit(little.plural);
        std::string question;
        if (!word) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "How many " + unit + " are there in " + amount + "?";
                break;
            case 1:
                question = "Convert " + amount + " to " + unit + ".";
                break;
            default:
                question = "Write " + amount + " in " + unit + ".";
                break;
            }
        } else if (hours) {
            // Films and journeys last hours, not days.
            large = pick(rng, 1, 12);
            // The amount is written again because large has just been replaced; the earlier text
            // would state a different length of time from the one converted below.
            amount = text::count(large, big) + " and " + text::count(small, little);
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "The film " + who + " watches lasts " + amount + ". How many minutes long is it?";
                break;
            case 1:
                question = who + "'s train journey takes " + amount + ". How many minutes is that?";
                break;
            default:
                question = who + " spends " + amount + " at the swimming pool. How many minutes is that?";
                break;
            }
        } else {
            large = pick(rng, 1, 12);
            amount = text::count(large, big) + " and " + text::count(small, little);
            question = text::chance(rng, 0.5)
                ? who + " holds a plank for " + amount + ". How many seconds is that?"
                : who + " runs a race in " + amount + ". What is " + who + "'s time in seconds?";
        }
        // One formula covers both pairs of units, as an hour has 60 minutes and a minute has 60
        // seconds. 2 and 15 give 135 either way.
        return whole(question, large * 60 + small, {large, small});
    }
    if (level == 2 || level >= 4) {
        Int start = 0, hours = 0, minutes = 0;
        for (;;) {
            start = (level == 2 ? pick(rng, 10, 19) : pick(rng, 18, 23)) * 60 + pick(rng, 10, 59);
            hours = level == 2 ? pick(rng, 1, 4) : pick(rng, 1, 10);
            minutes = pick(rng, 1, 59);
            Int end = start + hours * 60 + minutes;
            // Level 2 needs an end before 1440 minutes and level 4 one at or after it, and
            // comparing the two conditions covers both. At level 2, 19:50 plus 4 hours 15 minutes
            // is 1445 and is drawn again. At level 4, 18:30 plus 5 hours 45 minutes is 1455 and is
            // kept. Midnight itself counts as the next day. The latest end at level 4 is 10:58, so
            // the clock wraps once at most.
            if ((level == 2) == (end < 24 * 60))
                break;
        }
        std::string at = clock_time(start), lasting = duration(hours, minutes);
        std::string question;
        if (!word) {
            question = text::chance(rng, 0.5)
                ? "What time is it " + lasting + " after " + at + "?"
                : "A clock shows " + at + ". What time will it show " + lasting + " later?";
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who + "'s train leaves at " + at + " and the journey takes " + lasting
                    + ". At what time does the train arrive?";
                break;
            case 1:
                question = who + " starts a long walk at " + at + " and walks for " + lasting + ". At what time does "
                    + who + " finish?";
                break;
            default:
                question = "A concert that " + who + " goes to begins at " + at + " and lasts " + lasting
                    + ". At what time does it end?";
                break;
            }
        }
        // Filled in by hand because the answer is a clock time and neither a whole number nor a
        // decimal. Since the form is Stated, the question itself has to say how to type the
        // answer, so state_clock_form runs last, when question and answer are both set.
        GeneratedQuestion q;
        q.question = question;
        q.answer = clock_time(start + hours * 60 + minutes);
        q.form = AnswerForm::Stated;
        q.given = {start / 60, start % 60, hours, minutes};
        state_clock_form(q);
        return q;
    }
    Int start = 0, end = 0;
    // Both times are on the same day and at least 30 and at most 700 minutes apart. An end before
    // the start gives a negative difference and fails the first test, so no separate order check
    // is needed. From 10:15 to 12:40 is 760 - 615 = 145 minutes.
    do {
        start = pick(rng, 10, 21) * 60 + pick(rng, 10, 59);
        end = pick(rng, 10, 23) * 60 + pick(rng, 10, 59);
    } while (end - start < 30 || end - start > 700);
    std::string from = clock_time(start), to = clock_time(end);
    std::string question;
    if (!word) {
        question = text::chance(rng, 0.5)
            ? "How many minutes are there from " + from + " to " + to + "?"
            : "A clock shows " + from + ". How many minutes later will it show " + to + "?";
    } else {
        switch (pick(rng, 0, 2)) {
        case 0:
            question = who + "'s flight takes off at " + from + " and lands at " + to
                + ", both times in the same time zone. How many minutes does the flight last?";
            break;
        case 1:
            question = who + " goes into the library at " + from + " and comes out at " + to
                + ". How many minutes does " + who + " spend there?";
            break;
        default:
            question = "The school trip " + who + " goes on leaves at " + from + " and gets back at " + to
                + ". How many minutes does the trip last?";
            break;
        }
    }
    // The times are split back into hours and minutes so that given holds the four numbers the
    // question shows, not the counts used for the working.
    return whole(question, end - start, {start / 60, start % 60, end / 60, end % 60});
}

// ---- Speed, distance and time ---------------------------------------------------------------------
// given: level 1 speed then time (the distance is asked for), level 2 distance then time (the
// speed), level 3 distance in km then speed in km/h (the time in minutes), level 4 the first
// leg's distance and hours, then the second leg's (the average speed of the whole journey).

struct Mover {
    std::string_view story;  // {who} is filled in; it goes at a speed for a time
    // The units of a row have to agree: speed unit times time unit must be the distance unit, as
    // with m/s, seconds and m. The distance is a bare product with no conversion, so a row with
    // km/h and minutes would give wrong answers.
    std::string_view speed_unit, time_unit_singular, time_unit_plural, distance_unit;
    // Speeds run from slowest to fastest and times from shortest to longest, in the row's own
    // units. They apply to stories alone; plain questions borrow the units but use fixed ranges.
    Int slowest, fastest, shortest, longest;
};

constexpr std::array kMovers{
    Mover{"{who}'s family drives along a motorway", "km/h", "hour", "hours", "km", 40, 120, 2, 8},
    Mover{"{who} cycles along a canal path", "km/h", "hour", "hours", "km", 8, 30, 2, 6},
    Mover{"{who} sprints across a field", "m/s", "second", "seconds", "m", 3, 9, 5, 40},
    Mover{"A train carries {who} across the country", "mph", "hour", "hours", "miles", 40, 125, 2, 6},
};

// The first two levels share one speed, time and distance and differ in which is hidden. Levels 3
// and 4 bring their own units and stories, so the mover drawn at the top matters just for the
// first two.
GeneratedQuestion speed_distance_time(int level, QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    const Mover& mover = pick_from(rng, kMovers);
    const text::Noun time_unit{mover.time_unit_singular, mover.time_unit_plural};
    std::string speed_unit(mover.speed_unit), distance_unit(mover.distance_unit);
    if (level <= 2) {
        Int speed = word ? pick(rng, mover.slowest, mover.fastest) : pick(rng, 3, 120);
        Int duration = word ? pick(rng, mover.shortest, mover.longest) : pick(rng, 2, 12);
        // Speed and time are drawn and the distance is made from them, so the division at level 2
        // is exact too. 60 km/h for 3 hours gives 180 km at level 1; level 2 states 180 km and 3
        // hours and asks for 60.
        Int distance = speed * duration;
        std::string lasting = text::count(duration, time_unit);
        std::string question;
        if (level <= 1) {
            if (!word) {
                switch (pick(rng, 0, 2)) {
                case 0:
                    question = "Find the distance travelled in " + lasting + " at a steady speed of " + n(speed) + " "
                        + speed_unit + ", in " + distance_unit + ".";
                    break;
                case 1:
                    question = "Something moves at " + n(speed) + " " + speed_unit + " for " + lasting
                        + ". How far does it go, in " + distance_unit + "?";
                    break;
                default:
                    question = "How far, in " + distance_unit + ", is travelled at a steady " + n(speed) + " "
                        + speed_unit + " for " + lasting + "?";
                    break;
                }
            } else {
                // The movers' sentences have no amount slot, so the empty string is never put
                // anywhere. They also have no full stop, because the speed or distance is added to
                // the same sentence.
                question = filled(mover.story, who, "") + " at a steady " + n(speed) + " " + speed_unit + " for "
                    + lasting + ". How far is that, in " + distance_unit + "?";
            }
            return whole(question, distance, {speed, duration});
        }
        if (!word) {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "Find the speed, in " + speed_unit + ", of something that travels " + n(distance) + " "
                    + distance_unit + " in " + lasting + " at a steady speed.";
                break;
            case 1:
                question = "A distance of " + n(distance) + " " + distance_unit + " is covered in " + lasting
                    + " at a steady speed. What is the speed, in " + speed_unit + "?";
                break;
            default:
                question = "Something moves " + n(distance) + " " + distance_unit + " in " + lasting
                    + " without speeding up or slowing down. What is its speed, in " + speed_unit + "?";
                break;
            }
        } else {
            question = filled(mover.story, who, "") + ", covering " + n(distance) + " " + distance_unit + " in "
                + lasting + " at a steady speed. What is the speed, in " + speed_unit + "?";
        }
        return whole(question, speed, {distance, duration});
    }
    if (level == 3) {
        Int speed = 0, minutes = 0, distance = 0;
        // The distance has to be whole, so speed times minutes must be a multiple of 60: 50 km/h
        // for 7 minutes is drawn again, while 48 km/h for 35 minutes gives 28 km. A distance equal
        // to the minutes would print the answer in the question, and one equal to the speed would
        // mean exactly an hour. The distance is rounded down inside the loop, but a draw is kept
        // only when nothing was lost.
        do {
            speed = pick(rng, 4, 120);
            minutes = pick(rng, 5, 180);
            distance = speed * minutes / 60;
        } while (speed * minutes % 60 != 0 || distance == minutes || distance == speed || distance < 2);
        std::string question;
        if (!word) {
            // The same working holds for miles at miles per hour.
            std::string length = text::chance(rng, 0.5) ? " km" : " miles";
            // Follows from the length unit rather than from a draw of its own, so that miles are
            // never paired with km/h.
            std::string rate = length == " km" ? " km/h" : " mph";
            switch (pick(rng, 0, 2)) {
            case 0:
                question = "How many minutes does it take to travel " + n(distance) + length + " at a steady "
                    + n(speed) + rate + "?";
                break;
            case 1:
                question = "Find the time, in minutes, taken to cover " + n(distance) + length
                    + " at a steady speed of " + n(speed) + rate + ".";
                break;
            default:
                question = "Something moves " + n(distance) + length + " at a steady " + n(speed) + rate
                    + ". For how many minutes does it move?";
                break;
            }
        } else {
            switch (pick(rng, 0, 2)) {
            case 0:
                question = who + "'s bus drives " + n(distance) + " km at a steady " + n(speed)
                    + " km/h. How many minutes does the trip take?";
                break;
            case 1:
                question = who + " rides an electric scooter " + n(distance) + " km at a steady " + n(speed)
                    + " km/h. How many minutes does the ride take?";
                break;
            default:
                question = "A ferry takes " + who + " " + n(distance) + " km across a lake at a steady " + n(speed)
                    + " km/h. How many minutes does the crossing take?";
                break;
            }
        }
        return whole(question, minutes, {distance, speed});
    }
    // The average is chosen first and the total distance made from it, so the answer is whole
    // however the total is split. Legs of 2 and 3 hours at an average of 50 give 250 km, split for
    // instance into 90 and 160. The right working is 250 over 5; taking the mean of the two legs'
    // speeds, 45 and 53.3, gives a different number.
    Int first_hours = pick(rng, 1, 4), second_hours = pick(rng, 1, 4);
    Int average = pick(rng, 10, 100);
    Int total = average * (first_hours + second_hours);
    Int first = 0;
    // The first leg gets between a fifth and four fifths of the total, so neither leg is tiny. An
    // even split is drawn again, which keeps the two stated distances different.
    do {
        first = pick(rng, total / 5, total * 4 / 5);
    } while (first == total - first || first == 0);
    Int second = total - first;
    std::string first_time = text::count(first_hours, kHour), second_time = text::count(second_hours, kHour);
    std::string question;
    if (!word) {
        question = "A car travels " + n(first) + " km in " + first_time + ", then " + n(second) + " km in "
            + second_time + ". Find its average speed for the whole journey, in km/h.";
    } else {
        switch (pick(rng, 0, 2)) {
        case 0:
            question = who + " drives " + n(first) + " km in " + first_time + ", stops for lunch, then drives "
                + n(second) + " km more in " + second_time
                + ". Not counting the stop, what is the average speed for the whole drive, in km/h?";
            break;
        case 1:
            question = "On a cycling tour, " + who + " rides " + n(first) + " km in " + first_time
                + " on the first day and " + n(second) + " km in " + second_time
                + " on the second. What is the average speed over both days' riding, in km/h?";
            break;
        default:
            question = "A boat takes " + who + " " + n(first) + " km up the coast in " + first_time + ", then "
                + n(second) + " km to an island in " + second_time
                + ". What is the boat's average speed for the whole trip, in km/h?";
            break;
        }
    }
    return whole(question, average, {first, first_hours, second, second_hours});
}
}

// Each row ends with the generator to call, and the 4 before it agrees with the four levels those
// functions tell apart. The lists in between name other topics by title: the "Perimeter and area"
// that two rows refer to is spelled exactly like the title in this table, so a renamed topic has
// to be changed in those lists as well.
std::vector<Topic> geometry_topics()
{
    return {
        {"Angles",
         "Find missing angles on a straight line, around a point and inside triangles and other polygons.",
         {"Adding and subtracting whole numbers"},
         4,
         angles},
        {"Perimeter and area",
         "Find the perimeter and area of rectangles, work back from an area, and find the area of shapes made "
         "from rectangles.",
         {"Multiplying and dividing whole numbers"},
         4,
         perimeter_and_area},
        {"Area of triangles and parallelograms",
         "Use base and perpendicular height to find the area of parallelograms and triangles, and of shapes "
         "built from them.",
         {"Perimeter and area"},
         4,
         triangles_and_parallelograms},
        {"Circles",
         "Find the circumference and area of circles with π as 3.14 or from a calculator, and work back to the "
         "radius.",
         {"Decimals", "Perimeter and area"},
         4,
         circles},
        {"Volume",
         "Find the volume of cuboids, prisms and cylinders, and a missing length from a volume.",
         {"Area of triangles and parallelograms"},
         4,
         volume},
        {"Pythagoras' theorem",
         "Find any side of a right-angled triangle from the other two, and the distance between two points on a "
         "grid.",
         {"Square and cube roots"},
         4,
         pythagoras},
        {"Unit conversion",
         "Convert between metric units of length, mass and capacity, to and from decimals, and between square "
         "units.",
         {"Decimals"},
         4,
         unit_conversion},
        {"Time",
         "Convert between hours, minutes and seconds, and work with times on the 24-hour clock and the time between "
         "them.",
         {"Adding and subtracting whole numbers"},
         4,
         time_questions},
        {"Speed, distance and time",
         "Find a distance, a speed or a time from the other two, and the average speed of a journey in stages.",
         {"Multiplying and dividing whole numbers", "Time"},
         4,
         speed_distance_time},
    };
}

}
