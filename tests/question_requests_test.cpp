// Topics and question generation: which endpoint each mode asks, what the replies hold, every error
// text, the time limit, and the order of the token and question-mode reads.

#include "questions/question_commands.h"
#include "services/question_service.h"
#include "support/command_test.h"
#include "support/tokens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using testing::AllOf;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;
using namespace test_support;

namespace {

using namespace std::chrono_literals;
using velmora::QuestionMode;

// Written compactly with "question" first, the same form the command replies in.
constexpr auto kTwoPairs
    = R"([{"question":"2<sup>5</sup> = ?","answer":"32"},{"question":"1/2 + 1/4, in lowest terms","answer":"3/4"}])";

class QuestionRequests : public CommandTest {
protected:
    // Writes the setting straight to the file, so these tests do not depend on the toggle command.
    void set_mode(bool ai) { write_file(dir / "conf.json", ai ? R"({"ai": true})" : R"({"ai": false})"); }
    // Calls the service function directly with a ready token and mode. Tests that use it therefore
    // need neither sign_in nor a conf.json, and their URL is /generate/Fractions?amount=5.
    velmora::Result<std::vector<velmora::QuestionPair>> request(std::chrono::milliseconds time_limit
                                                                = velmora::kQuestionTimeLimit)
    {
        return velmora::request_questions(settings(), token, "Fractions", 5, QuestionMode::Standard, time_limit);
    }
};

TEST_F(QuestionRequests, TopicsAreTheServicesListAsItCame)
{
    sign_in();
    server.script(ScriptedAnswer::json(200, R"(["Fractions", "Exponents", "Fractions", "Br\u00fcche"])"));
    auto reply = caller.call("handle_fetch_topics", app_data_dir_arguments(dir.str()));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->is_value()) << reply->payload;
    EXPECT_EQ(reply->payload,
              "[\"Fractions\",\"Exponents\",\"Fractions\",\"Br\xC3\xBC"
              "che\"]");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/modules");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + token);
    EXPECT_EQ(requests[0].header("content-type"), std::nullopt);
    EXPECT_EQ(requests[0].body, "");
    // Topics never need the question mode.
    EXPECT_FALSE(std::filesystem::exists(dir / "conf.json"));
}

TEST_F(QuestionRequests, TopicFailuresCarryTheStatusOrTheClientsOwnText)
{
    struct Case {
        ScriptedAnswer answer;
        // Takes exact texts and looser matchers alike, so rows can pin the whole message wherever
        // it is predictable.
        testing::Matcher<std::string> error;
    };
    // The status is judged before the body: the 300 is refused although its body is a valid list,
    // and its text is quoted unparsed. A status without a known reason phrase, such as 599, gets a
    // placeholder in its place.
    const Case cases[] = {
        {ScriptedAnswer::json(404, ""), "API returned 404 Not Found: "},
        {ScriptedAnswer::with_type(503, "text/plain", "busy"), "API returned 503 Service Unavailable: busy"},
        {ScriptedAnswer::json(300, R"(["Fractions"])"), R"(API returned 300 Multiple Choices: ["Fractions"])"},
        {ScriptedAnswer::json(599, "odd"), "API returned 599 <unknown status code>: odd"},
        // A refusal whose body breaks off still names the status, with nothing after it.
        {ScriptedAnswer::cut_short(500, "partial"), "API returned 500 Internal Server Error: "},
        // A 2xx answer that is not a list of names: the decoding text alone, no prefix.
        {ScriptedAnswer::json(200, R"({"topics":["Fractions"]})"), "error decoding response body"},
        {ScriptedAnswer::json(200, R"(["Fractions", 5])"), "error decoding response body"},
        {ScriptedAnswer::json(200, R"(["Fractions"] ["Algebra"])"), "error decoding response body"},
        {ScriptedAnswer::cut_short(200, R"(["Fra)"), StartsWith("error reading a body from connection: ")},
    };
    sign_in();
    for (const auto& c : cases) {
        server.script(c.answer);
        auto topics = velmora::questions::handle_fetch_topics(settings(), dir.str());
        ASSERT_FALSE(topics) << c.answer.body;
        EXPECT_THAT(topics.error(), c.error) << c.answer.body;
    }
}

// Success spans 200 to 299 and not just 200; the 300 in the failure table marks the far side of
// that border.
TEST_F(QuestionRequests, TopicStatusEdges)
{
    sign_in();
    for (int status : {200, 202, 299}) {
        server.script(ScriptedAnswer::json(status, R"(["Fractions"])"));
        auto topics = velmora::questions::handle_fetch_topics(settings(), dir.str());
        ASSERT_TRUE(topics) << status << ": " << topics.error();
        EXPECT_EQ(topics.value(), std::vector<std::string>{"Fractions"});
    }
}

// The message has no prefix of its own here, whereas the same failure during question generation
// begins with "Request failed: ".
TEST_F(QuestionRequests, UnreachableTopicServiceNamesTheUrl)
{
    sign_in();
    auto base_url = "http://127.0.0.1:" + std::to_string(test_support::unused_port());
    auto topics = velmora::questions::handle_fetch_topics(settings_at(base_url), dir.str());
    ASSERT_FALSE(topics);
    EXPECT_EQ(topics.error(), "error sending request for url (" + base_url + "/modules)");
}

TEST_F(QuestionRequests, EachModeAsksItsOwnEndpointWithTheEncodedTopic)
{
    struct Case {
        bool ai;
        std::string topic;
        // Kept as text because the largest amount tried, 18446744073709551615, is the top of the
        // unsigned 64-bit range. Held as a signed or floating number on the way, it would not
        // reach the URL digit for digit.
        std::string amount;
        std::string target;
    };
    // The mode picks the path and nothing else: /generate/ when ai is false, /generate_word/ when
    // it is true. In the topic "#" becomes %23 and "%" becomes %25, so neither can cut the URL
    // short or pass for an escape. An amount of 0 is sent as it is.
    const Case cases[] = {
        {false, "Fractions", "5", "/generate/Fractions?amount=5"},
        {true, "Fractions", "5", "/generate_word/Fractions?amount=5"},
        {false, "Linear equations", "0", "/generate/Linear%20equations?amount=0"},
        {true, "a/b?c", "5", "/generate_word/a%2Fb%3Fc?amount=5"},
        {false,
         "Br\xC3\xBC"
         "che #1 100%",
         "18446744073709551615", "/generate/Br%C3%BCche%20%231%20100%25?amount=18446744073709551615"},
    };
    sign_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // The file is rewritten for each row, and the next command must follow it, so the mode has
        // to be read anew on each call.
        set_mode(c.ai);
        server.script(ScriptedAnswer::json(200, kTwoPairs));
        auto before = server.requests().size();
        auto reply = caller.call("handle_generate_questions", generate_arguments(c.topic, c.amount));
        ASSERT_TRUE(reply);
        ASSERT_TRUE(reply->is_value()) << reply->payload;
        auto requests = server.requests();
        // Exactly one request per call, so neither mode may also try the other's endpoint.
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().target, c.target);
        EXPECT_EQ(requests.back().header("authorization"), "Bearer " + token);
        EXPECT_EQ(requests.back().header("content-type"), std::nullopt);
        EXPECT_EQ(requests.back().body, "");
    }
}

