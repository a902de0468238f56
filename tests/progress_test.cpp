// Skill progress: reporting one result, and reading progression, the skills with a history and one
// skill's history back. Also the one rule every name-carrying path follows: the name is one encoded
// path segment.

#include "progress/progress_commands.h"
#include "questions/assessments.h"
#include "questions/question_commands.h"
#include "support/command_test.h"
#include "support/tokens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using testing::StartsWith;
using namespace test_support;

namespace {

// The complete error text for a body that arrived whole but could not be decoded. It carries no
// position and no quote of the body.
constexpr auto kDecodingError = "error decoding response body";

class Progress : public CommandTest {
protected:
    // Runs a command that must succeed and gives its reply's JSON text.
    std::string reply_of(const char* command, const std::string& arguments_json)
    {
        // The reply is empty when no command has this name. The text returned then is not JSON, so
        // it can equal none of the expected replies and the calling test fails at its own
        // comparison.
        auto reply = caller.call(command, arguments_json);
        if (!reply)
            return "<not a command>";
        // An EXPECT, because the ASSERT macros return without a value and cannot stand in a
        // function that returns a string. After an error reply the payload is still handed back,
        // so the caller's comparison shows it too.
        EXPECT_TRUE(reply->is_value()) << command << ": " << reply->payload;
        return reply->payload;
    }
    std::string history_of(const std::string& skill_name)
    {
        return reply_of("handle_fetch_skill_history", arguments({{"skill_name", skill_name}}));
    }
};

// Goes through the command interface for a right and a wrong result. Exactly one request may be
// added per call: the report itself, and no log entry such as grade_assessment sends after its
// report.
TEST_F(Progress, UpdateSendsOneReportAndNoLog)
{
    sign_in();
    for (bool correct : {true, false}) {
        server.script(ScriptedAnswer::json(200, "{}"));
        // The server's list of requests keeps growing over the loop, so each round counts from
        // where it began.
        auto before = server.requests().size();
        // A command that succeeds with nothing to tell replies the JSON text null.
        EXPECT_EQ(reply_of("handle_update_progression", arguments({{"skill", "Fractions"}, {"correct", correct}})),
                  "null");
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& sent = requests.back();
        EXPECT_EQ(sent.method, "PATCH");
        EXPECT_EQ(sent.target, "/students/skills/Fractions/performance");
        EXPECT_EQ(sent.header("authorization"), "Bearer " + token);
        EXPECT_EQ(sent.header("content-type"), "application/json");
        EXPECT_EQ(sent.body, correct ? R"({"correct":true})" : R"({"correct":false})");
    }
}

// Neither the status nor the body of the answer decides the result: a 500, a 401 whose body is not
// JSON and a 200 that breaks off after one byte all count as reported. Only failing to get an
// answer, or having no token, is an error.
TEST_F(Progress, UpdateSucceedsOnAnyAnswer)
{
    sign_in();
    for (const auto& answer : {ScriptedAnswer::with_type(500, "text/plain", "boom"),
                               ScriptedAnswer::json(401, "not json"), ScriptedAnswer::cut_short(200, "{")}) {
        server.script(answer);
        auto updated = velmora::progress::handle_update_progression(settings(), dir.str(), "Fractions", true);
        EXPECT_TRUE(updated) << answer.status << ": " << updated.error();
    }
}

TEST_F(Progress, UpdateFailuresPassTheirTextOnUnprefixed)
{
    // Nobody listening: the client's text alone.
    sign_in();
    auto base_url = "http://127.0.0.1:" + std::to_string(test_support::unused_port());
    // The test is signed in, so the token read succeeds and the failure can only come from the
    // connection. The message quotes the complete URL, with the skill's name already encoded in
    // it.
    auto updated = velmora::progress::handle_update_progression(settings_at(base_url), dir.str(), "Fractions", true);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(),
              "error sending request for url (" + base_url + "/students/skills/Fractions/performance)");

    // Signed out: the token's text, and nothing sent.
    TempDir signed_out;
    // A fresh directory holds no token file. The list of requests is still empty afterwards
    // because the first half of the test talked to another port, not to this server.
    auto refused = velmora::progress::handle_update_progression(settings(), signed_out.str(), "Fractions", true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kMissingFile);
    EXPECT_TRUE(server.requests().empty());
}

