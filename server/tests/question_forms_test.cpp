// What the learning screen relies on in every generated question, asked for over loopback the way
// the client asks: it shows the question as sanitised markup and compares the typed answer with
// ours as exact text (trimmed, lower-cased). The content of each topic is checked at length in
// curriculum_test.cpp; here every topic is checked as the service sends it.
#include "support/running_services.h"

#include <gtest/gtest.h>

#include <regex>

using namespace velmora::server::testing;
using boost::beast::http::verb;
using nlohmann::json;

namespace {

constexpr const char* kModes[] = {"/generate/", "/generate_word/"};

// What is wrong with the question as markup, or nothing. Allowed: <sup> and <sub> around a short
// number or word, and the entities that escape text.
std::string markup_problem(const std::string& question)
{
    static const std::regex kScript("<(sup|sub)>[-0-9a-zA-Z]{1,6}</(sup|sub)>");
    static const std::regex kEntity("&(amp|lt|gt|quot|#[0-9]+);");
    auto text = std::regex_replace(question, kScript, "x");
    text = std::regex_replace(text, kEntity, "x");
    if (text.find_first_of("<>") != std::string::npos)
        return "markup other than <sup> or <sub>, or an unescaped < or >";
    if (text.find('&') != std::string::npos)
        return "an unescaped &";
    return {};
}

class QuestionForms : public ::testing::Test {
protected:
    RunningServices services;
    Endpoint qg = services.question_generation();
    std::string token = services.sign_up_and_in("ada").access_token;
};

TEST_F(QuestionForms, EveryTopicsQuestionsArePlainTextAnswersWithTheirLevelAndFormattingOnlyMarkup)
{
    auto curriculum = send(qg, verb::get, "/curriculum").json();
    ASSERT_FALSE(curriculum.empty());
    for (const auto& topic : curriculum) {
        const auto name = topic["name"].get<std::string>();
        const int levels = topic["levels"].get<int>();
        for (const std::string mode : kModes) {
            SCOPED_TRACE(mode + name);
            auto reply = send(qg, verb::get, mode + client_encoded_segment(name) + "?amount=50", {}, token);
            ASSERT_EQ(reply.status, 200) << reply.body;
            for (const auto& pair : reply.json()) {
                SCOPED_TRACE(pair.dump());
                ASSERT_EQ(pair.size(), 3u) << "question, answer and level";
                ASSERT_TRUE(pair["question"].is_string() && pair["answer"].is_string());
                ASSERT_TRUE(pair["level"].is_number_integer());
                EXPECT_GE(pair["level"].get<int>(), 1);
                EXPECT_LE(pair["level"].get<int>(), levels);
                const auto& question = pair["question"].get_ref<const std::string&>();
                const auto& answer = pair["answer"].get_ref<const std::string&>();
                EXPECT_EQ(markup_problem(question), "");
                // Typed on a keyboard and compared lower-cased: printable ASCII, nothing to trim.
                EXPECT_TRUE(std::regex_match(answer, std::regex("[!-~]([ -~]*[!-~])?"))) << answer;
                EXPECT_EQ(answer.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << answer;
                if (name == "Exponents") {
                    EXPECT_NE(question.find("<sup>"), std::string::npos) << "a power shown without superscript";
                }
            }
        }
    }
}

}
