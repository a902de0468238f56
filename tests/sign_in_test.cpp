// Sign-in (login, validation, both token files) and sign-up (registration only).

#include "auth/sign_in.h"
#include "details/account_commands.h"
#include "support/command_test.h"
#include "support/tokens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

using testing::StartsWith;
using namespace test_support;

namespace {

// Expected whenever the validation answer arrives whole but is not the record sign-in needs, be it
// a 401 with a detail or a 200 with unfitting members.
constexpr auto kDecodingError = "Parse error: Failed to parse response: error decoding response body";

// Calls sign-in directly, without the dispatcher, against the inherited scripted server. Answers
// go out in the order they were queued, so a test scripts the login's answer first and the
// validation's second.
class SignIn : public CommandTest {
protected:
    velmora::Result<void> signin(const std::string& app_data_dir, const std::string& username = "ada",
                                 const std::string& password = "secret")
    {
        return velmora::auth::signin(settings(), app_data_dir, username, password);
    }

    // An earlier sign-in's files, which a failed sign-in must leave exactly as they are.
    void write_earlier_sign_in()
    {
        write_file(dir / "refresh.txt", "earlier-refresh");
        write_file(dir / "jwt.txt", "earlier-jwt");
    }
    void expect_earlier_sign_in_kept()
    {
        EXPECT_EQ(read_file(dir / "refresh.txt"), "earlier-refresh");
        EXPECT_EQ(read_file(dir / "jwt.txt"), "earlier-jwt");
        // The exact set also rules out account.lock, which a successful sign-in leaves behind: a
        // failure during login or validation has to come before the lock file is made.
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"jwt.txt", "refresh.txt"}));
    }
};

TEST_F(SignIn, LoginThenValidationThenBothFiles)
{
    write_earlier_sign_in();
    // C3 A9 is one non-ASCII letter in UTF-8; it must come through decoding, the JSON of the
    // validation request and the file write as the same two bytes.
    server.script(ScriptedAnswer::with_type(200, "text/plain; charset=utf-8", "refresh-\xC3\xA9"));
    server.script(ScriptedAnswer::json(200, jwt_token_answer("access-1")));

    // The space and the quotes would show a body put together without JSON escaping. Parsed bodies
    // are compared below, so member order and the style of escaping stay free.
    auto signed_in = signin(dir.str(), "ada lovelace", "p@ss \"word\"");
    ASSERT_TRUE(signed_in) << signed_in.error();

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/accounts/login");
    // The server stores header names in lower case, so look-ups must use lower case too; nullopt
    // means that the header was not sent.
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
    EXPECT_EQ(nlohmann::json::parse(requests[0].body),
              (nlohmann::json{{"username", "ada lovelace"}, {"password", "p@ss \"word\""}}));
    EXPECT_EQ(requests[1].target, "/accounts/validate");
    EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
    EXPECT_EQ(nlohmann::json::parse(requests[1].body), (nlohmann::json{{"token", "refresh-\xC3\xA9"}}));

    EXPECT_EQ(read_file(dir / "refresh.txt"), "refresh-\xC3\xA9");
    EXPECT_EQ(read_file(dir / "jwt.txt"), "access-1");
    EXPECT_EQ(mode_of(dir / "refresh.txt"), 0600u);
    EXPECT_EQ(mode_of(dir / "jwt.txt"), 0600u);
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"account.lock", "jwt.txt", "refresh.txt"}));
}

TEST_F(SignIn, EmptyCredentialsAreSentAsEmptyStrings)
{
    server.script(ScriptedAnswer::with_type(401, "text/plain", "no"));
    // The login's 401 does not stop sign-in, so a validation request follows and takes this
    // answer. Its body is no token record, and that is what makes the sign-in fail.
    server.script(ScriptedAnswer::json(400, R"({"detail":"bad token"})"));
    ASSERT_FALSE(signin(dir.str(), "", ""));
    auto requests = server.requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"username", ""}, {"password", ""}}));
}

