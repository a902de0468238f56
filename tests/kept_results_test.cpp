// Results a grading could not send: kept for the student the tokens name, sent first by that
// student's next grading (kept updates, new updates, then one log per assessment), never with
// another student's token, and struck off only once the service has answered them.

#include "details/account_commands.h"
#include "questions/assessments.h"
#include "questions/pending_results.h"
#include "support/command_test.h"
#include "support/tokens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using testing::EndsWith;
using testing::StartsWith;
using namespace test_support;

namespace {

using velmora::AssesmentResult;
using velmora::questions::kResultsKeptNote;

constexpr auto kUpdate = "PATCH /students/skills/";

std::string token_of(const std::string& student, std::int64_t exp)
{
    return jwt_with_claims(R"({"sub":")" + student + R"(","exp":)" + std::to_string(exp) + "}");
}

class KeptResults : public CommandTest {
protected:
    static velmora::ServiceSettings unreachable()
    {
        return settings_at("http://127.0.0.1:" + std::to_string(unused_port()));
    }

    velmora::Result<void> grade(const velmora::ServiceSettings& at, const std::vector<AssesmentResult>& results)
    {
        return velmora::questions::grade_assessment(at, dir.str(), results);
    }
    // Answers every request from now on with 200, for a grading that goes through.
    void answer_all(int count)
    {
        for (int i = 0; i < count; ++i)
            server.script(ScriptedAnswer::json(200, "{}"));
    }
    // The requests since `from`, as "METHOD target body" with the bearer's subject in front.
    std::vector<std::string> exchanges_since(std::size_t from) const
    {
        std::vector<std::string> lines;
        const auto requests = server.requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            const auto& request = requests[i];
            auto bearer = request.header("authorization").value_or("");
            std::string who = "-";
            for (const auto& [student, exp] : m_exp_of) {
                if (bearer == "Bearer " + token_of(student, exp))
                    who = student;
            }
            lines.push_back(who + " " + request.method + " " + request.target
                            + (request.body.empty() ? "" : " " + request.body));
        }
        return lines;
    }
    std::vector<velmora::questions::PendingAssessment> kept_for(const std::string& student) const
    {
        return velmora::questions::read_pending_results(dir.str(), student);
    }

    // Both token files of the student; the token's expiry is remembered to name its bearer.
    void sign_in_as(const std::string& student, std::int64_t lifetime = 3600)
    {
        m_exp_of[student] = now_seconds() + lifetime;
        write_file(dir / "refresh.txt", "refresh-" + student);
        write_file(dir / "jwt.txt", token_of(student, m_exp_of[student]));
    }

    std::map<std::string, std::int64_t> m_exp_of;
};

std::string update(const char* topic, bool correct)
{
    return std::string(kUpdate) + topic + "/performance {\"correct\":" + (correct ? "true" : "false") + "}";
}
std::string log_of(const char* topic) { return std::string("POST /students/skills/") + topic + "/log"; }

const std::vector<AssesmentResult> kFirst{{"Fractions", true}, {"Fractions", false}, {"Fractions", true}};
const std::vector<AssesmentResult> kSecond{{"Decimals", false}, {"Decimals", true}};

