#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace velmora::server {

using Rng = std::mt19937_64;

enum class QuestionStyle {
    Standard,  // a bare exercise: "Calculate 3/4 + 1/6."
    Word,      // the same mathematics told as a short real-life story
};

// The learning screen compares the typed answer with ours as exact text (trimmed, lower-cased),
// so every question names the one form its answer takes. The forms below are stated by
// state_form() in words the tests know; Stated is a form the topic words itself (an expression,
// an inequality, a time of day) and its own tests check.
enum class AnswerForm {
    WholeNumber,        // 0, 17, 2400 (never negative)
    SignedWholeNumber,  // -12, 0, 7
    Decimal,            // exactly `decimals` places: 3.50, -0.25
    Fraction,           // a/b in lowest terms, b > 1, may be negative or improper
    MixedNumber,        // "2 1/3": whole part, one space, proper fraction in lowest terms
    Ratio,              // a:b or a:b:c in simplest form
    Stated,             // the topic states the form itself
};

struct GeneratedQuestion {
    std::string question;  // may hold <sup> and <sub>; any literal <, > or & is escaped
    std::string answer;    // plain ASCII in the form the question states
    int level = 1;         // 1 = easiest
    AnswerForm form = AnswerForm::WholeNumber;
    int decimals = 0;  // places, for AnswerForm::Decimal
    // The numbers the question is built from, in the order its topic documents, each stated in
    // the question. The tests recompute the answer from them in their own way.
    std::vector<std::int64_t> given;
};

}
