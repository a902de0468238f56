// Assessments: generating one (the mode's endpoint, the reply as the service sent it, which
// failures carry "Failed to generate questions: ") and grading one (updates strictly in list order,
// the stop rule, one log for the first topic).

#include "questions/assessments.h"
#include "support/command_test.h"
#include "support/tokens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

using testing::StartsWith;
using namespace test_support;

namespace {

using namespace std::chrono_literals;
using velmora::AssesmentResult;

// Fixture for both halves of assessment work. Tests reach the code in two ways: caller.call goes
// through the dispatcher and yields a reply payload, while grade() and the direct
// generate_assessment calls skip argument decoding and yield a Result. Both ways share the
// scripted server and the directory, so answers must be queued before the call that uses them.
class Assessments : public CommandTest {
protected:
    // Takes decoded results, so a test can check the error text itself without a JSON argument
    // around it.
    velmora::Result<void> grade(const std::vector<AssesmentResult>& results)
    {
        return velmora::questions::grade_assessment(settings(), dir.str(), results);
    }
    // Each request as "METHOD target body", which is what the order tests compare.
    std::vector<std::string> exchanges() const
    {
        std::vector<std::string> lines;
        // An empty body leaves no trailing space, so the log compares as "POST
        // /students/skills/A/log" while an update ends in its JSON.
        for (const auto& request : server.requests())
            lines.push_back(request.method + " " + request.target + (request.body.empty() ? "" : " " + request.body));
        return lines;
    }
};

// One topic with the answers true, false, true, true, false. A complete grading of it takes six
// scripted answers: five updates and one log.
std::vector<AssesmentResult> five_fractions()
{
    return {{"Fractions", true}, {"Fractions", false}, {"Fractions", true}, {"Fractions", true}, {"Fractions", false}};
}

TEST_F(Assessments, GeneratedListIsRepliedAsTheServiceSentIt)
{
    sign_in();
    // Seven pairs for an amount of five, one of them twice: nothing is cut, shuffled or merged.
    std::string body = "[";
    // The seventh entry reuses number 1, so the list runs Q1 to Q6 and then Q1 again.
    for (int i = 1; i <= 7; ++i)
        body += std::string(i > 1 ? "," : "") + R"({"question":"Q)" + std::to_string(i == 7 ? 1 : i)
            + R"(","answer":"A"})";
    body += "]";
    server.script(ScriptedAnswer::json(200, body));
    auto reply = caller.call("generate_assessment", generate_arguments("Fractions", "5"));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->is_value()) << reply->payload;
    // Text is compared, not parsed JSON. Passing the list through nlohmann::json would sort the
    // members, putting "answer" before "question", and fail here.
    EXPECT_EQ(reply->payload, body);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/generate/Fractions?amount=5");
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer " + token);
}

TEST_F(Assessments, AmountIsWidenedAsItStands)
{
    sign_in();
    // The "ai" setting moves generation from /generate to /generate_word. It is written once,
    // before the loop, and holds for each case.
    write_file(dir / "conf.json", R"({"ai": true})");
    struct Case {
        const char* amount;
        const char* query;
    };
    // The i32 is sign-extended to 64 bits and then read as unsigned: -1 becomes 2^64 - 1, and
    // -2147483648 becomes 2^64 - 2^31, which is 18446744071562067968.
    const Case cases[] = {
        {"5", "?amount=5"},
        {"2147483647", "?amount=2147483647"},
        // Negative amounts keep their sign bits: the service gets the huge count and decides.
        {"-1", "?amount=18446744073709551615"},
        {"-2147483648", "?amount=18446744071562067968"},
    };
    for (const auto& c : cases) {
        server.script(ScriptedAnswer::json(200, "[]"));
        auto reply = caller.call("generate_assessment", generate_arguments("a b", c.amount));
        ASSERT_TRUE(reply);
        ASSERT_TRUE(reply->is_value()) << reply->payload;
        // Requests pile up over the cases, so the last one belongs to the current case. The space
        // in the topic must arrive as %20.
        EXPECT_EQ(server.requests().back().target, std::string("/generate_word/a%20b") + c.query);
    }
}

