#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace velmora::server {

using Rng = std::mt19937_64;

// Each kind fixes what its operands mean; the comment gives the quantity the answer states.
enum class ProblemKind {
    Add,                           // a + b
    Subtract,                      // a - b
    Multiply,                      // a × b
    Divide,                        // a ÷ b, exact
    FractionAdd,                   // a/b + c/d, in lowest terms
    FractionSubtract,              // a/b - c/d, in lowest terms
    FractionMultiply,              // a/b × c/d, in lowest terms
    PercentOf,                     // p% of n, operands {p, n}, a whole number
    PercentIncrease,               // n increased by p%, operands {n, p}, 2 decimal places
    PercentDecrease,               // n decreased by p%, operands {n, p}, 2 decimal places
    NegativeAdd,                   // a + b
    NegativeSubtract,              // a - b
    NegativeMultiply,              // a × b
    NegativeDivide,                // a ÷ b, exact
    Power,                         // base^exponent, operands {base, exponent}
    AddThenMultiply,               // a + b × c
    BracketsThenMultiply,          // (a + b) × c
    MultiplyThenSubtractQuotient,  // a × b - c ÷ d, c ÷ d exact
    LinearEquation,                // x with a·x + b = c, operands {a, b, c}, a whole number
    RatioSimplify,                 // a:b in simplest form
    RatioShare,                    // the first part of total shared in the ratio a:b, operands {total, a, b}
};

enum class QuestionStyle {
    Standard,  // a bare exercise: "Calculate 3/4 + 1/6."
    Word,      // the same mathematics told as a short story with names, things and units
};

struct Problem {
    ProblemKind kind;
    std::vector<std::int64_t> operands;
};

struct GeneratedQuestion {
    std::string question;  // may hold light HTML such as <sup>
    std::string answer;    // plain text in the one canonical form the question asks for
    Problem problem;
};

// Random operands for the kind, chosen so that the answer has the form the question asks for
// (exact quotients, fractions that are not whole numbers, ...). Word problems get operands that
// their stories can tell (no negative number of hours).
Problem make_problem(ProblemKind kind, QuestionStyle style, Rng& rng);
// The canonical answer text.
std::string solve(const Problem& problem);
std::string render_standard(const Problem& problem);
std::string render_word(const Problem& problem, Rng& rng);

}