// The amount goes into the request but does not limit the reply: one pair is asked for and all
// three come back, the duplicate included. The unknown "difficulty" is dropped, and the markup
// inside a question is left as it is.
TEST_F(QuestionRequests, PairsAreRepliedInTheServicesOrderWithQuestionFirst)
{
    sign_in();
    // Keys in the other order, an extra member, a duplicate pair and more pairs than asked for.
    server.script(ScriptedAnswer::json(200, R"( [
        {"answer": "32", "question": "2<sup>5</sup> = ?", "difficulty": 3},
        {"question": "Q2", "answer": "A2"},
        {"question": "Q2", "answer": "A2"}
    ] )"));
    auto reply = caller.call("handle_generate_questions", generate_arguments("Exponents", "1"));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->is_value()) << reply->payload;
    EXPECT_EQ(
        reply->payload,
        R"([{"question":"2<sup>5</sup> = ?","answer":"32"},{"question":"Q2","answer":"A2"},{"question":"Q2","answer":"A2"}])");
}

// An empty list is a success with no pairs, also with whitespace around and inside it, so a caller
// must be ready for zero questions.
TEST_F(QuestionRequests, SuccessIsAny2xxStatus)
{
    struct Case {
        int status;
        std::string body;
        std::size_t pairs;
    };
    const Case cases[] = {
        {200, "[]", 0},
        {200, " \n[ ]\r\n ", 0},
        {201, kTwoPairs, 2},
        {299, kTwoPairs, 2},
    };
    for (const auto& c : cases) {
        server.script(ScriptedAnswer::json(c.status, c.body));
        auto pairs = request();
        ASSERT_TRUE(pairs) << c.status << ": " << pairs.error();
        EXPECT_EQ(pairs.value().size(), c.pairs) << c.status;
    }
}

