// Account details (fetched with the access token) and sign-out (both token files deleted).

#include "auth/sign_in.h"
#include "details/account_commands.h"
#include "support/command_test.h"
#include "support/tokens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

using namespace test_support;

namespace {

// Shared by all the undecodable bodies below: the text does not tell which member was missing or
// wrong, nor which status came with it.
constexpr auto kDecodingError = "Parse error: Failed to parse response: error decoding response body";
// Nothing listens on port 1: a sign-out's revocation is refused at once.
velmora::ServiceSettings const kNoService = settings_at("http://127.0.0.1:1");

class AccountDetails : public CommandTest { };

// Runs the command through the dispatcher and compares the payload as text, so member order,
// spacing and the absence of extras such as "id" are all pinned.
TEST_F(AccountDetails, ReplyHoldsExactlyTheThreeNamesInOrder)
{
    sign_in();
    // Members in another order, with extras, and a non-ASCII name.
    server.script(ScriptedAnswer::json(
        200, R"({"username":"ada","id":42,"last_name":"Lovelace","roles":["student"],"first_name":"Ad\u00e4"})"));
    auto reply = caller.call("get_account_details", app_data_dir_arguments(dir.str()));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->is_value()) << reply->payload;
    EXPECT_EQ(reply->payload, "{\"first_name\":\"Ad\xC3\xA4\",\"last_name\":\"Lovelace\",\"username\":\"ada\"}");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/accounts/fetch");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + token);
    // A GET without a body must not announce a content type either.
    EXPECT_EQ(requests[0].header("content-type"), std::nullopt);
    EXPECT_EQ(requests[0].body, "");
}

// With a token that ran out a second ago, the command must first trade the refresh token for a new
// one, then fetch with it and leave it on disk for the next command.
TEST_F(AccountDetails, ExpiredAccessTokenIsRefreshedBeforeTheFetch)
{
    write_file(dir / "refresh.txt", "refresh-1");
    write_file(dir / "jwt.txt", jwt_expiring_at(now_seconds() - 1));
    auto fresh = jwt_expiring_at(now_seconds() + 3600);
    // Answers are scripted in the order the requests are expected: the refresh takes this one, the
    // fetch the next.
    server.script(ScriptedAnswer::json(200, jwt_token_answer(fresh)));
    server.script(ScriptedAnswer::json(200, R"({"first_name":"Ada","last_name":"Lovelace","username":"ada"})"));

    auto info = velmora::details::get_account_details(settings(), dir.str());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info.value().username, "ada");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/accounts/validate");
    EXPECT_EQ(requests[1].target, "/accounts/fetch");
    // The fetch must carry the token just received, not the expired one it read from jwt.txt.
    EXPECT_EQ(requests[1].header("authorization"), "Bearer " + fresh);
    EXPECT_EQ(read_file(dir / "jwt.txt"), fresh);
}

// There is no sign_in() here, so the directory holds no token files. The command has to fail on
// reading them, before it contacts the service.
TEST_F(AccountDetails, SignedOutFailsWithTheMissingFileAndNoRequest)
{
    auto info = velmora::details::get_account_details(settings(), dir.str());
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), kMissingFile);
    EXPECT_TRUE(server.requests().empty());
}

// Whatever is wrong with the body, the caller sees the same parse error. The 401 status plays no
// part in it; the test below shows the other half of that rule.
TEST_F(AccountDetails, AnswersThatAreNoInfoRecordFailToParse)
{
    // In order: an unrelated object, a missing member, a null where a string is due, the array
    // form, text after a complete record, and an empty body.
    const char* const bodies[] = {
        R"({"detail":"Not authenticated"})",
        R"({"first_name":"Ada","last_name":"Lovelace"})",
        R"({"first_name":"Ada","last_name":"Lovelace","username":null})",
        R"(["Ada","Lovelace","ada"])",
        R"({"first_name":"Ada","last_name":"Lovelace","username":"ada"} trailing)",
        "",
    };
    // One sign-in serves the whole loop; each turn scripts one answer and uses it up with one
    // fetch.
    sign_in();
    for (const auto* body : bodies) {
        server.script(ScriptedAnswer::json(401, body));
        auto info = velmora::details::get_account_details(settings(), dir.str());
        ASSERT_FALSE(info) << body;
        EXPECT_EQ(info.error(), kDecodingError) << body;
    }
}