TEST_F(SignIn, CreatesAMissingDirectoryWithItsParents)
{
    server.script(ScriptedAnswer::with_type(200, "text/plain", "refresh-1"));
    server.script(ScriptedAnswer::json(200, jwt_token_answer("access-1")));
    auto nested = dir / "a" / "b" / "com.Velmora.app";
    auto signed_in = signin(nested.string());
    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_EQ(read_file(nested / "refresh.txt"), "refresh-1");
    EXPECT_EQ(read_file(nested / "jwt.txt"), "access-1");
}

// The login's status does not end the sign-in, so the refusal shows only at the second step: the
// error is about the validation's undecodable body, not about the password.
TEST_F(SignIn, WrongPasswordFailsWithTheValidationsTextAndChangesNoFile)
{
    write_earlier_sign_in();
    server.script(ScriptedAnswer::json(401, R"({"detail":"Incorrect username or password"})"));
    server.script(ScriptedAnswer::json(401, R"({"detail":"Invalid token"})"));
    auto signed_in = signin(dir.str());
    ASSERT_FALSE(signed_in);
    EXPECT_EQ(signed_in.error(), kDecodingError);
    // The refusal's body went to validation as if it were a token.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(requests[1].body),
              (nlohmann::json{{"token", R"({"detail":"Incorrect username or password"})"}}));
    expect_earlier_sign_in_kept();
}

// The counterpart of the wrong password: validation alone decides. The 500's body is sent as the
// token, validation accepts it, and the same text is stored as the refresh token.
TEST_F(SignIn, ErrorStatusWithATokenTheValidationAcceptsSignsIn)
{
    server.script(ScriptedAnswer::with_type(500, "text/plain", "refresh-despite-500"));
    server.script(ScriptedAnswer::json(200, jwt_token_answer("access-1")));
    auto signed_in = signin(dir.str());
    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_EQ(read_file(dir / "refresh.txt"), "refresh-despite-500");
    EXPECT_EQ(read_file(dir / "jwt.txt"), "access-1");
}

TEST_F(SignIn, LoginAnswerIsDecodedByItsCharsetBeforeItIsStored)
{
    // Each of these five windows-1251 bytes is one Cyrillic letter, D2 for instance being U+0422.
    // They are malformed as UTF-8, so the test passes only if the charset in the content type is
    // honoured.
    server.script(ScriptedAnswer::with_type(200, "text/plain; charset=windows-1251", "\xD2\xEE\xEA\xE5\xED"));
    server.script(ScriptedAnswer::json(200, jwt_token_answer("access-1")));
    ASSERT_TRUE(signin(dir.str()));
    const auto utf8 = std::string("\u0422\u043E\u043A\u0435\u043D");
    EXPECT_EQ(nlohmann::json::parse(server.requests().at(1).body), (nlohmann::json{{"token", utf8}}));
    EXPECT_EQ(read_file(dir / "refresh.txt"), utf8);
}

TEST_F(SignIn, FailuresBeforeTheFilesAreWrittenChangeNothing)
{
    // One failing exchange. The number of answers is also the number of requests expected: one
    // when the login fails, two when the validation does.
    struct Case {
        const char* name;
        std::vector<ScriptedAnswer> answers;
        std::string error;  // for the texts that end with a URL, the part before it
        bool error_is_prefix;
    };
    const auto base = server.base_url();
    const Case cases[] = {
        {"login connection closed",
         {ScriptedAnswer::close_without_answer()},
         "Post error: Failed to signin: error sending request for url (" + base + "/accounts/login)",
         false},
        {"login body cut short",
         {ScriptedAnswer::cut_short(200, "refr")},
         "Parse error: Failed to parse response: error reading a body from connection: ",
         true},
        {"validation connection closed",
         {ScriptedAnswer::with_type(200, "text/plain", "refresh-1"), ScriptedAnswer::close_without_answer()},
         "Post error: Failed to request a JWT Token: error sending request for url (" + base + "/accounts/validate)",
         false},
        {"validation not a record",
         {ScriptedAnswer::with_type(200, "text/plain", "refresh-1"),
          ScriptedAnswer::json(200, R"({"jwt_token":"t","valid":true})")},
         kDecodingError,
         false},
        {"validation body cut short",
         {ScriptedAnswer::with_type(200, "text/plain", "refresh-1"), ScriptedAnswer::cut_short(200, R"({"jwt)")},
         "Parse error: Failed to parse response: error reading a body from connection: ",
         true},
    };
    // All cases share one server and one directory. Each case must use up its answers, or a
    // leftover would go to the next one, and the files are written afresh every time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& answer : c.answers)
            server.script(answer);
        // Requests pile up over the cases, so a difference is checked: the first two cases leave 2
        // recorded, and the third must bring that to 4.
        auto before = server.requests().size();
        write_earlier_sign_in();
        auto signed_in = signin(dir.str());
        ASSERT_FALSE(signed_in);
        if (c.error_is_prefix)
            EXPECT_THAT(signed_in.error(), StartsWith(c.error));
        else
            EXPECT_EQ(signed_in.error(), c.error);
        // A request is recorded before its connection is closed, so one that gets no answer counts
        // too; a silent retry would make the difference too large.
        EXPECT_EQ(server.requests().size() - before, c.answers.size());  // no step after the failed one
        expect_earlier_sign_in_kept();
    }
}