// Sends each name through the four functions that put it in a path, and compares the raw request
// targets. Letters, digits and "-._~" stay as they are and other bytes become %XX, so a "/" inside
// a name cannot start a new segment.
TEST_F(Progress, EveryPathCarriesTheNameAsOneEncodedSegment)
{
    struct Case {
        std::string name;
        std::string segment;
    };
    // Encoding works on UTF-8 bytes: "ü" is C3 BC and becomes %C3%BC. That literal is split after
    // \xBC because the "c" of "che" is a hex digit and would be read as part of the escape. The
    // empty name leaves an empty segment, as in "/students/skills//history".
    const Case cases[] = {
        {"Linear equations", "Linear%20equations"},
        {"a/b", "a%2Fb"},
        {"", ""},
        {"Br\xC3\xBC"
         "che",
         "Br%C3%BCche"},
        {"\xE6\x96\xB9\xE7\xA8\x8B", "%E6%96%B9%E7%A8%8B"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a?b#c%d+e&f=g", "a%3Fb%23c%25d%2Be%26f%3Dg"},
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"tab\there", "tab%09here"},
        // Kept as they are by the encoding, and sent as they are: a skill named ".." must not
        // address the parent path.
        {"..", ".."},
        {".", "."},
    };
    sign_in();
    // Standard mode, so that generate_assessment asks /generate/ and not /generate_word/.
    write_file(dir / "conf.json", R"({"ai": false})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Five answers for four calls, since grade_assessment sends two requests. An empty list
        // suits them all: the history and the questions are read as lists, and the reports do not
        // depend on their answer.
        for (int i = 0; i < 5; ++i)
            server.script(ScriptedAnswer::json(200, "[]"));
        auto before = server.requests().size();
        EXPECT_EQ(history_of(c.name), "[]");
        EXPECT_TRUE(velmora::progress::handle_update_progression(settings(), dir.str(), c.name, true));
        EXPECT_TRUE(velmora::questions::grade_assessment(settings(), dir.str(), {{c.name, false}}));
        EXPECT_TRUE(velmora::questions::generate_assessment(settings(), dir.str(), c.name, 5));

        auto requests = server.requests();
        // Guards the indexing below, which reads up to requests[before + 4].
        ASSERT_EQ(requests.size(), before + 5);
        EXPECT_EQ(requests[before].target, "/students/skills/" + c.segment + "/history");
        EXPECT_EQ(requests[before + 1].target, "/students/skills/" + c.segment + "/performance");
        // Grading sends the performance report first and the log entry second, so the order of
        // these two lines is part of the check.
        EXPECT_EQ(requests[before + 2].target, "/students/skills/" + c.segment + "/performance");
        EXPECT_EQ(requests[before + 3].target, "/students/skills/" + c.segment + "/log");
        EXPECT_EQ(requests[before + 4].target, "/generate/" + c.segment + "?amount=5");
    }
}

