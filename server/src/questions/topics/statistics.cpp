#include "questions/topics/topics.h"

#include "questions/question_text.h"

#include <algorithm>
#include <map>
#include <optional>

namespace velmora::server {

namespace {

using text::finish;
using text::Int;
using text::n;
using text::pick;
using text::pick_from;

// "4, 7, 7, 9 and 12".
std::string listed(const std::vector<Int>& values)
{
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            joined += i + 1 == values.size() ? " and " : ", ";
        joined += n(values[i]);
    }
    return joined;
}

// "4, 7, 7": a list that a sentence goes on after.
std::string comma_separated(const std::vector<Int>& values)
{
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i)
        joined += (i > 0 ? ", " : "") + n(values[i]);
    return joined;
}

std::string filled(std::string_view story, const std::string& who, Int count)
{
    std::string text(story);
    for (auto at = text.find("{who}"); at != std::string::npos; at = text.find("{who}"))
        text.replace(at, 5, who);
    for (auto at = text.find("{count}"); at != std::string::npos; at = text.find("{count}"))
        text.replace(at, 7, n(count));
    return text;
}

// ---- Mean, median, mode and range ---------------------------------------------------------------
// given, levels 1 to 4: the data in the order the question lists it; level 1 asks for the mode
// (there is exactly one), level 2 the range, level 3 the median (a whole number, also for an
// even count), level 4 the mean (a whole number). Level 5: how many values there are, their
// mean, then all but one of them in the order listed; the missing one is asked for.

struct DataStory {
    std::string_view intro;  // {who} and {count} are filled in, the data follows
    std::string_view what;   // what the data are: "match scores"
    Int low, high;
    bool signed_values;
};

constexpr std::array kDataStories{
    DataStory{"{who} writes down the goals scored by the school team in each of its last {count} matches:",
              "match scores", 0, 7, false},
    DataStory{"The shoe sizes of {count} children in {who}'s class are", "shoe sizes", 30, 40, false},
    DataStory{"{who} counts the pages read each day for {count} days:", "daily page counts", 5, 60, false},
    DataStory{"The heights, in centimetres, of {count} sunflowers in {who}'s garden are", "heights", 80, 200, false},
    DataStory{"{who}'s scores in {count} spelling tests were", "test scores", 0, 20, false},
    DataStory{"The midday temperatures, in °C, on {count} winter days in {who}'s town were", "temperatures", -9, 12,
              true},
};

constexpr std::array<std::string_view, 8> kCountWords{"", "", "", "Three", "Four", "Five", "Six", "Seven"};
constexpr std::array<std::string_view, 9> kOrdinals{"", "", "", "", "fourth", "fifth", "sixth", "seventh", "eighth"};

// The most frequent value when exactly one is most frequent, more than once.
std::optional<Int> single_mode(const std::vector<Int>& values)
{
    std::map<Int, int> counts;
    for (Int value : values)
        ++counts[value];
    int most = 0, how_many_most = 0;
    Int mode = 0;
    for (auto [value, times] : counts) {
        if (times > most) {
            most = times;
            how_many_most = 1;
            mode = value;
        } else if (times == most) {
            ++how_many_most;
        }
    }
    if (most < 2 || how_many_most != 1)
        return std::nullopt;
    return mode;
}

