// What the learning screen relies on in every generated question, asked for over loopback the way
// the client asks: the screen compares the typed answer with ours as exact text (trimmed,
// lower-cased) and inserts the question as sanitised markup. So each question must name the form
// of its answer, the answer must be plain text a student can type in that form, and the question's
// markup must be formatting only, with any literal "<", ">" or "&" escaped.
#include "support/running_services.h"

#include <gtest/gtest.h>

#include <numeric>
#include <regex>
#include <set>

using namespace velmora::server::testing;
using boost::beast::http::verb;
using nlohmann::json;

namespace {

enum class AnswerForm { WholeNumber, Fraction, TwoDecimalPlaces, Ratio };

struct FormRule {
    AnswerForm form;
    const char* asked_for;  // the words of a question that ask for this form
    std::regex answer;
    const char* example;  // shown in the question, so it must never be the answer; may be null
};

const std::vector<FormRule>& form_rules()
{
    static const std::vector<FormRule> rules{
        {AnswerForm::WholeNumber, "as a whole number", std::regex("0|-?[1-9][0-9]*"), nullptr},
        {AnswerForm::Fraction, "as a fraction in lowest terms, like 3/4", std::regex("-?[1-9][0-9]*/[1-9][0-9]*"),
         "3/4"},
        {AnswerForm::TwoDecimalPlaces, "to 2 decimal places", std::regex("-?(0|[1-9][0-9]*)\\.[0-9]{2}"), nullptr},
        {AnswerForm::Ratio, "in its simplest form, like 2:3", std::regex("[1-9][0-9]*:[1-9][0-9]*"), "2:3"},
    };
    return rules;
}

struct TopicCase {
    const char* name;
    std::set<AnswerForm> forms;  // every one of them turns up in each mode
};

// Named here rather than read from the service, so that a topic added without a look at its
// answer forms fails ModulesAreExactlyTheTopicsCheckedHere.
const std::vector<TopicCase>& topic_cases()
{
    using F = AnswerForm;
    static const std::vector<TopicCase> topics{
        {"Arithmetic", {F::WholeNumber}},
        {"Fractions", {F::Fraction}},
        {"Percentages", {F::WholeNumber, F::TwoDecimalPlaces}},
        {"Negative numbers", {F::WholeNumber}},
        {"Exponents", {F::WholeNumber}},
        {"Order of operations", {F::WholeNumber}},
        {"Linear equations", {F::WholeNumber}},
        {"Ratios", {F::Ratio, F::WholeNumber}},
    };
    return topics;
}

constexpr const char* kModes[] = {"/generate/", "/generate_word/"};

// Two numbers with no common factor but 1, as "a/b" in lowest terms and "a:b" in simplest form
// need; a denominator of 1 is a whole number, which a student would not type as a fraction.
std::string lowest_terms_problem(const std::string& answer, char separator)
{
    auto at = answer.find(separator);
    long long first = std::llabs(std::stoll(answer.substr(0, at)));
    long long second = std::stoll(answer.substr(at + 1));
    if (std::gcd(first, second) != 1)
        return "not in lowest terms";
    if (separator == '/' && second == 1)
        return "a whole number written as a fraction";
    return {};
}

// What is wrong with the question as markup, or nothing. Allowed: <sup> around a number or a
// letter standing for one, and the entities that escape text.
std::string markup_problem(const std::string& question)
{
    static const std::regex kSuperscript("<sup>(-?[0-9]+|[a-z])</sup>");
    static const std::regex kEntity("&(amp|lt|gt|quot|#[0-9]+);");
    auto text = std::regex_replace(question, kSuperscript, "x");
    text = std::regex_replace(text, kEntity, "x");
    if (text.find_first_of("<>") != std::string::npos)
        return "markup other than <sup>, or an unescaped < or >";
    if (text.find('&') != std::string::npos)
        return "an unescaped &";
    return {};
}

class QuestionForms : public ::testing::Test {
protected:
    RunningServices services;
    Endpoint qg = services.question_generation();
    std::string token = services.sign_up_and_in("ada").access_token;

    // Many draws, so that every kind of a topic turns up many times in each mode.
    std::vector<json> generated(const std::string& mode, const std::string& topic)
    {
        std::vector<json> questions;
        for (int round = 0; round < 8; ++round) {
            auto reply = send(qg, verb::get, mode + client_encoded_segment(topic) + "?amount=50", {}, token);
            EXPECT_EQ(reply.status, 200) << reply.body;
            for (auto& pair : reply.json())
                questions.push_back(pair);
        }
        return questions;
    }
};

TEST_F(QuestionForms, ModulesAreExactlyTheTopicsCheckedHere)
{
    json names = json::array();
    for (const auto& topic : topic_cases())
        names.push_back(topic.name);
    EXPECT_EQ(send(qg, verb::get, "/modules", {}, token).json(), names);
}

TEST_F(QuestionForms, EveryQuestionNamesTheFormOfItsPlainTextAnswer)
{
    for (const auto& topic : topic_cases()) {
        for (const std::string mode : kModes) {
            SCOPED_TRACE(mode + topic.name);
            std::set<AnswerForm> seen;
            auto questions = generated(mode, topic.name);
            ASSERT_EQ(questions.size(), 400u);
            for (const auto& pair : questions) {
                ASSERT_TRUE(pair["question"].is_string() && pair["answer"].is_string()) << pair.dump();
                const auto& question = pair["question"].get_ref<const std::string&>();
                const auto& answer = pair["answer"].get_ref<const std::string&>();
                SCOPED_TRACE(question + " => " + answer);

                std::vector<const FormRule*> asked;
                for (const auto& rule : form_rules()) {
                    if (question.find(rule.asked_for) != std::string::npos)
                        asked.push_back(&rule);
                }
                ASSERT_EQ(asked.size(), 1u) << "the question names exactly one answer form";
                const auto& rule = *asked.front();
                EXPECT_TRUE(topic.forms.contains(rule.form)) << "a form this topic does not use";
                seen.insert(rule.form);

                // The regular expressions admit ASCII digits, "-", "/", ":" and "." only: no
                // markup, no spaces to trim, no "−" or "×" a keyboard does not have.
                ASSERT_TRUE(std::regex_match(answer, rule.answer))
                    << "the answer is not in the form the question names";
                if (rule.example) {
                    EXPECT_NE(answer, rule.example) << "the example gives the answer away";
                }
                if (rule.form == AnswerForm::Fraction) {
                    EXPECT_EQ(lowest_terms_problem(answer, '/'), "");
                }
                if (rule.form == AnswerForm::Ratio) {
                    EXPECT_EQ(lowest_terms_problem(answer, ':'), "");
                }
            }
            EXPECT_EQ(seen, topic.forms) << "every form of the topic turns up";
        }
    }
}

TEST_F(QuestionForms, QuestionMarkupIsFormattingOnlyAndExponentsAreSuperscript)
{
    for (const auto& topic : topic_cases()) {
        for (const std::string mode : kModes) {
            SCOPED_TRACE(mode + topic.name);
            for (const auto& pair : generated(mode, topic.name)) {
                const auto& question = pair["question"].get_ref<const std::string&>();
                SCOPED_TRACE(question);
                EXPECT_EQ(markup_problem(question), "");
                if (std::string(topic.name) == "Exponents") {
                    EXPECT_NE(question.find("<sup>"), std::string::npos) << "a power shown without superscript";
                }
            }
        }
    }
}

}