// Only the body decides: a complete record is accepted even under status 500, just as an unusable
// one fails to parse whatever its status.
TEST_F(AccountDetails, ErrorStatusWithAnInfoRecordStillAnswers)
{
    sign_in();
    server.script(ScriptedAnswer::json(500, R"({"first_name":"Ada","last_name":"Lovelace","username":"ada"})"));
    auto info = velmora::details::get_account_details(settings(), dir.str());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info.value().first_name, "Ada");
}

// The server takes the request and closes without a reply, so this is a transport failure rather
// than a parse error. The full message is compared, with the URL that was asked.
TEST_F(AccountDetails, NoAnswerNamesTheFetchUrl)
{
    sign_in();
    server.script(ScriptedAnswer::close_without_answer());
    auto info = velmora::details::get_account_details(settings(), dir.str());
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(),
              "Post error: Failed to recieve account information: error sending request for url (" + server.base_url()
                  + "/accounts/fetch)");
}

// Nothing listens at this address, so the revocation fails, yet the sign-out succeeds and its
// payload is "null". The test never writes account.lock, so its presence shows that the sign-out
// creates it.
TEST(SignOut, DeletesBothTokenFiles)
{
    TempDir dir;
    write_file(dir / "refresh.txt", "r");
    write_file(dir / "jwt.txt", "j");
    write_file(dir / "conf.json", "{\n  \"ai\": true\n}");
    CommandCaller caller(settings_at("http://127.0.0.1:1"));
    auto reply = caller.call("handle_sign_out", app_data_dir_arguments(dir.str()));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->is_value()) << reply->payload;
    EXPECT_EQ(reply->payload, "null");
    // The question mode outlives the account (and the lock file stays for the next comer).
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"account.lock", "conf.json"}));
}

// With a service that answers, exactly one logout request is made, and both files are gone by the
// time the reply arrives.
TEST(SignOut, RevokesTheRefreshTokenThenDeletesBothFiles)
{
    TempDir dir;
    ScriptedServer server;
    // The quotes in the token prove that the request body is escaped as JSON: refresh-"1" is sent
    // as refresh-\"1\".
    write_file(dir / "refresh.txt", "refresh-\"1\"");
    write_file(dir / "jwt.txt", "j");
    server.script(ScriptedAnswer::with_type(204, "text/plain", ""));
    CommandCaller caller(settings_at(server.base_url()));
    auto reply = caller.call("handle_sign_out", app_data_dir_arguments(dir.str()));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->is_value()) << reply->payload;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/accounts/logout");
    EXPECT_EQ(requests[0].body, R"({"token":"refresh-\"1\""})");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // The refresh token travels in the body alone; the access token from jwt.txt is not sent
    // along.
    EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"account.lock"}));
}

// Signing out must work without the service's consent: a failed, cut-off or endless revocation
// neither turns the reply into an error nor keeps a token file on disk.
TEST(SignOut, FilesGoWhateverBecomesOfTheRevocation)
{
    struct Case {
        const char* name;
        bool service_listens;
        ScriptedAnswer answer;
    };
    const Case cases[] = {
        {"service down", false, {}},
        {"refused", true, ScriptedAnswer::json(500, R"({"detail":"boom"})")},
        {"connection dropped", true, ScriptedAnswer::close_without_answer()},
        {"body cut short", true, ScriptedAnswer::cut_short(204, "")},
        // Far beyond the sign-out's limit, and beyond the command's reply guard: a sign-out that
        // waited for this answer would fail the test.
        {"no answer for ten minutes", true, ScriptedAnswer::json(204, "").after(std::chrono::minutes(10))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScriptedServer server;
        write_file(dir / "refresh.txt", "r");
        write_file(dir / "jwt.txt", "j");
        server.script(c.answer);
        // For the "service down" case the URL names an unused port, so the scripted server stays
        // idle and its answer is never taken.
        auto base_url
            = c.service_listens ? server.base_url() : "http://127.0.0.1:" + std::to_string(test_support::unused_port());
        CommandCaller caller(settings_at(base_url));
        auto reply = caller.call("handle_sign_out", app_data_dir_arguments(dir.str()));
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->is_value()) << reply->payload;
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"account.lock"}));
        // Counting the requests matters as much as the files: a sign-out that skipped the
        // revocation would pass the other checks, but leave 0 here where 1 is due.
        EXPECT_EQ(server.requests().size(), c.service_listens ? 1u : 0u);
    }
}

