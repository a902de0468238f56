/*
 * Shared building blocks for writing questions: bounded random draws, numbers written as text,
 * story words, and the closing step that packs a question with its answer. A topic draws its
 * numbers with pick() and its relatives, formats them with n(), fraction() and the rest, and hands
 * the result to finish(), which calls state_form() to append the sentence on the answer's form.
 * Nothing is kept between calls but constant word lists, so variety comes from the generator
 * passed in.
 */
#include "questions/question_text.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace velmora::server::text {

Int pick(Rng& rng, Int low, Int high) { return std::uniform_int_distribution<Int>(low, high)(rng); }

// Redraws until the value is not 0, which leaves the other values equally likely. The range must
// hold a non-zero number, or the loop does not end.
Int pick_nonzero(Rng& rng, Int low, Int high)
{
    Int value = 0;
    while (value == 0)
        value = pick(rng, low, high);
    return value;
}

bool chance(Rng& rng, double probability) { return std::uniform_real_distribution<double>(0, 1)(rng) < probability; }

Fraction reduced(Int numerator, Int denominator)
{
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    // std::gcd ignores signs and gives 0 only for 0 and 0, where the divisions below need a 1
    // instead.
    Int divisor = std::gcd(numerator, denominator);
    if (divisor == 0)
        divisor = 1;
    return {numerator / divisor, denominator / divisor};
}

std::string n(Int value) { return std::to_string(value); }

std::string bracketed(Int value) { return value < 0 ? "(" + n(value) + ")" : n(value); }

// For decimal(-5, 2) unit is 100 and magnitude 5, so digits is 105 and its tail 05 follows the
// point. The sign is written apart because a whole part of 0 could not carry it.
std::string decimal(Int scaled, int places)
{
    if (places <= 0)
        return n(scaled);
    Int unit = 1;
    for (int i = 0; i < places; ++i)
        unit *= 10;
    Int magnitude = std::llabs(scaled);
    std::string digits = n(unit + magnitude % unit);  // the leading 1 keeps the zeros after the point
    return (scaled < 0 ? "-" : "") + n(magnitude / unit) + "." + digits.substr(1);
}

std::string fraction(Int numerator, Int denominator)
{
    auto r = reduced(numerator, denominator);
    return n(r.numerator) + "/" + n(r.denominator);
}

// Only the whole part carries the sign: -7/3 has whole -2 and rest 1, so it reads -2 1/3. A whole
// part of 0 would lose the sign, so -1/3 goes through fraction() instead.
std::string mixed_number(Int numerator, Int denominator)
{
    auto r = reduced(numerator, denominator);
    Int whole = r.numerator / r.denominator;
    Int rest = std::llabs(r.numerator % r.denominator);
    if (whole == 0)
        return fraction(r.numerator, r.denominator);
    if (rest == 0)
        return n(whole);
    return n(whole) + " " + n(rest) + "/" + n(r.denominator);
}

std::string grouped(Int value)
{
    std::string digits = n(std::llabs(value));
    // Inserts from the right, so the positions still to come stay valid: 1234567 gets a comma at
    // 4, then at 1. The index is signed so that it can pass below 0 and end the loop.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return (value < 0 ? "-" : "") + digits;
}

namespace {

constexpr std::array kNames{"Maya",  "Sam", "Priya", "Tom",   "Lena", "Omar",   "Zoe",   "Ravi", "Ines", "Jonas",
                            "Aisha", "Ben", "Chloe", "Diego", "Emil", "Fatima", "Grace", "Hugo", "Yuki", "Kofi"};

constexpr std::array kThings{
    Noun{"apple", "apples"},   Noun{"marble", "marbles"}, Noun{"sticker", "stickers"}, Noun{"pencil", "pencils"},
    Noun{"card", "cards"},     Noun{"shell", "shells"},   Noun{"stamp", "stamps"},     Noun{"bead", "beads"},
    Noun{"orange", "oranges"}, Noun{"egg", "eggs"},       Noun{"book", "books"},       Noun{"coin", "coins"},
};

}

std::string name(Rng& rng) { return pick_from(rng, kNames); }

std::string other_name(Rng& rng, std::string_view than)
{
    std::string other(than);
    while (other == than)
        other = pick_from(rng, kNames);
    return other;
}

Noun thing(Rng& rng) { return pick_from(rng, kThings); }

std::string count(Int amount, const Noun& noun)
{
    return n(amount) + " " + std::string(amount == 1 ? noun.singular : noun.plural);
}

std::string_view article(std::string_view word)
{
    if (word.empty())
        return "a";
    // The few words whose sound does not follow their first letter.
    for (std::string_view vowel_sound : {"hour", "honest", "heir"}) {
        if (word.starts_with(vowel_sound))
            return "an";
    }
    for (std::string_view consonant_sound : {"uni", "use", "euro", "one"}) {
        if (word.starts_with(consonant_sound))
            return "a";
    }
    char first = static_cast<char>(std::tolower(static_cast<unsigned char>(word.front())));
    // Digits: 8, 11 and 18 (and 80, 800, ...) are said with a vowel sound.
    if (first == '8' || word.starts_with("11 ") || word == "11" || word.starts_with("18 ") || word == "18")
        return "an";
    return std::string_view("aeiou").find(first) != std::string_view::npos ? "an" : "a";
}

std::string with_article(std::string_view word) { return std::string(article(word)) + " " + std::string(word); }

namespace {

// The first example that is not the answer and does not appear in the question, so that it gives
// nothing away.
std::string example(const GeneratedQuestion& question, std::initializer_list<std::string_view> candidates)
{
    for (auto candidate : candidates) {
        if (question.answer != candidate && question.question.find(candidate) == std::string::npos)
            return std::string(candidate);
    }
    // When each candidate is the answer or already in the question, the last one is used, so the
    // sentence still has an example.
    return std::string(*std::prev(candidates.end()));
}

}

void state_form(GeneratedQuestion& question)
{
    std::string& text = question.question;
    switch (question.form) {
    case AnswerForm::WholeNumber:
        text += " Give your answer as a whole number.";
        break;
    case AnswerForm::SignedWholeNumber:
        text += " Give your answer as a whole number, with a minus sign if it is negative.";
        break;
    case AnswerForm::Decimal:
        text += " Give your answer to " + n(question.decimals)
            + (question.decimals == 1 ? " decimal place." : " decimal places.");
        break;
    case AnswerForm::Fraction:
        text += " Give your answer as a fraction in lowest terms, like " + example(question, {"3/4", "5/7", "2/9"})
            + ".";
        break;
    case AnswerForm::MixedNumber:
        text += " Give your answer as a mixed number in lowest terms, like "
            + example(question, {"2 1/3", "4 3/5", "1 5/8"}) + ".";
        break;
    case AnswerForm::Ratio:
        text += " Give your answer in its simplest form, like " + example(question, {"2:3", "4:7", "5:9"}) + ".";
        break;
    case AnswerForm::Stated:
        break;
    }
}

GeneratedQuestion finish(std::string question, std::string answer, AnswerForm form, std::vector<Int> given,
                         int decimals)
{
    GeneratedQuestion q;
    q.question = std::move(question);
    q.answer = std::move(answer);
    q.form = form;
    q.decimals = decimals;
    q.given = std::move(given);
    // The fields are set first because state_form() reads the question, the answer and the places.
    // A Stated question arrives with its own sentence.
    if (form != AnswerForm::Stated)
        state_form(q);
    return q;
}

}