TEST_F(Assessments, GenerationFailuresCarryTheirPrefix)
{
    sign_in();
    struct Case {
        ScriptedAnswer answer;
        testing::Matcher<std::string> error;
    };
    // Each case fails at a later stage: a refusing status, no answer, a list whose element is not
    // a question pair, and a body that never ends. A plain string here is matched in full;
    // StartsWith leaves the library's own wording open.
    const Case cases[] = {
        {ScriptedAnswer::with_type(503, "text/plain", "busy"),
         "Failed to generate questions: API returned 503 Service Unavailable: busy"},
        {ScriptedAnswer::close_without_answer(),
         "Failed to generate questions: Request failed: error sending request for url (" + server.base_url()
             + "/generate/Fractions?amount=5)"},
        {ScriptedAnswer::json(200, "[1]"), StartsWith("Failed to generate questions: JSON decode error: ")},
        {ScriptedAnswer::stalls_in_body(200, "[{"), StartsWith("Failed to generate questions: Failed reading body: ")},
    };
    for (const auto& c : cases) {
        server.script(c.answer);
        // The direct call allows a short timeout, so the stalled body ends the wait after half a
        // second.
        auto pairs = velmora::questions::generate_assessment(settings(), dir.str(), "Fractions", 5, 500ms);
        ASSERT_FALSE(pairs) << c.answer.body;
        EXPECT_THAT(pairs.error(), c.error);
    }
    // A zero timeout fails while the client is being built, before any request, so no answer is
    // scripted for it. The prefix is still expected.
    auto unbuildable = velmora::questions::generate_assessment(settings(), dir.str(), "Fractions", 5, 0ms);
    ASSERT_FALSE(unbuildable);
    EXPECT_THAT(unbuildable.error(), StartsWith("Failed to generate questions: Failed to build HTTP client: "));
}

TEST_F(Assessments, TokenAndModeFailuresAreNotGenerationFailures)
{
    // Signed out: the token's own text, nothing sent, and conf.json not created.
    auto signed_out = caller.call("generate_assessment", generate_arguments("Fractions", "5"));
    ASSERT_TRUE(signed_out);
    EXPECT_FALSE(signed_out->is_value());
    EXPECT_EQ(signed_out->payload, kMissingFile);
    // Reading the question type creates conf.json when it is absent, so an empty directory shows
    // that the token is asked for before the mode is read.
    EXPECT_TRUE(entries_of(dir.path()).empty());

    sign_in();
    // An array is valid JSON but not a settings object, and it is reported as a parse failure all
    // the same, without the generation prefix.
    write_file(dir / "conf.json", "[]");
    auto damaged = caller.call("generate_assessment", generate_arguments("Fractions", "5"));
    ASSERT_TRUE(damaged);
    EXPECT_FALSE(damaged->is_value());
    EXPECT_THAT(damaged->payload, StartsWith("Failed to parse conf.json: "));
    // Covers both calls: neither the signed-out one nor the one with the damaged file got as far
    // as a request.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Assessments, GradingSendsEveryResultInOrderThenOneLog)
{
    sign_in();
    // Five updates and one log.
    for (int i = 0; i < 6; ++i)
        server.script(ScriptedAnswer::json(200, "{}"));
    // The fourth result is positional and the fifth has its members swapped plus an extra one. All
    // must come out as the same kind of update, so the spelling of the argument does not show in
    // the requests.
    auto reply = caller.call("grade_assessment", grade_arguments(R"([
        {"topic":"Fractions","correct":true}, {"topic":"Fractions","correct":false},
        {"topic":"Fractions","correct":true}, ["Fractions",true], {"correct":false,"topic":"Fractions","extra":1}])"));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->is_value()) << reply->payload;
    EXPECT_EQ(reply->payload, "null");
    EXPECT_EQ(exchanges(),
              (std::vector<std::string>{
                  R"(PATCH /students/skills/Fractions/performance {"correct":true})",
                  R"(PATCH /students/skills/Fractions/performance {"correct":false})",
                  R"(PATCH /students/skills/Fractions/performance {"correct":true})",
                  R"(PATCH /students/skills/Fractions/performance {"correct":true})",
                  R"(PATCH /students/skills/Fractions/performance {"correct":false})",
                  "POST /students/skills/Fractions/log",
              }));
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.header("authorization"), "Bearer " + token);
        // The log has no body and so must carry no content type at all; nullopt stands for the
        // absent header.
        EXPECT_EQ(request.header("content-type"),
                  request.method == "PATCH" ? std::optional<std::string>("application/json") : std::nullopt);
    }
}

TEST_F(Assessments, FirstUpdateThatCannotBeSentStopsTheGrading)
{
    sign_in();
    server.script(ScriptedAnswer::json(200, "{}"));
    server.script(ScriptedAnswer::json(200, "{}"));
    server.script(ScriptedAnswer::close_without_answer());
    // Were the grading to go on, these would answer the fourth and fifth updates and the log.
    for (int i = 0; i < 3; ++i)
        server.script(ScriptedAnswer::json(200, "{}"));
    auto graded = grade(five_fractions());
    ASSERT_FALSE(graded);
    // The signed-in student is known (the token's subject), so what was not sent is kept.
    EXPECT_EQ(graded.error(),
              "Failed to update knowledge: error sending request for url (" + server.base_url()
                  + "/students/skills/Fractions/performance). " + velmora::questions::kResultsKeptNote);
    // The third update is listed because the server saw it before closing the connection. The
    // fourth and fifth updates and the log must not appear.
    EXPECT_EQ(exchanges(),
              (std::vector<std::string>{
                  R"(PATCH /students/skills/Fractions/performance {"correct":true})",
                  R"(PATCH /students/skills/Fractions/performance {"correct":false})",
                  R"(PATCH /students/skills/Fractions/performance {"correct":true})",
              }));
}

