// The curriculum as a teacher and a student meet it: its map (topics, levels, prerequisites) and
// the questions themselves, many of each topic, level and style drawn with a fixed seed. The
// screen compares the typed answer with ours as exact text (trimmed, lower-cased) and shows the
// question as sanitised markup, so every answer must be the true one, in the form its question
// names, and every question must read as finished English.
#include "questions/curriculum.h"
#include "topics/verifiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>

using namespace velmora::server;
using namespace velmora::server::testing;

namespace {

using Int = std::int64_t;

constexpr const char* kStyleNames[] = {"standard", "word"};
constexpr QuestionStyle kStyles[] = {QuestionStyle::Standard, QuestionStyle::Word};

const Curriculum& curriculum()
{
    static const Curriculum instance;
    return instance;
}

std::map<std::string_view, Verifier> all_verifiers()
{
    std::map<std::string_view, Verifier> verifiers;
    for (auto area :
         {number_verifiers, fraction_verifiers, algebra_verifiers, geometry_verifiers, statistics_verifiers}) {
        for (const auto& [topic, verify] : area()) {
            EXPECT_TRUE(verifiers.emplace(topic, verify).second) << "two verifiers for " << topic;
        }
    }
    return verifiers;
}

TEST(Curriculum, CoversTheSchoolYearsWithLevelledTopicsAndKeepsTheOriginalNames)
{
    const auto topics = curriculum().topics();
    EXPECT_GE(topics.size(), 40u);
    std::set<std::string_view> names;
    for (const auto& topic : topics) {
        SCOPED_TRACE(std::string(topic.name));
        EXPECT_TRUE(names.insert(topic.name).second) << "named twice";
        EXPECT_GE(topic.levels, 3);
        EXPECT_NE(topic.make, nullptr);
        EXPECT_FALSE(topic.description.empty());
        EXPECT_EQ(topic.description.find('\n'), std::string_view::npos) << "one line";
    }
    // Stored histories and estimates are named after these.
    for (std::string_view kept : {"Arithmetic", "Fractions", "Percentages", "Negative numbers", "Exponents",
                                  "Order of operations", "Linear equations", "Ratios"}) {
        EXPECT_TRUE(names.contains(kept)) << kept;
    }
}

TEST(Curriculum, PrerequisitesComeEarlierInTeachingOrderSoTheMapHasNoCycle)
{
    // Earlier in order implies no cycle, and every topic then traces back to one without
    // prerequisites; both are checked on their own as well.
    const auto& c = curriculum();
    std::map<std::string_view, std::vector<std::string_view>> edges;
    for (const auto& topic : c.topics()) {
        SCOPED_TRACE(std::string(topic.name));
        std::set<std::string_view> seen;
        for (auto name : topic.prerequisites) {
            const Topic* prerequisite = c.find_topic(name);
            ASSERT_NE(prerequisite, nullptr) << "unknown prerequisite " << name;
            EXPECT_EQ(prerequisite->name, name) << "spelt as listed";
            EXPECT_LT(c.position(*prerequisite), c.position(topic)) << name;
            EXPECT_TRUE(seen.insert(name).second) << name << " twice";
        }
        edges[topic.name] = topic.prerequisites;
    }
    // Roots first, then whatever all of whose prerequisites are placed: a cycle never empties.
    std::set<std::string_view> placed;
    for (bool progress = true; progress;) {
        progress = false;
        for (const auto& [name, prerequisites] : edges) {
            if (!placed.contains(name)
                && std::ranges::all_of(prerequisites, [&](auto p) { return placed.contains(p); })) {
                placed.insert(name);
                progress = true;
            }
        }
    }
    EXPECT_EQ(placed.size(), edges.size()) << "some topics are in a cycle or hang off one";
}

TEST(Curriculum, EveryTopicHasAVerifierOfItsAnswers)
{
    auto verifiers = all_verifiers();
    std::set<std::string_view> topics;
    for (const auto& topic : curriculum().topics()) {
        topics.insert(topic.name);
        EXPECT_TRUE(verifiers.contains(topic.name)) << topic.name;
    }
    for (const auto& [name, verify] : verifiers)
        EXPECT_TRUE(topics.contains(name)) << "a verifier for no topic: " << name;
}

// Numbers as a reader sees them in the text: "12,450" is 12450, "3.25" counts as 3.25 and as
// 325 (a given number may be a decimal's digits), and the parts of "3/4" and "14:35" each count.
std::vector<std::string> numbers_in(const std::string& text)
{
    static const std::regex kNumber("[0-9][0-9,]*(\\.[0-9]+)?");
    std::vector<std::string> numbers;
    for (std::sregex_iterator it(text.begin(), text.end(), kNumber), end; it != end; ++it) {
        std::string digits = it->str();
        std::erase(digits, ',');
        numbers.push_back(digits);
        if (digits.find('.') != std::string::npos) {
            std::erase(digits, '.');
            while (digits.size() > 1 && digits.front() == '0')
                digits.erase(0, 1);
            numbers.push_back(digits);
        }
    }
    return numbers;
}

bool lowest_terms(Int a, Int b) { return std::gcd(a, b) == 1; }

// What is wrong with the answer for its form, or nothing. ASCII only: no "−" or "×" that a
// keyboard does not have, no spaces to trim.
std::string form_problem(const GeneratedQuestion& q)
{
    const std::string& a = q.answer;
    if (a.empty())
        return "empty";
    if (a.front() == ' ' || a.back() == ' ')
        return "spaces to trim";
    for (unsigned char c : a) {
        if (c < 0x20 || c > 0x7e)
            return "not printable ASCII";
    }
    std::smatch m;
    switch (q.form) {
    case AnswerForm::WholeNumber:
        return std::regex_match(a, std::regex("0|[1-9][0-9]*")) ? "" : "not a whole number";
    case AnswerForm::SignedWholeNumber:
        return std::regex_match(a, std::regex("0|-?[1-9][0-9]*")) ? "" : "not a signed whole number";
    case AnswerForm::Decimal: {
        if (q.decimals < 1)
            return "a decimal form without places";
        std::regex decimal("-?(0|[1-9][0-9]*)\\.[0-9]{" + std::to_string(q.decimals) + "}");
        if (!std::regex_match(a, decimal))
            return "not to " + std::to_string(q.decimals) + " places";
        return a.starts_with("-0.") && a.find_first_not_of("-0.") == std::string::npos ? "negative zero" : "";
    }
    case AnswerForm::Fraction:
        if (!std::regex_match(a, m, std::regex("-?([1-9][0-9]*)/([1-9][0-9]*)")))
            return "not a fraction";
        if (m[2] == "1")
            return "a whole number written as a fraction";
        return lowest_terms(std::stoll(m[1]), std::stoll(m[2])) ? "" : "not in lowest terms";
    case AnswerForm::MixedNumber:
        if (!std::regex_match(a, m, std::regex("-?[1-9][0-9]* ([1-9][0-9]*)/([1-9][0-9]*)")))
            return "not a mixed number";
        if (std::stoll(m[1]) >= std::stoll(m[2]))
            return "the fraction part is not proper";
        return lowest_terms(std::stoll(m[1]), std::stoll(m[2])) ? "" : "not in lowest terms";
    case AnswerForm::Ratio: {
        if (!std::regex_match(a, std::regex("[1-9][0-9]*(:[1-9][0-9]*){1,2}")))
            return "not a ratio";
        Int divisor = 0;
        static const std::regex kPart("[0-9]+");
        for (std::sregex_iterator it(a.begin(), a.end(), kPart), end; it != end; ++it)
            divisor = std::gcd(divisor, std::stoll(it->str()));
        return divisor == 1 ? "" : "not in simplest form";
    }
    case AnswerForm::Stated:
        return "";
    }
    return "unknown form";
}

// The sentence that must name the form, and its example if it has one.
std::string form_sentence_problem(const GeneratedQuestion& q)
{
    const std::string& text = q.question;
    auto has = [&](const std::string& words) { return text.find(words) != std::string::npos; };
    auto example_problem = [&](const std::string& lead) -> std::string {
        auto at = text.find(lead);
        if (at == std::string::npos)
            return "does not say \"" + lead + "\"";
        auto example = text.substr(at + lead.size());
        example = example.substr(0, example.find_last_of('.'));
        if (example == q.answer)
            return "the example is the answer";
        if (text.substr(0, at).find(example) != std::string::npos)
            return "the example is one of the question's own numbers";
        return "";
    };
    switch (q.form) {
    case AnswerForm::WholeNumber:
        return has("Give your answer as a whole number.") ? "" : "does not ask for a whole number";
    case AnswerForm::SignedWholeNumber:
        return has("as a whole number, with a minus sign") ? "" : "does not ask for a signed whole number";
    case AnswerForm::Decimal:
        return has("to " + std::to_string(q.decimals) + (q.decimals == 1 ? " decimal place" : " decimal places"))
            ? ""
            : "does not name its decimal places";
    case AnswerForm::Fraction:
        return example_problem("as a fraction in lowest terms, like ");
    case AnswerForm::MixedNumber:
        return example_problem("as a mixed number in lowest terms, like ");
    case AnswerForm::Ratio:
        return example_problem("in its simplest form, like ");
    case AnswerForm::Stated:
        // The topic words it; at least it says how the answer is to be given.
        return has("Give ") || has("Write ") || has("Answer ") ? "" : "does not say how to give the answer";
    }
    return "unknown form";
}

// What is wrong with the text as English or as markup, or nothing.
std::string text_problem(const std::string& question)
{
    static const std::regex kSlot("\\{|\\}|%[sd]|\\$\\{|\\bTODO\\b|\\bundefined\\b|\\bnan\\b|\\binf\\b");
    static const std::regex kSpacing("  | [.,?!:;]|\\.\\.|\\?\\.|\\( | \\)");
    // A count of one with a plural after it, adjectives allowed between: "1 red packs".
    static const std::regex kOneWithPlural(
        "(^|[^0-9.,/])1 ([a-z]+ )?(apples|marbles|stickers|pencils|cards|shells|stamps|beads|oranges|eggs|books|"
        "coins|packs|boxes|bags|friends|people|children|students|hours|minutes|seconds|days|weeks|years|metres|"
        "centimetres|millimetres|kilometres|litres|millilitres|grams|kilograms|euros|pounds|dollars|points|pages|"
        "tickets|sweets|cakes|pizzas|slices|sides|faces|degrees|laps|cups|bottles|tins|trays|rows|seats|boys|"
        "girls|players|teams|buses|cars|miles|parts|shares|packets)\\b");
    static const std::regex kArticle(
        "\\b([Aa] [aeiAEI][a-z]*|[Aa]n [bcdfgjklmnpqrstvwxzBCDFGJKLMNPQRSTVWXZ][a-z]*)\\b");
    static const std::regex kSuperOrSubscript("<(sup|sub)>[-0-9a-zA-Z]{1,6}</(sup|sub)>");
    static const std::regex kEntity("&(amp|lt|gt|quot|#[0-9]+);");
    std::smatch m;
    if (std::regex_search(question, m, kSlot))
        return "an unfilled slot: " + m.str();
    if (std::regex_search(question, m, kSpacing))
        return "stray spacing: \"" + m.str() + "\"";
    if (std::regex_search(question, m, kOneWithPlural))
        return "one with a plural: \"" + m.str() + "\"";
    if (std::regex_search(question, m, kArticle) && m.str() != "a one" && m.str() != "A one")
        return "a wrong article: \"" + m.str() + "\"";
    if (question.empty() || !std::isupper(static_cast<unsigned char>(question.front())))
        return "does not start with a capital letter";
    auto text = std::regex_replace(question, kSuperOrSubscript, "x");
    text = std::regex_replace(text, kEntity, "x");
    if (text.find_first_of("<>") != std::string::npos)
        return "markup other than <sup> or <sub>, or an unescaped < or >";
    if (text.find('&') != std::string::npos)
        return "an unescaped &";
    return "";
}

class Questions : public ::testing::TestWithParam<int> { };

// Every topic, level and style: the answer is the verifier's, in the stated form, the numbers it
// comes from are in the question, and the text is finished. Parameterised by topic, so that a
// failure names it.
TEST_P(Questions, AreTrueInTheirStatedFormAndReadAsFinishedEnglish)
{
    const Topic& topic = curriculum().topics()[static_cast<std::size_t>(GetParam())];
    auto verifiers = all_verifiers();
    ASSERT_TRUE(verifiers.contains(topic.name));
    Verifier verify = verifiers.at(topic.name);
    Rng rng(20261217 + static_cast<unsigned>(GetParam()));
    for (int level = 1; level <= topic.levels; ++level) {
        for (std::size_t s = 0; s < 2; ++s) {
            SCOPED_TRACE(std::string(topic.name) + ", level " + std::to_string(level) + ", " + kStyleNames[s]);
            std::vector<int> levels(300, level);
            int failures = 0;
            for (const auto& q : Curriculum::generate(topic, kStyles[s], levels, rng)) {
                SCOPED_TRACE(q.question + " => " + q.answer);
                EXPECT_EQ(q.level, level);
                EXPECT_EQ(verify(q), q.answer);
                EXPECT_EQ(form_problem(q), "");
                EXPECT_EQ(form_sentence_problem(q), "");
                EXPECT_EQ(text_problem(q.question), "");
                auto numbers = numbers_in(q.question);
                for (auto given : q.given) {
                    auto stated = std::to_string(given < 0 ? -given : given);
                    EXPECT_TRUE(std::ranges::find(numbers, stated) != numbers.end())
                        << "given " << given << " is not in the question";
                }
                // One topic's mistakes are all alike: stop after a few rather than print hundreds.
                if (::testing::Test::HasFailure() && ++failures >= 3)
                    return;
            }
        }
    }
}

// Twenty questions in a row of one topic, level and style should rarely show a student the
// same question twice: over 50 such runs, at most 5 may hold a repeat.
TEST_P(Questions, VaryEnoughThatTwentyInARowRarelyRepeat)
{
    const Topic& topic = curriculum().topics()[static_cast<std::size_t>(GetParam())];
    Rng rng(7 + static_cast<unsigned>(GetParam()));
    for (int level = 1; level <= topic.levels; ++level) {
        for (std::size_t s = 0; s < 2; ++s) {
            SCOPED_TRACE(std::string(topic.name) + ", level " + std::to_string(level) + ", " + kStyleNames[s]);
            int runs_with_repeat = 0;
            std::vector<int> levels(20, level);
            for (int run = 0; run < 50; ++run) {
                std::set<std::string> seen;
                for (const auto& q : Curriculum::generate(topic, kStyles[s], levels, rng))
                    seen.insert(q.question);
                runs_with_repeat += seen.size() < levels.size();
            }
            EXPECT_LE(runs_with_repeat, 5);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryTopic, Questions, ::testing::Range(0, static_cast<int>(curriculum().topics().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name;
                             for (char c : curriculum().topics()[static_cast<std::size_t>(info.param)].name) {
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     name += c;
                             }
                             return name;
                         });

TEST(Curriculum, AMixedRequestSpansTheTopicsLevels)
{
    Rng rng(3);
    for (const auto& topic : curriculum().topics()) {
        auto levels = Curriculum::mixed_levels(topic, static_cast<std::size_t>(topic.levels), rng);
        std::set<int> distinct(levels.begin(), levels.end());
        EXPECT_EQ(distinct.size(), static_cast<std::size_t>(topic.levels)) << topic.name;
    }
}

// The server README shows the map as a table; it is this text, between the two marker lines.
std::string curriculum_table()
{
    std::string table = "| Topic | Levels | Builds on |\n|---|---|---|\n";
    for (const auto& topic : curriculum().topics()) {
        std::string prerequisites;
        for (auto name : topic.prerequisites)
            prerequisites += (prerequisites.empty() ? "" : ", ") + std::string(name);
        table += "| " + std::string(topic.name) + " | " + std::to_string(topic.levels) + " | "
            + (prerequisites.empty() ? "-" : prerequisites) + " |\n";
    }
    return table;
}

TEST(Curriculum, TheServerReadmeShowsTheMapAsTheCodeHasIt)
{
    std::ifstream file(VELMORA_SERVER_README);
    ASSERT_TRUE(file) << VELMORA_SERVER_README;
    std::stringstream text;
    text << file.rdbuf();
    const std::string readme = text.str();
    const std::string begin = "<!-- curriculum table (server/tests/curriculum_test.cpp checks it) -->\n";
    const std::string end = "<!-- end of curriculum table -->";
    auto from = readme.find(begin);
    auto to = readme.find(end);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    from += begin.size();
    EXPECT_EQ(readme.substr(from, to - from), curriculum_table()) << "paste the table above into server/README.md";
}

}