TEST_F(KeptResults, WhatAGradingCouldNotSendGoesFirstNextTime)
{
    struct Case {
        const char* name;
        // How the first grading meets the service.
        bool service_down;
        std::vector<ScriptedAnswer> answers;
        const char* error_prefix;
        // What the second grading sends, each line "subject METHOD target body".
        std::vector<std::string> next;
    };
    const Case cases[] = {
        {"down before the first update",
         true,
         {},
         "Failed to update knowledge: error sending request for url (",
         {"ada " + update("Fractions", true), "ada " + update("Fractions", false), "ada " + update("Fractions", true),
          "ada " + update("Decimals", false), "ada " + update("Decimals", true), "ada " + log_of("Fractions"),
          "ada " + log_of("Decimals")}},
        {"down during the second update",
         false,
         {ScriptedAnswer::json(200, "{}"), ScriptedAnswer::close_without_answer()},
         "Failed to update knowledge: error sending request for url (",
         // The second update got no answer, so it goes again: at least once.
         {"ada " + update("Fractions", false), "ada " + update("Fractions", true), "ada " + update("Decimals", false),
          "ada " + update("Decimals", true), "ada " + log_of("Fractions"), "ada " + log_of("Decimals")}},
        {"down during the log",
         false,
         {ScriptedAnswer::json(200, "{}"), ScriptedAnswer::json(200, "{}"), ScriptedAnswer::json(404, "{}"),
          ScriptedAnswer::close_without_answer()},
         "Failed to log progress: error sending request for url (",
         {"ada " + update("Decimals", false), "ada " + update("Decimals", true), "ada " + log_of("Fractions"),
          "ada " + log_of("Decimals")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / velmora::questions::kPendingResultsFile);
        sign_in_as("ada");
        for (const auto& answer : c.answers)
            server.script(answer);
        const auto before_first = server.requests().size();
        auto first = grade(c.service_down ? unreachable() : settings(), kFirst);
        ASSERT_FALSE(first);
        EXPECT_THAT(first.error(), StartsWith(c.error_prefix));
        EXPECT_THAT(first.error(), EndsWith(std::string("). ") + kResultsKeptNote));
        EXPECT_EQ(server.requests().size() - before_first, c.answers.size());
        ASSERT_EQ(kept_for("ada").size(), 1u);

        const auto before_second = server.requests().size();
        answer_all(static_cast<int>(c.next.size()));
        auto second = grade(settings(), kSecond);
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(exchanges_since(before_second), c.next);
        // Everything has been answered: nothing is kept, and the file is gone.
        EXPECT_TRUE(kept_for("ada").empty());
        EXPECT_FALSE(entries_of(dir.path()).contains(velmora::questions::kPendingResultsFile));
    }
}

// A service that answers but says it has not stored the report (its disk is full, it is
// stopping, the student writes too fast) has not taken it: the report is kept as if the service
// were down. Any other status is its last word, and the report is not sent again.
TEST_F(KeptResults, AnswersThatSayNotStoredKeepTheReport)
{
    struct Case {
        const char* name;
        ScriptedAnswer refusal;
        const char* error;
    };
    const Case cases[] = {
        {"503", ScriptedAnswer::with_type(503, "text/plain", "the disk of the service is full"),
         "Failed to update knowledge: API returned 503 Service Unavailable. "},
        {"500", ScriptedAnswer::with_type(500, "text/plain", "internal error"),
         "Failed to update knowledge: API returned 500 Internal Server Error. "},
        {"429", ScriptedAnswer::with_type(429, "text/plain", "too many answers"),
         "Failed to update knowledge: API returned 429 Too Many Requests. "},
        {"503 cut short", ScriptedAnswer::cut_short(503, "the disk"),
         "Failed to update knowledge: API returned 503 Service Unavailable. "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / velmora::questions::kPendingResultsFile);
        sign_in_as("ada");
        server.script(ScriptedAnswer::json(200, "{}"));
        server.script(c.refusal);
        auto first = grade(settings(), kFirst);
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error(), std::string(c.error) + kResultsKeptNote);
        ASSERT_EQ(kept_for("ada").size(), 1u);

        const auto before_second = server.requests().size();
        answer_all(6);
        auto second = grade(settings(), kSecond);
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(exchanges_since(before_second),
                  (std::vector<std::string>{"ada " + update("Fractions", false), "ada " + update("Fractions", true),
                                            "ada " + update("Decimals", false), "ada " + update("Decimals", true),
                                            "ada " + log_of("Fractions"), "ada " + log_of("Decimals")}));
        EXPECT_TRUE(kept_for("ada").empty());
    }
}