// Pins the order of deletion, refresh.txt before jwt.txt, through what is left behind when one of
// them is absent.
TEST(SignOut, StopsAtTheFirstMissingFile)
{
    struct Case {
        const char* name;
        bool refresh_present;
        bool jwt_present;
        std::set<std::string> entries_after;
    };
    // Without jwt.txt, refresh.txt is already gone when the failure comes, so only the lock file
    // remains. Without refresh.txt the deletion stops at once and jwt.txt stays. The error is the
    // same in all three cases.
    const Case cases[] = {
        {"jwt.txt missing", true, false, {"account.lock"}},
        {"refresh.txt missing", false, true, {"account.lock", "jwt.txt"}},
        {"both missing", false, false, {"account.lock"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.refresh_present)
            write_file(dir / "refresh.txt", "r");
        if (c.jwt_present)
            write_file(dir / "jwt.txt", "j");
        // Called directly instead of through the dispatcher, so that the error can be compared as
        // the function returns it.
        auto signed_out = velmora::details::handle_sign_out(kNoService, dir.str());
        ASSERT_FALSE(signed_out);
        EXPECT_EQ(signed_out.error(), kMissingFile);
        EXPECT_EQ(entries_of(dir.path()), c.entries_after);
    }
}

// A sign-out that failed halfway must still count as signed out, or the user would be stuck
// between the two states.
TEST(SignOut, AfterAPartialSignOutTheCheckAnswersFalse)
{
    TempDir dir;
    ScriptedServer server;
    write_file(dir / "refresh.txt", "r");
    // Fails because jwt.txt is missing, but only after refresh.txt has been deleted; that leaves
    // the state the check is then asked about.
    ASSERT_FALSE(velmora::details::handle_sign_out(kNoService, dir.str()));
    // This server does listen, so the empty request list below shows that the check answered from
    // the files alone.
    auto status = velmora::auth::check_sign_in_status(settings_at(server.base_url()), dir.str());
    ASSERT_TRUE(status);
    EXPECT_FALSE(status.value());
    EXPECT_TRUE(server.requests().empty());
}

// Neither "x" nor the directory inside it exists, so the whole path has to be created. The call
// then fails for want of a token file, and the new directory stays.
TEST(SignOut, MissingDirectoryIsCreatedThenTheMissingFileFails)
{
    TempDir dir;
    auto missing = dir / "x" / "com.Velmora.app";
    auto signed_out = velmora::details::handle_sign_out(kNoService, missing.string());
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(), kMissingFile);
    EXPECT_TRUE(std::filesystem::is_directory(missing));
}

// A regular file stands where the directory should be, so the failure comes from the system rather
// than from a missing token file. MatchesRegex covers the whole text: "File exists (os error 17)"
// would match, while a prefix ending in a colon would not. The error number is left open.
TEST(SignOut, DirectoryBlockedByAFileFailsWithTheSystemsTextOnly)
{
    TempDir dir;
    write_file(dir / "blocker", "");
    auto signed_out = velmora::details::handle_sign_out(kNoService, (dir / "blocker").string());
    ASSERT_FALSE(signed_out);
    // The system's own wording, with no prefix of ours in front.
    EXPECT_THAT(signed_out.error(), testing::MatchesRegex("[A-Z][a-z ]+ \\(os error [0-9]+\\)"));
}

}