GeneratedQuestion averages(int level, QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    // The missing value of level 5 is a count or a score, never a temperature below zero.
    const DataStory* story = &pick_from(rng, kDataStories);
    while (level == 5 && story->signed_values)
        story = &pick_from(rng, kDataStories);
    // Bare lists take negatives only where the range is asked for, a step harder.
    Int low = word ? story->low : (level == 2 ? -20 : 1);
    Int high = word ? story->high : (level == 2 ? 40 : 50);
    bool may_be_negative = low < 0;
    auto values_of = [&](Int count) {
        std::vector<Int> values;
        for (Int i = 0; i < count; ++i)
            values.push_back(pick(rng, low, high));
        return values;
    };
    std::vector<Int> values;
    std::string asked;
    Int answer = 0;
    switch (level) {
    case 1: {
        // A short span of values makes a repeat likely.
        if (!word)
            high = low + pick(rng, 8, 20);
        for (;;) {
            values = values_of(pick(rng, 7, 11));
            if (auto mode = single_mode(values)) {
                answer = *mode;
                break;
            }
        }
        asked = "mode";
        break;
    }
    case 2: {
        do {
            values = values_of(pick(rng, 5, 9));
        } while (std::ranges::max(values) == std::ranges::min(values));
        answer = std::ranges::max(values) - std::ranges::min(values);
        asked = "range";
        may_be_negative = false;
        break;
    }
    case 3: {
        for (;;) {
            values = values_of(pick(rng, 5, 10));
            auto sorted = values;
            std::ranges::sort(sorted);
            std::size_t middle = sorted.size() / 2;
            if (sorted.size() % 2 == 1) {
                answer = sorted[middle];
                break;
            }
            Int pair = sorted[middle - 1] + sorted[middle];
            if (pair % 2 == 0) {
                answer = pair / 2;
                break;
            }
        }
        asked = "median";
        break;
    }
    case 4: {
        Int sum = 0;
        do {
            values = values_of(pick(rng, 4, 8));
            sum = 0;
            for (Int value : values)
                sum += value;
        } while (sum % static_cast<Int>(values.size()) != 0);
        answer = sum / static_cast<Int>(values.size());
        asked = "mean";
        break;
    }
    default: {
        Int count = 0, sum = 0;
        do {
            count = pick(rng, 4, 8);
            values = values_of(count);
            sum = 0;
            for (Int value : values)
                sum += value;
        } while (sum % count != 0);
        Int mean = sum / count;
        auto hidden = static_cast<std::size_t>(pick(rng, 0, count - 1));
        answer = values[hidden];
        values.erase(values.begin() + static_cast<std::ptrdiff_t>(hidden));
        std::string question;
        std::string known = word ? comma_separated(values) : listed(values);
        if (!word) {
            question = "The mean of " + n(count) + " numbers is " + n(mean) + ". "
                + std::string(kCountWords[static_cast<std::size_t>(count - 1)]) + " of them are " + known
                + ". What is the " + std::string(kOrdinals[static_cast<std::size_t>(count)]) + " number?";
        } else {
            question = filled(story->intro, who, count) + " " + known + " and one more that " + who
                + " has forgotten. The mean of all " + n(count) + " " + std::string(story->what) + " is " + n(mean)
                + ". What is the missing one?";
        }
        std::vector<Int> given{count, mean};
        given.insert(given.end(), values.begin(), values.end());
        return finish(question, n(answer), AnswerForm::WholeNumber, given);
    }
    }
    std::string question;
    if (!word) {
        switch (pick(rng, 0, 2)) {
        case 0:
            question = "Find the " + asked + " of " + listed(values) + ".";
            break;
        case 1:
            question = "Here is a list of numbers: " + listed(values) + ". What is its " + asked + "?";
            break;
        default:
            question = "What is the " + asked + " of this data: " + listed(values) + "?";
            break;
        }
    } else {
        question = filled(story->intro, who, static_cast<Int>(values.size())) + " " + listed(values) + ". What is the "
            + asked + " of the " + std::string(story->what) + "?";
    }
    return finish(question, n(answer), may_be_negative ? AnswerForm::SignedWholeNumber : AnswerForm::WholeNumber,
                  values);
}

// ---- Probability --------------------------------------------------------------------------------
// given, levels 1 and 2: how many of the colour asked about, then how many of each other colour
// in the order the question lists them; level 1 asks for that colour, level 2 for any other.
// Level 3: bag A's count of the colour asked about and of the other colour, then bag B's; one is
// taken from each and both must be that colour. Level 4: how many of the colour asked about, then
// of each other colour; two are taken without putting the first back and both must be that
// colour.

constexpr std::array<std::string_view, 8> kColours{"red",   "blue",  "green",  "yellow",
                                                   "white", "black", "purple", "pink"};

// What the counted things are in each story.
struct Draw {
    text::Noun thing;
    std::string_view single_draw;  // {who} takes one; filled in before "What is the probability..."
    std::string_view holder;       // where they are: "a bag", "a drawer"
};

constexpr std::array kDraws{
    Draw{{"sock", "socks"}, "{who} pulls out one sock in the dark.", "{who}'s sock drawer"},
    Draw{{"sweet", "sweets"}, "{who} picks one without looking.", "a jar on {who}'s desk"},
    Draw{{"marble", "marbles"}, "{who} takes one out without looking.", "{who}'s bag"},
    Draw{{"bead", "beads"}, "{who} picks one at random.", "a box of beads on {who}'s table"},
};

std::string colour_count(Int amount, std::string_view colour, const text::Noun& thing)
{
    return n(amount) + " " + std::string(colour) + " " + std::string(amount == 1 ? thing.singular : thing.plural);
}

