#pragma once

// What the topics share when they write questions: random choices, number formatting, and the
// words of stories (names, things counted in singular and plural, "a" or "an").

#include "questions/question.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::server::text {

using Int = std::int64_t;

Int pick(Rng& rng, Int low, Int high);
Int pick_nonzero(Rng& rng, Int low, Int high);
// True with the given chance (0 to 1).
bool chance(Rng& rng, double probability);

template <typename T, std::size_t N> const T& pick_from(Rng& rng, const std::array<T, N>& items)
{
    return items[static_cast<std::size_t>(pick(rng, 0, static_cast<Int>(N) - 1))];
}

struct Fraction {
    Int numerator = 0;
    Int denominator = 1;
};
// Lowest terms with a positive denominator.
Fraction reduced(Int numerator, Int denominator);

std::string n(Int value);
// A negative number after an operator is bracketed, as it is written by hand: 3 - (-4).
std::string bracketed(Int value);
// value / 10^places with exactly that many places: decimal(-5, 2) is "-0.05".
std::string decimal(Int scaled, int places);
// "3/4", "-5/2"; reduces first.
std::string fraction(Int numerator, Int denominator);
// "2 1/3" for 7/3; reduces first. A proper fraction has no whole part ("1/3").
std::string mixed_number(Int numerator, Int denominator);
// Thousands grouped with commas, for reading large whole numbers: 12,450.
std::string grouped(Int value);

// A person's name for a story, and one that differs from it.
std::string name(Rng& rng);
std::string other_name(Rng& rng, std::string_view than);

// A countable thing with both its forms, so that counts read correctly: "1 apple", "3 apples".
struct Noun {
    std::string_view singular;
    std::string_view plural;
};
Noun thing(Rng& rng);  // small objects a child collects or shares: marbles, stickers, ...
// "1 marble", "12 marbles".
std::string count(Int amount, const Noun& noun);
// "a marble", "an apple", "an hour".
std::string with_article(std::string_view word);
// "a", "an" for the word.
std::string_view article(std::string_view word);

// The question with its answer, form and given numbers; for every form but Stated, with the
// sentence that names the form appended (see state_form).
GeneratedQuestion finish(std::string question, std::string answer, AnswerForm form, std::vector<Int> given,
                         int decimals = 0);

// Appends the sentence that names the question's form (for every form but Stated), with an
// example that is neither the answer nor one of the given numbers.
void state_form(GeneratedQuestion& question);

}
