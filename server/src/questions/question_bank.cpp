/*
 * Keeps a fixed table of topics and turns one of them into a list of questions. The constructor
 * fills the table, find_topic() looks a name up in it, and generate() takes the topic found and,
 * for each question, chooses a kind, builds a problem, renders its text and solves it.
 */
#include "questions/question_bank.h"

#include <algorithm>
#include <cctype>

namespace velmora::server {

QuestionBank::QuestionBank()
{
    using K = ProblemKind;
    // Each entry gives the name, the kinds for bare exercises, then those for stories. Order of
    // operations has one kind fewer for stories, so MultiplyThenSubtractQuotient is drawn only as
    // a bare exercise.
    m_topics = {
        {"Arithmetic", {K::Add, K::Subtract, K::Multiply, K::Divide}, {K::Add, K::Subtract, K::Multiply, K::Divide}},
        {"Fractions",
         {K::FractionAdd, K::FractionSubtract, K::FractionMultiply},
         {K::FractionAdd, K::FractionSubtract, K::FractionMultiply}},
        {"Percentages",
         {K::PercentOf, K::PercentIncrease, K::PercentDecrease},
         {K::PercentOf, K::PercentIncrease, K::PercentDecrease}},
        {"Negative numbers",
         {K::NegativeAdd, K::NegativeSubtract, K::NegativeMultiply, K::NegativeDivide},
         {K::NegativeAdd, K::NegativeSubtract, K::NegativeMultiply, K::NegativeDivide}},
        {"Exponents", {K::Power}, {K::Power}},
        {"Order of operations",
         {K::AddThenMultiply, K::BracketsThenMultiply, K::MultiplyThenSubtractQuotient},
         {K::AddThenMultiply, K::BracketsThenMultiply}},
        {"Linear equations", {K::LinearEquation}, {K::LinearEquation}},
        {"Ratios", {K::RatioSimplify, K::RatioShare}, {K::RatioSimplify, K::RatioShare}},
    };
}

static bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

const Topic* QuestionBank::find_topic(std::string_view name) const
{
    for (const auto& topic : m_topics) {
        if (topic.name == name)
            return &topic;
    }
    // Runs only when no name matched exactly. The pointer returned leads into m_topics, so it must
    // not be used after the bank is gone.
    for (const auto& topic : m_topics) {
        if (equal_ignoring_case(topic.name, name))
            return &topic;
    }
    return nullptr;
}

std::vector<GeneratedQuestion> QuestionBank::generate(const Topic& topic, QuestionStyle style, std::size_t amount,
                                                      Rng& rng) const
{
    const auto& kinds = style == QuestionStyle::Word ? topic.word_kinds : topic.standard_kinds;
    std::vector<GeneratedQuestion> questions;
    questions.reserve(amount);
    // Walk through the kinds from a random start so that a short assessment still mixes them.
    auto start = static_cast<std::size_t>(rng() % kinds.size());
    for (std::size_t i = 0; i < amount; ++i) {
        // With four kinds and a start of 2, six questions take kinds 2, 3, 0, 1, 2, 3. Each topic
        // in the table lists at least one kind per style, which the modulo relies on.
        auto kind = kinds[(start + i) % kinds.size()];
        auto problem = make_problem(kind, style, rng);
        auto text = style == QuestionStyle::Word ? render_word(problem, rng) : render_standard(problem);
        // Braced initialisers are evaluated left to right, so solve() reads the problem before it
        // is moved into the result.
        questions.push_back({std::move(text), solve(problem), std::move(problem)});
    }
    return questions;
}

}