TEST_F(KeptResults, KeptWhenNoTokenCanBeHadAndSentWithTheRefreshedOne)
{
    // The access token has expired and the service cannot refresh it: nothing goes out, and the
    // expired token still names the student.
    sign_in_as("ada", -10);
    auto first = grade(unreachable(), kFirst);
    ASSERT_FALSE(first);
    EXPECT_THAT(first.error(),
                StartsWith("Post error: Failed to request a JWT Token: error sending request for url ("));
    EXPECT_THAT(first.error(), EndsWith(std::string("). ") + kResultsKeptNote));
    ASSERT_EQ(kept_for("ada").size(), 1u);
    EXPECT_EQ(kept_for("ada")[0].updates.size(), 3u);

    m_exp_of["ada"] = now_seconds() + 3600;
    server.script(ScriptedAnswer::json(200, jwt_token_answer(token_of("ada", m_exp_of["ada"]))));
    answer_all(7);
    auto second = grade(settings(), kSecond);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(exchanges_since(0),
              (std::vector<std::string>{
                  "- POST /accounts/validate {\"token\":\"refresh-ada\"}",
                  "ada " + update("Fractions", true),
                  "ada " + update("Fractions", false),
                  "ada " + update("Fractions", true),
                  "ada " + update("Decimals", false),
                  "ada " + update("Decimals", true),
                  "ada " + log_of("Fractions"),
                  "ada " + log_of("Decimals"),
              }));
}

TEST_F(KeptResults, NeverSentWithAnotherStudentsTokenAndTheyOutliveSignOut)
{
    sign_in_as("ada");
    ASSERT_FALSE(grade(unreachable(), kFirst));

    // Ada signs out (the revocation finds no service), Ben signs in and grades: only his own go.
    ASSERT_TRUE(velmora::details::handle_sign_out(unreachable(), dir.str()));
    sign_in_as("ben");
    answer_all(3);
    auto bens = grade(settings(), kSecond);
    ASSERT_TRUE(bens) << bens.error();
    EXPECT_EQ(exchanges_since(0),
              (std::vector<std::string>{
                  "ben " + update("Decimals", false),
                  "ben " + update("Decimals", true),
                  "ben " + log_of("Decimals"),
              }));
    EXPECT_EQ(kept_for("ada").size(), 1u);

    // Ben's own failure is kept beside Ada's, for him alone.
    ASSERT_FALSE(grade(unreachable(), kSecond));
    EXPECT_EQ(kept_for("ben").size(), 1u);

    // Ada signs in again: hers go with her token, Ben's stay.
    sign_in_as("ada");
    const auto before = server.requests().size();
    answer_all(6);
    auto adas = grade(settings(), {{"Fractions", true}});
    ASSERT_TRUE(adas) << adas.error();
    EXPECT_EQ(exchanges_since(before),
              (std::vector<std::string>{
                  "ada " + update("Fractions", true),
                  "ada " + update("Fractions", false),
                  "ada " + update("Fractions", true),
                  "ada " + update("Fractions", true),
                  "ada " + log_of("Fractions"),
                  "ada " + log_of("Fractions"),
              }));
    EXPECT_TRUE(kept_for("ada").empty());
    ASSERT_EQ(kept_for("ben").size(), 1u);
    EXPECT_EQ(kept_for("ben")[0].updates.size(), 2u);
}

TEST_F(KeptResults, StruckOffOneByOneAsTheServiceAnswers)
{
    sign_in_as("ada");
    ASSERT_FALSE(grade(unreachable(), kFirst));

    // The next grading gets two kept updates through, then the service goes away again.
    server.script(ScriptedAnswer::json(200, "{}"));
    server.script(ScriptedAnswer::json(200, "{}"));
    server.script(ScriptedAnswer::close_without_answer());
    auto second = grade(settings(), kSecond);
    ASSERT_FALSE(second);
    EXPECT_THAT(second.error(), EndsWith(kResultsKeptNote));
    auto kept = kept_for("ada");
    ASSERT_EQ(kept.size(), 2u);
    // The first assessment keeps only its unanswered third update and its log; the second all of it.
    EXPECT_EQ(kept[0].log_topic, "Fractions");
    ASSERT_EQ(kept[0].updates.size(), 1u);
    EXPECT_TRUE(kept[0].updates[0].correct);
    EXPECT_TRUE(kept[0].log_owed);
    EXPECT_EQ(kept[1].log_topic, "Decimals");
    EXPECT_EQ(kept[1].updates.size(), 2u);

    const auto before = server.requests().size();
    answer_all(7);
    ASSERT_TRUE(grade(settings(), {{"Percentages", true}}));
    EXPECT_EQ(exchanges_since(before),
              (std::vector<std::string>{
                  "ada " + update("Fractions", true),
                  "ada " + update("Decimals", false),
                  "ada " + update("Decimals", true),
                  "ada " + update("Percentages", true),
                  "ada " + log_of("Fractions"),
                  "ada " + log_of("Decimals"),
                  "ada " + log_of("Percentages"),
              }));
    EXPECT_TRUE(kept_for("ada").empty());
}