TEST_F(SignIn, UnreachableServiceNamesTheLoginUrl)
{
    // Nothing listens on this port, so the connection is refused. The settings are built by hand
    // below because the fixture's point at the running server.
    auto base = "http://127.0.0.1:" + std::to_string(test_support::unused_port());
    auto missing = dir / "not-yet";
    auto signed_in = velmora::auth::signin({base, base}, missing.string(), "ada", "secret");
    ASSERT_FALSE(signed_in);
    EXPECT_EQ(signed_in.error(),
              "Post error: Failed to signin: error sending request for url (" + base + "/accounts/login)");
    // The directory is created only after the service has answered, so a failed login leaves no
    // trace of it.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(SignIn, FileFailuresNameTheStepThatFailed)
{
    // A plain function pointer is enough for arrange because the lambdas below capture nothing.
    // What they return is the directory passed to sign-in.
    struct Case {
        const char* name;
        // Arranges the obstacle in the app data directory (or returns another directory to use).
        std::string (*arrange)(const TempDir&);
        const char* error_prefix;
        std::set<std::string> entries_after;
    };
    const Case cases[] = {
        {"directory blocked by a file",
         [](const TempDir& d) {
             // No directory can be made below a regular file, so this fails before there is a
             // place for account.lock.
             write_file(d / "blocker", "");
             return (d / "blocker" / "app").string();
         },
         "File error: Failed to create directory: ",
         {"blocker"}},
        {"refresh.txt cannot be replaced",
         [](const TempDir& d) {
             // A directory under the file's name blocks the write whatever the permissions are, so
             // the case also works for a root user.
             std::filesystem::create_directory(d / "refresh.txt");
             write_file(d / "jwt.txt", "earlier-jwt");
             return d.str();
         },
         // The earlier access token is removed before the refresh token is written.
         "File error: Failed to create file for refresh token: ",
         {"account.lock", "refresh.txt"}},
        {"jwt.txt cannot be replaced",
         [](const TempDir& d) {
             // The refresh token is already written when this step fails, so the set gains
             // refresh.txt; the jwt.txt in it is still this directory, not a token file.
             std::filesystem::create_directory(d / "jwt.txt");
             return d.str();
         },
         "File error: Failed to create file for jwt token: ",
         {"account.lock", "jwt.txt", "refresh.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir case_dir;
        auto app_data_dir = c.arrange(case_dir);
        server.script(ScriptedAnswer::with_type(200, "text/plain", "refresh-1"));
        server.script(ScriptedAnswer::json(200, jwt_token_answer("access-1")));
        auto signed_in = signin(app_data_dir);
        ASSERT_FALSE(signed_in);
        EXPECT_THAT(signed_in.error(), StartsWith(c.error_prefix));
        // Lists the case's directory rather than app_data_dir, which in the first case lies below
        // a file and cannot be listed.
        EXPECT_EQ(entries_of(case_dir.path()), c.entries_after);
        // What was written before the failed step stays: the new refresh.txt when jwt.txt failed.
        // No access token survives beside it.
        EXPECT_FALSE(std::filesystem::is_regular_file(case_dir / "jwt.txt"));
        // True in the last case alone: in the first there is no refresh.txt, in the second it is a
        // directory.
        if (std::filesystem::is_regular_file(case_dir / "refresh.txt")) {
            EXPECT_EQ(read_file(case_dir / "refresh.txt"), "refresh-1");
        }
    }
}

// Sign-up is a single request with no login after it. The empty password is sent as it stands, and
// comparing the whole object would catch a fifth member.
TEST(SignUp, SucceedsOnlyOn201AndSendsTheFourMembers)
{
    ScriptedServer server;
    server.script(ScriptedAnswer::json(201, R"({"id":"u-1"})"));
    auto signed_up
        = velmora::details::handle_sign_up({server.base_url(), server.base_url()}, "Ada", "Lovelace", "ada", "");
    ASSERT_TRUE(signed_up) << signed_up.error();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/accounts/register");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
    EXPECT_EQ(
        nlohmann::json::parse(requests[0].body),
        (nlohmann::json{{"first_name", "Ada"}, {"last_name", "Lovelace"}, {"username", "ada"}, {"password", ""}}));
}

// Success hangs on 201 alone, so 200 and 202 fail too. The server's status line gives "Scripted"
// as the reason, so the names in these texts must come from the number; 599 has none and gets the
// placeholder.
TEST(SignUp, AnyOtherStatusFailsWithItsStatusText)
{
    struct Case {
        int status;
        const char* error;
    };
    const Case cases[] = {
        {200, "Post error: Failed to create account error code: 200 OK"},
        {202, "Post error: Failed to create account error code: 202 Accepted"},
        {400, "Post error: Failed to create account error code: 400 Bad Request"},
        {409, "Post error: Failed to create account error code: 409 Conflict"},
        {500, "Post error: Failed to create account error code: 500 Internal Server Error"},
        {599, "Post error: Failed to create account error code: 599 <unknown status code>"},
    };
    for (const auto& c : cases) {
        ScriptedServer server;
        server.script(ScriptedAnswer::json(c.status, R"({"detail":"whatever"})"));
        auto signed_up = velmora::details::handle_sign_up({server.base_url(), server.base_url()}, "Ada", "Lovelace",
                                                          "ada", "secret");
        ASSERT_FALSE(signed_up) << c.status;
        EXPECT_EQ(signed_up.error(), c.error);
    }
}

// The announced length is larger than the body sent, so reading the body to its end would fail.
// Both outcomes are settled by the status: neither the 201 nor the 409 may turn into a body error.
TEST(SignUp, The201HeadIsEnoughEvenIfTheBodyBreaksOff)
{
    ScriptedServer server;
    server.script(ScriptedAnswer::cut_short(201, "{\"id\":"));
    auto signed_up
        = velmora::details::handle_sign_up({server.base_url(), server.base_url()}, "Ada", "Lovelace", "ada", "secret");
    EXPECT_TRUE(signed_up) << signed_up.error();

    server.script(ScriptedAnswer::cut_short(409, "{\"detail\":"));
    auto refused
        = velmora::details::handle_sign_up({server.base_url(), server.base_url()}, "Ada", "Lovelace", "ada", "secret");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Post error: Failed to create account error code: 409 Conflict");
}

// Two ways to get no answer, one text expected: the scripted server reads the request and hangs
// up, the unused port refuses the connection. The one scripted answer is used by the first round.
TEST(SignUp, NoAnswerNamesTheRegistrationUrl)
{
    ScriptedServer server;
    server.script(ScriptedAnswer::close_without_answer());
    auto unreachable = "http://127.0.0.1:" + std::to_string(test_support::unused_port());
    for (const auto& base : {server.base_url(), unreachable}) {
        auto signed_up = velmora::details::handle_sign_up({base, base}, "Ada", "Lovelace", "ada", "secret");
        ASSERT_FALSE(signed_up) << base;
        EXPECT_EQ(signed_up.error(),
                  "Post error: Failed to send new account request: error sending request for url (" + base
                      + "/accounts/register)");
    }
}

}
