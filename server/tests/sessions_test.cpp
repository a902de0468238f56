// Sessions end when the student signs out or an operator revokes them, stay across restarts, and
// belong to one database: a token issued by another deployment is refused even under the same key.
#include "support/running_services.h"
#include "support/server_process.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace velmora::server;
using namespace velmora::server::testing;
using boost::beast::http::verb;
using nlohmann::json;

namespace {

// Settings that a restart finds again: the data directory given and, under the PostgreSQL run,
// one database of its own rather than a fresh one per start.
Settings lasting_settings(const std::filesystem::path& data_dir)
{
    // Calls fresh_postgres_database once and keeps the result in the returned value, so each
    // RunningServices built from that one value names the same database. Calling this function
    // again for the second start would give it an empty one.
    auto settings = RunningServices::test_settings();
    settings.data_dir = data_dir;
    if (test_postgres_server()) {
        settings.database_url = fresh_postgres_database();
        // The key sits beside the data directory rather than in it, at one path for both starts,
        // since a new key would make access tokens from the first start fail in the second.
        settings.jwt_key_file = data_dir.parent_path() / "jwt.key";
    }
    return settings;
}

// Gives only the status, which is what the tests tell sessions apart by: 200 for a live token, 401
// for one revoked, expired or unknown, 400 for a malformed request.
int validate(const Endpoint& kt, const std::string& refresh_token)
{
    return send(kt, verb::post, "/accounts/validate", json{{"token", refresh_token}}.dump()).status;
}

// Opens a further session for an account that exists already. The login answer's whole body is the
// refresh token, so it goes straight into validate. EXPECT is used because gtest's ASSERT cannot
// return from a function with a value; after a failed login the caller gets the error body.
std::string sign_in(const Endpoint& kt, const std::string& username, const std::string& password = "correct horse")
{
    auto login = send(kt, verb::post, "/accounts/login", json{{"username", username}, {"password", password}}.dump());
    EXPECT_EQ(login.status, 200);
    return login.body;
}

Reply logout(const Endpoint& kt, const std::string& body) { return send(kt, verb::post, "/accounts/logout", body); }

class SessionsContract : public ::testing::Test {
protected:
    // Must stay declared before kt, whose initialiser calls it: members are initialised in the
    // order of declaration. Each test gets a fixture of its own, so names such as "ada" are free
    // every time.
    RunningServices services;
    Endpoint kt = services.knowledge_tracing();
};

TEST_F(SessionsContract, LogoutRevokesThatRefreshTokenAloneAndAnswersDoneForAnyToken)
{
    auto first = services.sign_up_and_in("ada");
    auto second = sign_in(kt, "ada");
    auto other = services.sign_up_and_in("bea");

    auto done = logout(kt, json{{"token", first.refresh_token}}.dump());
    EXPECT_EQ(done.status, 204);
    EXPECT_EQ(done.body, "");
    // Three tokens show how far the logout reaches: the one named is gone, while the same
    // student's second session and another student's session go on.
    EXPECT_EQ(validate(kt, first.refresh_token), 401);
    EXPECT_EQ(validate(kt, second), 200);
    EXPECT_EQ(validate(kt, other.refresh_token), 200);

    // Nothing left to revoke is done as well: the client signs out whatever it held.
    for (const std::string& token :
         {first.refresh_token, std::string("not a token of ours"), std::string(), std::string(4096, 'x')}) {
        // Cut to 40 characters so that the token of 4096 does not flood a failure message.
        SCOPED_TRACE(token.substr(0, 40));
        EXPECT_EQ(logout(kt, json{{"token", token}}.dump()).status, 204);
    }
    EXPECT_EQ(validate(kt, second), 200);

    // An expired token too.
    services.advance_clock(30 * 24 * 60 * 60);
    // The clock moved on by 30 * 24 * 60 * 60 = 2592000 seconds, and the session is refused at
    // that age although nobody revoked it.
    EXPECT_EQ(validate(kt, second), 401);
    EXPECT_EQ(logout(kt, json{{"token", second}}.dump()).status, 204);
}

TEST_F(SessionsContract, LogoutRefusesWhatValidateRefusesAsMalformed)
{
    auto session = services.sign_up_and_in("ada");
    // Covers no JSON at all, JSON that is no object, a missing token, and a token of the wrong
    // type. The last body names the key twice and is refused rather than read as either value.
    for (const char* body : {"", "not json", "[]", "{}", R"({"token": 5})", R"({"token": null})", R"({"token": ["x"]})",
                             R"({"token": "a", "token": "b"})"}) {
        SCOPED_TRACE(body);
        auto validated = send(kt, verb::post, "/accounts/validate", body);
        auto refused = logout(kt, body);
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(validated.status, 400);
        EXPECT_TRUE(refused.json()["error"].is_string());
    }
    // None of the refused requests ended the session that was open meanwhile.
    EXPECT_EQ(validate(kt, session.refresh_token), 200);
}

TEST(SessionsAcrossRestarts, SessionsAndTheirRevocationOutliveARestart)
{
    TempDir dir;
    // Made once and handed to both starts; that is what lets the second find the accounts and
    // sessions of the first.
    auto settings = lasting_settings(dir.path() / "data");
    std::string kept;
    std::string revoked;
    std::string access_token;
    {
        // Lives in a block of its own so that the first service is destroyed before the second
        // starts on the same data. The tokens are copied to strings outside it.
        RunningServices services(settings);
        auto session = services.sign_up_and_in("ada");
        kept = session.refresh_token;
        access_token = session.access_token;
        revoked = sign_in(services.knowledge_tracing(), "ada");
        ASSERT_EQ(logout(services.knowledge_tracing(), json{{"token", revoked}}.dump()).status, 204);
    }
    RunningServices restarted(settings);
    auto kt = restarted.knowledge_tracing();
    EXPECT_EQ(validate(kt, kept), 200);
    EXPECT_EQ(validate(kt, revoked), 401);
    // The database keeps its identity across the restart, so its access tokens stay good.
    EXPECT_EQ(send(kt, verb::get, "/accounts/fetch", {}, access_token).status, 200);
}

TEST(SessionsAcrossDeployments, TokensIssuedForAnotherDatabaseAreRefusedEvenUnderTheSameKey)
{
    // Two schools that copied one key file: each has an account number 1.
    TempDir dir;
    auto settings = RunningServices::test_settings();
    settings.jwt_key_file = dir.path() / "jwt.key";
    settings.data_dir = dir.path() / "first";
    RunningServices first(settings);
    settings.data_dir = dir.path() / "second";
    RunningServices second(settings);
    auto ada = first.sign_up_and_in("ada");
    auto bea = second.sign_up_and_in("bea");

    // Holds the listener as a pointer to member, so that one row can be sent to both deployments.
    // The parentheses in (first.*route.listener)() are needed, as a call binds tighter than .*
    // does.
    struct Route {
        Endpoint (RunningServices::*listener)() const;
        verb method;
        const char* target;
    };
    const Route routes[] = {
        {&RunningServices::knowledge_tracing, verb::get, "/accounts/fetch"},
        {&RunningServices::knowledge_tracing, verb::get, "/students/skills/"},
        {&RunningServices::question_generation, verb::get, "/modules"},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.target);
        // Each token is first accepted at home, so the 401s that follow come from where the token
        // was issued and not from a bad token or route.
        EXPECT_EQ(send((first.*route.listener)(), route.method, route.target, {}, ada.access_token).status, 200);
        EXPECT_EQ(send((second.*route.listener)(), route.method, route.target, {}, bea.access_token).status, 200);
        EXPECT_EQ(send((second.*route.listener)(), route.method, route.target, {}, ada.access_token).status, 401);
        EXPECT_EQ(send((first.*route.listener)(), route.method, route.target, {}, bea.access_token).status, 401);
    }
    EXPECT_EQ(send(second.knowledge_tracing(), verb::patch, "/students/skills/Ratios/performance",
                   R"({"correct":true})", ada.access_token)
                  .status,
              401);
    EXPECT_EQ(validate(second.knowledge_tracing(), ada.refresh_token), 401);
}