TEST_F(KeptResults, AnUpdateStruckElsewhereMeanwhileIsNotStruckTwice)
{
    sign_in_as("ada");
    ASSERT_FALSE(grade(unreachable(), kFirst));

    // The first kept update is answered only after another grading (as in another process) has
    // sent it too and struck it; then the service goes away.
    server.script(ScriptedAnswer::json(200, "{}").until_released());
    server.script(ScriptedAnswer::close_without_answer());
    std::thread grading([&] { EXPECT_FALSE(grade(settings(), kSecond)); });
    ASSERT_TRUE(server.wait_for_requests(1));
    ASSERT_TRUE(velmora::questions::change_pending_results(
        dir.str(), [](auto& entries) { entries.at(0).updates.erase(entries.at(0).updates.begin()); }));
    server.release();
    grading.join();

    // The second update was never answered, so it is still kept, and the third with it.
    auto kept = kept_for("ada");
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_EQ(kept[0].updates.size(), 2u);
    EXPECT_FALSE(kept[0].updates[0].correct);
    EXPECT_TRUE(kept[0].updates[1].correct);
}

TEST_F(KeptResults, KeptOwnerOnlyAndWrittenWhole)
{
    sign_in_as("ada");
    ASSERT_FALSE(grade(unreachable(), kFirst));
    const auto path = dir / velmora::questions::kPendingResultsFile;
    EXPECT_EQ(mode_of(path), 0600u);
    // No temporary file is left beside it, and it names the student and every unsent result.
    EXPECT_EQ(entries_of(dir.path()),
              (std::set<std::string>{"account.lock", "jwt.txt", "pending_results.json", "refresh.txt"}));
    const auto kept = nlohmann::json::parse(read_file(path));
    ASSERT_EQ(kept["assessments"].size(), 1u);
    EXPECT_EQ(kept["assessments"][0]["student"], "ada");
    EXPECT_EQ(kept["assessments"][0]["updates"].size(), 3u);
}

TEST_F(KeptResults, WithoutAStudentToKeepThemForTheErrorIsAsBefore)
{
    // A token that names no subject: the results cannot be told apart from another student's.
    write_file(dir / "refresh.txt", "refresh");
    write_file(dir / "jwt.txt", jwt_with_claims(R"({"exp":)" + std::to_string(now_seconds() + 3600) + "}"));
    auto graded = grade(unreachable(), kFirst);
    ASSERT_FALSE(graded);
    EXPECT_THAT(graded.error(), EndsWith("/students/skills/Fractions/performance)"));
    EXPECT_FALSE(entries_of(dir.path()).contains(velmora::questions::kPendingResultsFile));
}

TEST_F(KeptResults, GradeCommandRepliesWithTheNote)
{
    sign_in_as("ada");
    server.script(ScriptedAnswer::close_without_answer());
    auto reply = caller.call("grade_assessment", grade_arguments(R"([{"topic":"Fractions","correct":true}])"));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->is_value());
    EXPECT_THAT(reply->payload, StartsWith("Failed to update knowledge: "));
    EXPECT_THAT(reply->payload, EndsWith(kResultsKeptNote));
    EXPECT_EQ(kept_for("ada").size(), 1u);
}

}