// Grading one answer makes two requests, so two answers are scripted and the log is the second
// request. It names the skill in its path alone, and without a body it must not claim a content
// type either.
TEST_F(Progress, LogIsABodilessPost)
{
    sign_in();
    server.script(ScriptedAnswer::json(200, "{}"));
    server.script(ScriptedAnswer::json(200, "{}"));
    ASSERT_TRUE(velmora::questions::grade_assessment(settings(), dir.str(), {{"Fractions", true}}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& log = requests[1];
    EXPECT_EQ(log.method, "POST");
    EXPECT_EQ(log.target, "/students/skills/Fractions/log");
    EXPECT_EQ(log.header("authorization"), "Bearer " + token);
    EXPECT_EQ(log.header("content-type"), std::nullopt);
    EXPECT_EQ(log.body, "");
}

// Records are written anew and not passed through: members come out as skill_name, progression,
// recorded_at, and the unknown "id" is dropped. Progression is written as a floating number, so 1
// becomes 1.0 and 2.5e-1 becomes 0.25. The date stays plain text, which is why "yesterday"
// survives.
TEST_F(Progress, HistoryIsRepliedInTheServicesOrderWithItsFieldsInOrder)
{
    sign_in();
    // Out of date order, a duplicate, members in another order, an extra member, an integer
    // progression, and a date text the service chose.
    server.script(ScriptedAnswer::json(200, R"([
        {"recorded_at":"2024-05-02T10:00:00Z","progression":0.75,"skill_name":"Fractions","id":7},
        {"skill_name":"Fractions","progression":1,"recorded_at":"2024-05-01T09:00:00Z"},
        {"skill_name":"Fractions","progression":1,"recorded_at":"2024-05-01T09:00:00Z"},
        {"skill_name":"Fractions","progression":2.5e-1,"recorded_at":"yesterday"}
    ])"));
    EXPECT_EQ(history_of("Fractions"),
              R"([{"skill_name":"Fractions","progression":0.75,"recorded_at":"2024-05-02T10:00:00Z"},)"
              R"({"skill_name":"Fractions","progression":1.0,"recorded_at":"2024-05-01T09:00:00Z"},)"
              R"({"skill_name":"Fractions","progression":1.0,"recorded_at":"2024-05-01T09:00:00Z"},)"
              R"({"skill_name":"Fractions","progression":0.25,"recorded_at":"yesterday"}])");
    auto requests = server.requests();
    // One request shows that the list is taken as it came, with no second read.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + token);
    EXPECT_EQ(requests[0].header("content-type"), std::nullopt);
    EXPECT_EQ(requests[0].body, "");
}

// All these bodies come with status 200, so only decoding can refuse them. They cover a
// progression that is null, text or a boolean, a missing or null member, a repeated member, a
// record given as an array, a single record outside a list, text after the list, and an empty
// body.
TEST_F(Progress, HistoryRecordsAreReadStrictly)
{
    const char* const bodies[] = {
        R"([{"skill_name":"F","progression":null,"recorded_at":"2024-05-01T09:00:00Z"}])",
        R"([{"skill_name":"F","progression":"0.5","recorded_at":"2024-05-01T09:00:00Z"}])",
        R"([{"skill_name":"F","progression":true,"recorded_at":"2024-05-01T09:00:00Z"}])",
        R"([{"skill_name":"F","progression":0.5}])",
        R"([{"progression":0.5,"recorded_at":"2024-05-01T09:00:00Z"}])",
        R"([{"skill_name":"F","progression":0.5,"recorded_at":null}])",
        R"([{"skill_name":"F","progression":0.5,"recorded_at":"x","progression":0.6}])",
        R"([["F",0.5,"2024-05-01T09:00:00Z"]])",
        R"({"skill_name":"F","progression":0.5,"recorded_at":"x"})",
        R"([{"skill_name":"F","progression":0.5,"recorded_at":"x"}] [])",
        "",
    };
    sign_in();
    for (const auto* body : bodies) {
        server.script(ScriptedAnswer::json(200, body));
        auto history = velmora::progress::handle_fetch_skill_history(settings(), dir.str(), "F");
        ASSERT_FALSE(history) << body;
        EXPECT_EQ(history.error(), kDecodingError) << body;
    }
}

TEST_F(Progress, HistoryFailures)
{
    struct Case {
        ScriptedAnswer answer;
        // A plain string here becomes a matcher for the exact text. StartsWith is used where the
        // end of the message depends on how the connection broke.
        testing::Matcher<std::string> error;
    };
    // Statuses outside 2xx are reported with their reason phrase and body, even a 300 whose body
    // is a valid list. A refusal whose body breaks off leaves nothing after the colon, so "par" is
    // not quoted, while a broken body under 200 gives the reading error itself.
    const Case cases[] = {
        {ScriptedAnswer::with_type(404, "text/plain", "no data"), "API error 404 Not Found: no data"},
        {ScriptedAnswer::cut_short(500, "par"), "API error 500 Internal Server Error: "},
        {ScriptedAnswer::json(300, "[]"), "API error 300 Multiple Choices: []"},
        {ScriptedAnswer::json(599, "[]"), "API error 599 <unknown status code>: []"},
        {ScriptedAnswer::cut_short(200, "[{"), StartsWith("error reading a body from connection: ")},
        {ScriptedAnswer::close_without_answer(),
         "error sending request for url (" + server.base_url() + "/students/skills/F/history)"},
    };
    sign_in();
    for (const auto& c : cases) {
        server.script(c.answer);
        auto history = velmora::progress::handle_fetch_skill_history(settings(), dir.str(), "F");
        ASSERT_FALSE(history) << c.answer.status;
        EXPECT_THAT(history.error(), c.error);
    }
    // Both ends of the accepted range; the 300 in the table above is the first status past it.
    for (int status : {200, 299}) {
        server.script(ScriptedAnswer::json(status, "[]"));
        auto history = velmora::progress::handle_fetch_skill_history(settings(), dir.str(), "F");
        EXPECT_TRUE(history) << status << ": " << history.error();
    }
}

// Unlike one skill's history, this read does not look at the status: the 404 here succeeds because
// its body decodes. The member "extra" is dropped, and the integer 0 comes back as 0.0.
TEST_F(Progress, ProgressionAsksWithTheTrailingSlashAndLetsTheBodyDecide)
{
    sign_in();
    // Even a refusing status replies, as long as the body is the list.
    server.script(ScriptedAnswer::json(
        404, R"([{"progression":0.5,"skill_name":"Fractions","extra":[]},{"skill_name":"Algebra","progression":0}])"));
    EXPECT_EQ(reply_of("handle_fetch_progression", arguments()),
              R"([{"skill_name":"Fractions","progression":0.5},{"skill_name":"Algebra","progression":0.0}])");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/students/skills/");
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer " + token);
}

// The list passes through without sorting or removing repeats, so "Fractions" stays in first and
// third place. As with progression, a body that decodes outweighs the status 500.
TEST_F(Progress, HistoricalSkillsKeepOrderAndDuplicatesWhateverTheStatus)
{
    sign_in();
    server.script(ScriptedAnswer::json(500, R"(["Fractions","Algebra","Fractions"])"));
    EXPECT_EQ(reply_of("handle_fetch_historical_skills", arguments()), R"(["Fractions","Algebra","Fractions"])");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/students/skills/history");
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer " + token);
}

// One table serves both list reads, so each row must be unfit for both. The record with a null
// progression fails the first for its null and the second because it is an object where a name
// belongs.
TEST_F(Progress, ListReadsFailWithTheClientsTextAlone)
{
    struct Case {
        ScriptedAnswer answer;
        testing::Matcher<std::string> error;
    };
    // The 404 gives the decoding text and no status, since only its body is judged. The URL is
    // matched up to "/students/skills" because one read goes on with "/" and the other with
    // "/history".
    const Case cases[] = {
        {ScriptedAnswer::json(200, R"({"skills":[]})"), kDecodingError},
        {ScriptedAnswer::json(200, R"([{"skill_name":"F","progression":null}])"), kDecodingError},
        {ScriptedAnswer::json(200, R"([1])"), kDecodingError},
        {ScriptedAnswer::with_type(404, "text/plain", "Not Found"), kDecodingError},
        {ScriptedAnswer::cut_short(200, "[\""), StartsWith("error reading a body from connection: ")},
        {ScriptedAnswer::close_without_answer(),
         StartsWith("error sending request for url (" + server.base_url() + "/students/skills")},
    };
    sign_in();
    for (const auto& c : cases) {
        server.script(c.answer);
        auto progression = velmora::progress::handle_fetch_progression(settings(), dir.str());
        ASSERT_FALSE(progression) << c.answer.body;
        EXPECT_THAT(progression.error(), c.error) << c.answer.body;
        // Scripted a second time, because each request uses up one answer.
        server.script(c.answer);
        auto skills = velmora::progress::handle_fetch_historical_skills(settings(), dir.str());
        ASSERT_FALSE(skills) << c.answer.body;
        EXPECT_THAT(skills.error(), c.error) << c.answer.body;
    }
}

// Runs without sign_in, through the command interface, for the three reads and the update. Each
// must answer with an error reply holding the missing token file's text, before anything is sent.
TEST_F(Progress, SignedOutReadsSendNothing)
{
    for (const auto& [command, extra] : std::vector<std::pair<const char*, nlohmann::ordered_json>>{
             {"handle_fetch_progression", nlohmann::ordered_json::object()},
             {"handle_fetch_historical_skills", nlohmann::ordered_json::object()},
             {"handle_fetch_skill_history", {{"skill_name", "Fractions"}}},
             {"handle_update_progression", {{"skill", "Fractions"}, {"correct", true}}},
         }) {
        auto reply = caller.call(command, arguments(extra));
        // An unknown command would give no reply at all, so this tells a misspelt name apart from
        // a refused call.
        ASSERT_TRUE(reply) << command;
        EXPECT_FALSE(reply->is_value()) << command;
        EXPECT_EQ(reply->payload, kMissingFile) << command;
    }
    EXPECT_TRUE(server.requests().empty());
}

}