// A status of -1 stands for a command that could not be started or did not exit by itself, which
// no expected exit code here equals.
struct Finished {
    int status = -1;
    std::string output;
};

Finished run_server(const std::vector<std::string>& arguments)
{
    auto process = spawn_server(arguments);
    Finished finished;
    if (process.pid < 0)
        return finished;
    char buffer[512];
    // Reads to the end of the output before waiting: a child blocked on a full pipe would never
    // exit.
    while (std::fgets(buffer, sizeof buffer, process.output))
        finished.output += buffer;
    std::fclose(process.output);
    int status = 0;
    ::waitpid(process.pid, &status, 0);
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return finished;
}

TEST(SessionsAcrossRestarts, TheRevokeCommandSignsOneAccountOutOfEverySessionWhileTheServiceRuns)
{
    TempDir dir;
    auto settings = lasting_settings(dir.path() / "data");
    RunningServices services(settings);
    auto kt = services.knowledge_tracing();
    auto ada = services.sign_up_and_in("Ada");
    auto ada_again = sign_in(kt, "ada");
    auto bea = services.sign_up_and_in("bea");

    std::vector<std::string> where = {"--data-dir", settings.data_dir.string()};
    if (settings.database_url)
        where = {"--database", *settings.database_url};
    // Takes the arguments by value and appends where the accounts are kept, so each command below
    // reaches the same storage as the running service.
    auto with = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), where.begin(), where.end());
        return arguments;
    };
    // Found as a sign-in finds it, regardless of letter case.
    auto revoked = run_server(with({"revoke", "ADA"}));
    EXPECT_EQ(revoked.status, 0);
    // The two sessions are the one from signing up and the one from sign_in. The name is printed
    // as registered, not as typed in the command.
    EXPECT_EQ(revoked.output, "revoked 2 sessions of Ada (account 1)\n");
    EXPECT_EQ(validate(kt, ada.refresh_token), 401);
    EXPECT_EQ(validate(kt, ada_again), 401);
    EXPECT_EQ(validate(kt, bea.refresh_token), 200);
    // Signing in again makes a new session.
    EXPECT_EQ(validate(kt, sign_in(kt, "ada")), 200);

    // Exit status 1 means the command was understood but found no such account, 2 that the name is
    // missing. The last command names a directory that this test never creates.
    EXPECT_EQ(run_server(with({"revoke", "nobody"})).status, 1);
    EXPECT_EQ(run_server(with({"revoke"})).status, 2);
    EXPECT_EQ(run_server({"revoke", "ada", "--data-dir", (dir.path() / "elsewhere").string()}).status, 1);
}

}