// A refusal other than 5xx or 429 is the service's last word on a report: sending it again would
// only be refused again, so the grading goes on (kept_results_test has the statuses that keep).
TEST_F(Assessments, AnyOtherAnswerToAnUpdateOrTheLogCounts)
{
    struct Case {
        const char* name;
        ScriptedAnswer answer;
    };
    // The last case has status 200 with a body that breaks off: once the status has arrived, a
    // damaged body does not stop the grading.
    const Case cases[] = {
        {"404", ScriptedAnswer::json(404, R"({"detail":"no such skill"})")},
        {"400", ScriptedAnswer::with_type(400, "text/plain", "bad skill name")},
        {"403", ScriptedAnswer::with_type(403, "text/plain", "skill limit reached")},
        {"body cut short", ScriptedAnswer::cut_short(200, "{")},
    };
    sign_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server keeps its record across cases, so each case is measured from its own start: 0
        // to 6, then 6 to 12, and so on.
        auto before = server.requests().size();
        // The same answer serves all six requests, so the log meets the refusal as well as the
        // updates.
        for (int i = 0; i < 6; ++i)
            server.script(c.answer);
        auto graded = grade(five_fractions());
        EXPECT_TRUE(graded) << graded.error();
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 6);
        EXPECT_EQ(requests.back().target, "/students/skills/Fractions/log");
    }
}

TEST_F(Assessments, LogThatCannotBeSentFailsAfterEveryUpdate)
{
    sign_in();
    for (int i = 0; i < 5; ++i)
        server.script(ScriptedAnswer::json(200, "{}"));
    // The sixth answer falls to the log, after five updates that were accepted.
    server.script(ScriptedAnswer::close_without_answer());
    auto graded = grade(five_fractions());
    ASSERT_FALSE(graded);
    EXPECT_EQ(graded.error(),
              "Failed to log progress: error sending request for url (" + server.base_url()
                  + "/students/skills/Fractions/log). " + velmora::questions::kResultsKeptNote);
    // Six requests also mean that the failed log was tried once and not repeated within the call.
    EXPECT_EQ(server.requests().size(), 6u);
}

TEST_F(Assessments, EachUpdateNamesItsOwnTopicAndTheLogTheFirst)
{
    sign_in();
    for (int i = 0; i < 4; ++i)
        server.script(ScriptedAnswer::json(200, "{}"));
    // Each topic has to stay a single path segment: the space becomes %20, the slash %2F and the
    // two UTF-8 bytes %C3%BC. The last literal is split because a hex escape takes in every hex
    // digit that follows, and the "c" of "che" is one.
    auto graded = grade({{"Linear equations", true},
                         {"a/b", false},
                         {"Br\xC3\xBC"
                          "che",
                          true}});
    ASSERT_TRUE(graded) << graded.error();
    EXPECT_EQ(exchanges(),
              (std::vector<std::string>{
                  R"(PATCH /students/skills/Linear%20equations/performance {"correct":true})",
                  R"(PATCH /students/skills/a%2Fb/performance {"correct":false})",
                  R"(PATCH /students/skills/Br%C3%BCche/performance {"correct":true})",
                  "POST /students/skills/Linear%20equations/log",
              }));
}

TEST_F(Assessments, TopicsAThenBLogOnlyA)
{
    sign_in();
    for (int i = 0; i < 3; ++i)
        server.script(ScriptedAnswer::json(200, "{}"));
    // The log goes by position, not by distinct topic: B gets its update but no log, so three
    // answers are enough.
    auto graded = grade({{"A", true}, {"B", true}});
    ASSERT_TRUE(graded) << graded.error();
    EXPECT_EQ(exchanges(),
              (std::vector<std::string>{
                  R"(PATCH /students/skills/A/performance {"correct":true})",
                  R"(PATCH /students/skills/B/performance {"correct":true})",
                  "POST /students/skills/A/log",
              }));
}

TEST_F(Assessments, EmptyResultsAreRefusedBeforeAnythingIsReadOrSent)
{
    // Expired access token: had the grading asked for a token, it would have refreshed it.
    write_file(dir / "refresh.txt", "refresh-1");
    // Ten seconds in the past, so the token counts as expired while refresh.txt still offers a way
    // to renew it.
    auto expired = jwt_expiring_at(now_seconds() - 10);
    write_file(dir / "jwt.txt", expired);
    auto reply = caller.call("grade_assessment", grade_arguments("[]"));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->is_value());
    EXPECT_EQ(reply->payload, velmora::questions::kNothingToGrade);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(read_file(dir / "jwt.txt"), expired);
}

TEST_F(Assessments, SignedOutGradingSendsNothing)
{
    auto graded = grade(five_fractions());
    ASSERT_FALSE(graded);
    // The token's text comes back bare, with neither the "Failed to update knowledge: " prefix nor
    // the note about kept results.
    EXPECT_EQ(graded.error(), kMissingFile);
    EXPECT_TRUE(server.requests().empty());
}

}