std::string contents(const std::vector<Int>& counts, const std::vector<std::string_view>& colours,
                     const text::Noun& thing)
{
    std::string joined;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (i > 0)
            joined += i + 1 == counts.size() ? " and " : ", ";
        joined += colour_count(counts[i], colours[i], thing);
    }
    return joined;
}

// Distinct colours, as many as asked for.
std::vector<std::string_view> colours(Rng& rng, std::size_t amount)
{
    std::vector<std::string_view> picked;
    while (picked.size() < amount) {
        auto colour = pick_from(rng, kColours);
        if (std::ranges::find(picked, colour) == picked.end())
            picked.push_back(colour);
    }
    return picked;
}

GeneratedQuestion probability(int level, QuestionStyle style, Rng& rng)
{
    const bool word = style == QuestionStyle::Word;
    const std::string who = text::name(rng);
    const Draw& draw = pick_from(rng, kDraws);
    const text::Noun counter{"counter", "counters"};
    const text::Noun& thing = word ? draw.thing : counter;
    std::string holder = word ? filled(draw.holder, who, 0) : "a bag";
    std::string question;
    if (level <= 2 || level == 4) {
        auto kinds = static_cast<std::size_t>(pick(rng, 2, level == 4 ? 3 : 4));
        auto named = colours(rng, kinds);
        // The colour asked about is listed at a random place; the given numbers put it first.
        std::vector<Int> counts;
        for (std::size_t i = 0; i < kinds; ++i)
            counts.push_back(pick(rng, 1, 12));
        auto asked = static_cast<std::size_t>(pick(rng, 0, static_cast<Int>(kinds) - 1));
        if (level == 4)
            counts[asked] = std::max<Int>(counts[asked], 2);
        Int total = 0;
        for (Int c : counts)
            total += c;
        std::string colour(named[asked]);
        std::string in_holder = contents(counts, named, thing);
        std::string opening = word ? std::string(1, static_cast<char>(std::toupper(holder[0]))) + holder.substr(1)
                + " holds " + in_holder + "."
                                   : "A bag contains " + in_holder + ".";
        std::vector<Int> given{counts[asked]};
        for (std::size_t i = 0; i < kinds; ++i) {
            if (i != asked)
                given.push_back(counts[i]);
        }
        std::string answer;
        if (level == 4) {
            std::string plural(thing.plural);
            question = opening + " "
                + (word ? who + " takes two " + plural + ", one after the other, without putting the first back."
                        : "Two counters are taken at random, one after the other, without replacement.")
                + " What is the probability that both are " + colour + "?";
            answer = text::fraction(counts[asked] * (counts[asked] - 1), total * (total - 1));
        } else {
            std::string take = word ? filled(draw.single_draw, who, 0) : "A counter is taken at random.";
            question = opening + " " + take + " What is the probability that it is " + (level == 2 ? "not " : "")
                + colour + "?";
            answer = text::fraction(level == 2 ? total - counts[asked] : counts[asked], total);
        }
        return finish(question, answer, AnswerForm::Fraction, given);
    }
    auto named = colours(rng, 2);
    Int a_asked = pick(rng, 1, 10), a_other = pick(rng, 1, 10);
    Int b_asked = pick(rng, 1, 10), b_other = pick(rng, 1, 10);
    std::string first_holder = word ? "The first bag" : "Bag A";
    std::string second_holder = word ? "the second bag" : "bag B";
    std::string plural(thing.plural);
    question = (word ? who + " has two bags of " + plural + ". " : std::string()) + first_holder + " holds "
        + contents({a_asked, a_other}, named, thing) + ", and " + second_holder + " holds "
        + contents({b_asked, b_other}, named, thing) + ". "
        + (word ? who + " takes one from each bag without looking." : "One counter is taken at random from each bag.")
        + " What is the probability that both are " + std::string(named[0]) + "?";
    return finish(question, text::fraction(a_asked * b_asked, (a_asked + a_other) * (b_asked + b_other)),
                  AnswerForm::Fraction, {a_asked, a_other, b_asked, b_other});
}

}

std::vector<Topic> statistics_topics()
{
    return {
        {"Mean, median, mode and range",
         "Find the mode, range, median and mean of a set of data, and a missing value from the mean.",
         {"Adding and subtracting whole numbers", "Multiplying and dividing whole numbers"},
         5,
         averages},
        {"Probability",
         "Give the probability of an event as a fraction, for one draw, for two independent draws and for two "
         "draws without replacement.",
         {"Equivalent fractions", "Multiplying fractions"},
         4,
         probability},
    };
}

}