TEST_F(QuestionRequests, GenerationFailuresAreNamedByWhereTheyHappened)
{
    // Matches the arguments that request() passes; the row for the dropped connection expects this
    // URL inside its message.
    const auto url = server.base_url() + "/generate/Fractions?amount=5";
    struct Case {
        ScriptedAnswer answer;
        testing::Matcher<std::string> error;
    };
    // The prefix tells the stage: "Request failed" when no answer came, "API returned" for a
    // status outside 2xx, "Failed reading body" when a good answer breaks off, and "JSON decode
    // error" for a complete but unfit body. In the first decoding row with exact columns, the
    // brace that closes the object without an "answer" is character 17. For the number 5 at column
    // 10 the position is 11, one past the digit.
    const Case cases[] = {
        {ScriptedAnswer::json(404, ""), "API returned 404 Not Found: "},
        {ScriptedAnswer::with_type(503, "text/plain", "busy"), "API returned 503 Service Unavailable: busy"},
        {ScriptedAnswer::json(300, kTwoPairs), std::string("API returned 300 Multiple Choices: ") + kTwoPairs},
        {ScriptedAnswer::cut_short(500, "partial"), "API returned 500 Internal Server Error: "},
        {ScriptedAnswer::close_without_answer(), "Request failed: error sending request for url (" + url + ")"},
        {ScriptedAnswer::cut_short(200, R"([{"question")"),
         StartsWith("Failed reading body: error reading a body from connection: ")},
        // The reader's own text, with the position of the offending value, then the whole body.
        {ScriptedAnswer::json(200, "not json"),
         AllOf(StartsWith("JSON decode error: "), HasSubstr("line 1, column "), EndsWith(". Body was: not json"))},
        {ScriptedAnswer::json(200, R"([{"question":"q"}])"),
         R"(JSON decode error: missing field `answer` at line 1, column 17. Body was: [{"question":"q"}])"},
        {ScriptedAnswer::json(200, "[{\"question\":\"q\",\n\"answer\":5}]"),
         "JSON decode error: invalid type: integer `5`, expected a string at line 2, column 11. Body was: "
         "[{\"question\":\"q\",\n\"answer\":5}]"},
        {ScriptedAnswer::json(200, R"([{"question":null,"answer":"a"}])"),
         R"(JSON decode error: invalid type: null, expected a string at line 1, column 17. Body was: [{"question":null,"answer":"a"}])"},
        {ScriptedAnswer::json(200, R"([{"question":"q","answer":"a","answer":"b"}])"),
         AllOf(StartsWith("JSON decode error: duplicate field `answer` at line 1, column "),
               EndsWith(". Body was: [{\"question\":\"q\",\"answer\":\"a\",\"answer\":\"b\"}]"))},
        {ScriptedAnswer::json(200, R"({"question":"q","answer":"a"})"),
         R"(JSON decode error: invalid type: map, expected a sequence at line 1, column 29. Body was: {"question":"q","answer":"a"})"},
        {ScriptedAnswer::json(200, R"([["q","a"]])"),
         AllOf(StartsWith("JSON decode error: invalid type: sequence, expected struct QuestionPair at line 1, column "),
               EndsWith(R"(. Body was: [["q","a"]])"))},
        {ScriptedAnswer::json(200, "[] []"), AllOf(StartsWith("JSON decode error: "), EndsWith(". Body was: [] []"))},
    };
    for (const auto& c : cases) {
        server.script(c.answer);
        // The limit stays at its default here, so these failures come from the answers and not
        // from running out of time.
        auto pairs = request();
        ASSERT_FALSE(pairs) << c.answer.body;
        EXPECT_THAT(pairs.error(), c.error) << c.answer.body;
    }
}

// The body would be a valid list, yet it is never considered: the text is the same as for a
// connection that closes without an answer.
TEST_F(QuestionRequests, StatusBelow200IsNoSuccess)
{
    // A 1xx head is only ever a preliminary one; an answer that never goes beyond it is no answer.
    server.script(ScriptedAnswer::json(199, kTwoPairs));
    auto pairs = request();
    ASSERT_FALSE(pairs);
    EXPECT_EQ(pairs.error(),
              "Request failed: error sending request for url (" + server.base_url() + "/generate/Fractions?amount=5)");
}

// The charset named in the content type decides how bytes become text: FC is "ü" in Latin-1 and
// must come out as the UTF-8 bytes C3 BC. Read as UTF-8, that lone FC would be invalid.
TEST_F(QuestionRequests, BodyIsReadInItsNamedCharset)
{
    // "Brüche" in Latin-1: one byte for the ü.
    server.script(ScriptedAnswer::with_type(200, "application/json; charset=iso-8859-1",
                                            "[{\"question\":\"Br\xFC"
                                            "che?\",\"answer\":\"x\"}]"));
    auto pairs = request();
    ASSERT_TRUE(pairs) << pairs.error();
    ASSERT_EQ(pairs.value().size(), 1u);
    EXPECT_EQ(pairs.value()[0].question,
              "Br\xC3\xBC"
              "che?");

    // The decode error quotes the body as text, not as its bytes.
    server.script(ScriptedAnswer::with_type(200, "application/json; charset=iso-8859-1", "[\xFC]"));
    // The body "[ü]" is not JSON in any charset, so this reaches the decode error, whose quoted
    // body must already be converted.
    pairs = request();
    ASSERT_FALSE(pairs);
    EXPECT_THAT(pairs.error(), EndsWith(". Body was: [\xC3\xBC]"));
}

// The limit has to end the wait while no status line has arrived. The failure then looks like any
// request without an answer, with nothing in the text about time.
TEST_F(QuestionRequests, TimeLimitCoversTheWaitForTheHead)
{
    // A server of its own, so the answer held for 30 seconds does not occupy the fixture's server.
    // It is destroyed at the end of the test.
    auto slow = std::make_unique<ScriptedServer>();
    // Held far beyond the limit; the server's shutdown below ends the wait.
    slow->script(ScriptedAnswer::json(200, kTwoPairs).after(30s));
    // Called directly and not through request(), which is tied to the fixture's server. 300ms
    // keeps the test short while staying far below the 30 seconds.
    auto pairs = velmora::request_questions(settings_at(slow->base_url()), token, "Fractions", 5,
                                            QuestionMode::Standard, 300ms);
    ASSERT_FALSE(pairs);
    EXPECT_EQ(pairs.error(),
              "Request failed: error sending request for url (" + slow->base_url() + "/generate/Fractions?amount=5)");
}

// Here the head arrives in time and only the body stalls, so a limit that stopped counting at the
// head would wait on. With status 200 this is a body failure; with 503 the status is still
// reported, and the partial "bu" is left out.
TEST_F(QuestionRequests, TimeLimitKeepsRunningWhileTheBodyIsRead)
{
    struct Case {
        ScriptedAnswer answer;
        testing::Matcher<std::string> error;
    };
    const Case cases[] = {
        {ScriptedAnswer::stalls_in_body(200, R"([{"question":)"), StartsWith("Failed reading body: ")},
        {ScriptedAnswer::stalls_in_body(503, "bu"), "API returned 503 Service Unavailable: "},
    };
    for (const auto& c : cases) {
        server.script(c.answer);
        // Must be given here, since the default would have the test wait for the full question
        // time limit on each row.
        auto pairs = request(300ms);
        ASSERT_FALSE(pairs) << c.answer.status;
        EXPECT_THAT(pairs.error(), c.error);
    }
}

// Zero and negative limits are refused while the client is being set up, so zero does not mean "no
// limit". The empty request list shows that the refusal comes before any sending.
TEST_F(QuestionRequests, ALimitTheClientCannotHoldIsABuildFailure)
{
    for (auto limit : {0ms, -5ms}) {
        auto pairs = request(limit);
        ASSERT_FALSE(pairs);
        EXPECT_THAT(pairs.error(), StartsWith("Failed to build HTTP client: ")) << limit.count();
    }
    EXPECT_TRUE(server.requests().empty());
}

// There is no sign_in here, so both commands must stop at the missing token. They are given the
// same arguments, and both return the missing file's text without a prefix.
TEST_F(QuestionRequests, SignedOutFailsBeforeTheModeIsReadOrAnythingSent)
{
    for (const auto* command : {"handle_generate_questions", "handle_fetch_topics"}) {
        auto reply = caller.call(command, generate_arguments("Fractions", "5"));
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->is_value());
        EXPECT_EQ(reply->payload, kMissingFile) << command;
    }
    EXPECT_TRUE(server.requests().empty());
    // The question mode was never read, so its default was never written either.
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

// Has a token but no conf.json. Reading the mode creates the file with ai false, and that same
// default then picks /generate/ for the request. Together with the signed-out test this fixes the
// order: token, mode, request.
TEST_F(QuestionRequests, ModeIsReadAfterTheTokenAndItsDefaultWritten)
{
    sign_in();
    server.script(ScriptedAnswer::json(200, "[]"));
    auto pairs = velmora::questions::handle_generate_questions(settings(), dir.str(), "Fractions", 5);
    ASSERT_TRUE(pairs) << pairs.error();
    EXPECT_EQ(read_file(dir / "conf.json"), "{\n  \"ai\": false\n}");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/generate/Fractions?amount=5");
}

// Signing in first lets the call get past the token to the damaged file. The text begins as it
// does for the question-mode commands, and no default mode is assumed in its place, so no question
// is requested.
TEST_F(QuestionRequests, DamagedModeFileFailsWithItsOwnTextAndNothingSent)
{
    sign_in();
    write_file(dir / "conf.json", R"({"ai": "yes"})");
    auto pairs = velmora::questions::handle_generate_questions(settings(), dir.str(), "Fractions", 5);
    ASSERT_FALSE(pairs);
    EXPECT_THAT(pairs.error(), StartsWith("Failed to parse conf.json: "));
    EXPECT_TRUE(server.requests().empty());
}

}
