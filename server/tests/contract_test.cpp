// The answers the desktop client relies on, endpoint by endpoint, over real loopback HTTP.
#include "core/encoding.h"
#include "support/running_services.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>
#include <set>
#include <thread>

using namespace velmora::server;
using namespace velmora::server::testing;
using boost::beast::http::verb;
using nlohmann::json;

namespace {

// Splits the token at its dots, decodes the part at the given index (0 for the header, 1 for the
// claims) and parses it as JSON. The signature is not checked, so this only shows what a token
// says.
json decode_jwt_part(const std::string& token, int index)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = token.find('.', start);
        // For the last part dot is npos, and the huge count that results is cut by substr to the
        // end of the string.
        parts.push_back(token.substr(start, dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    EXPECT_EQ(parts.size(), 3u);
    auto bytes = base64url_decode(parts.at(static_cast<std::size_t>(index)));
    EXPECT_TRUE(bytes.has_value());
    // With exceptions turned off, text that is not JSON yields a discarded value, so the caller's
    // expectations fail instead of the parse throwing.
    return json::parse(bytes.value().begin(), bytes.value().end(), nullptr, false);
}

// No user exists at the start, so the tests can register "ada" themselves. Signing her up here
// would turn their first registration into a conflict.
class AccountsContract : public ::testing::Test {
protected:
    RunningServices services;
    Endpoint kt = services.knowledge_tracing();

    // Sends no access token, as the account routes used through it take none. Callers can pass
    // nested braces: nlohmann::json reads a list of pairs that each begin with a string as an
    // object, so {{"token", "x"}} becomes {"token":"x"}.
    Reply post(const std::string& path, const json& body) { return send(kt, verb::post, path, body.dump()); }
};

TEST_F(AccountsContract, RegisterAnswers201ThenConflictForTheSameUsername)
{
    // The same body is sent twice, so the username is already taken the second time and 409 is the
    // only difference between the answers.
    json account = {{"first_name", "Ada"}, {"last_name", "Lovelace"}, {"username", "ada"}, {"password", "pw"}};
    EXPECT_EQ(post("/accounts/register", account).status, 201);
    auto again = post("/accounts/register", account);
    EXPECT_EQ(again.status, 409);
    EXPECT_TRUE(again.json().contains("error"));
}

TEST_F(AccountsContract, ExpectContinueIsAnsweredBeforeTheBody)
{
    std::string body
        = json{{"first_name", "A"}, {"last_name", "B"}, {"username", "ada"}, {"password", std::string(1000, 'p')}}
              .dump();
    // The body is sent right behind the head, without waiting for the interim answer. The service
    // must still send its 100 first.
    auto answer
        = send_raw(kt,
                   "POST /accounts/register HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpect: 100-continue\r\n"
                   "Content-Length: "
                       + std::to_string(body.size()) + "\r\n\r\n" + body);
    // The interim answer has no fields, so its status line is followed by a blank line and at once
    // by the final status line. Only the start is compared, since the fields of the 201 follow.
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n")) << answer;
}

// The answers in `raw`, each as its head (status line and fields) and body, split by the length
// each head gives.
std::vector<std::pair<std::string, std::string>> split_answers(std::string raw)
{
    std::vector<std::pair<std::string, std::string>> answers;
    // Each pass takes one answer off the front, until no blank line is left. The head keeps the
    // line break of its last field, so a search for a field between two line breaks also finds the
    // last one. An answer without Content-Length counts as having no body.
    for (std::size_t end; (end = raw.find("\r\n\r\n")) != std::string::npos;) {
        std::string head = raw.substr(0, end + 2);
        std::smatch length;
        std::size_t body = std::regex_search(head, length, std::regex("\r\nContent-Length: ([0-9]+)\r\n"))
            ? std::stoul(length[1])
            : 0;
        answers.emplace_back(head, raw.substr(end + 4, body));
        // Both substr and erase stop at the end of the string, so a body shorter than its declared
        // length is returned as it is and ends the loop.
        raw.erase(0, end + 4 + body);
    }
    return answers;
}

TEST_F(AccountsContract, AnswersAreFramedForTheRequestsVersionAndConnection)
{
    // Stops just before the minor version digit, which each case adds. That puts the digit at
    // index get.size() of its requests, where the status line check below reads it.
    const std::string get = "GET /students/skills/ HTTP/1.";
    struct Case {
        const char* name;
        std::string requests;
        std::vector<const char*> connection_fields;  // per answer, "" for none
    };
    // The requests carry no token, so each is answered 401; the framing under test does not depend
    // on the status. In both two-request cases the second request ends the connection, and both
    // requests use the same HTTP version because only the first one's digit is read.
    const std::vector<Case> cases = {
        {"1.1 stays open until asked to close",
         get + "1\r\nHost: x\r\n\r\n" + get + "1\r\nHost: x\r\nConnection: close\r\n\r\n",
         {"", "Connection: close"}},
        {"1.0 closes unless asked to stay", get + "0\r\n\r\n", {""}},
        {"1.0 asked to stay",
         get + "0\r\nConnection: keep-alive\r\n\r\n" + get + "0\r\n\r\n",
         {"Connection: keep-alive", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto raw = send_raw(kt, c.requests);
        auto answers = split_answers(raw);
        // Must stop the test on a mismatch, since connection_fields is indexed by the number of
        // the answer below.
        ASSERT_EQ(answers.size(), c.connection_fields.size()) << raw;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const auto& [head, body] = answers[i];
            // For the case "1.0 asked to stay" the digit is 0, so both answers must begin with
            // "HTTP/1.0 401 Unauthorized".
            EXPECT_TRUE(head.starts_with(std::string("HTTP/1.") + c.requests[get.size()] + " 401 Unauthorized\r\n"))
                << head;
            EXPECT_NE(head.find("\r\nCache-Control: no-store\r\n"), std::string::npos) << head;
            EXPECT_NE(head.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << head;
            EXPECT_TRUE(json::parse(body, nullptr, false).contains("error")) << body;
            // An empty string means that the answer must have no Connection field at all, because
            // the behaviour is then the default of that HTTP version.
            std::string connection = c.connection_fields[i];
            if (connection.empty())
                EXPECT_EQ(head.find("\r\nConnection:"), std::string::npos) << head;
            else
                EXPECT_NE(head.find("\r\n" + connection + "\r\n"), std::string::npos) << head;
        }
    }
}

TEST_F(AccountsContract, LoginAnswersARefreshTokenAsPlainText)
{
    post("/accounts/register", {{"first_name", "A"}, {"last_name", "B"}, {"username", "ada"}, {"password", "pw"}});
    auto login = post("/accounts/login", {{"username", "ada"}, {"password", "pw"}});
    EXPECT_EQ(login.status, 200);
    // Compares only the beginning, so that a charset parameter after the type is allowed.
    EXPECT_TRUE(login.header("content-type").starts_with("text/plain"));
    // 32 random bytes in base64url without padding.
    EXPECT_TRUE(std::regex_match(login.body, std::regex("[A-Za-z0-9_-]{43}")));
}

TEST_F(AccountsContract, RefusedLoginIsShortTextThatValidationRefusesWithAnErrorObject)
{
    post("/accounts/register", {{"first_name", "A"}, {"last_name", "B"}, {"username", "ada"}, {"password", "pw"}});
    // A wrong password and an unknown username must get the same kind of refusal.
    for (const auto& [username, password] : {std::pair{"ada", "wrong"}, std::pair{"nobody", "pw"}}) {
        SCOPED_TRACE(username);
        auto login = post("/accounts/login", {{"username", username}, {"password", password}});
        EXPECT_EQ(login.status, 401);
        EXPECT_TRUE(login.header("content-type").starts_with("text/plain"));
        EXPECT_LT(login.body.size(), 100u);
        // The client validates whatever a login returned; a refusal must not validate.
        auto validation = post("/accounts/validate", {{"token", login.body}});
        EXPECT_EQ(validation.status, 401);
        // Kept non-const on purpose of the lookups below: on a mutable object, operator[] adds a
        // null for a key that is absent, so the check for "error" fails normally. On a const
        // object a missing key is undefined behaviour.
        auto body = validation.json();
        ASSERT_TRUE(body.is_object());
        EXPECT_TRUE(body["error"].is_string());
        EXPECT_FALSE(body.contains("jwt_token") || body.contains("user_id") || body.contains("valid"));
    }
}

TEST_F(AccountsContract, ValidateAnswersTheTokenRecordAndKeepsTheRefreshTokenUsable)
{
    auto session = services.sign_up_and_in("ada");
    // The second round sends the same refresh token again, which would fail if validation used it
    // up or replaced it.
    for (int round = 0; round < 2; ++round) {
        auto validation = post("/accounts/validate", {{"token", session.refresh_token}});
        ASSERT_EQ(validation.status, 200);
        auto body = validation.json();
        EXPECT_TRUE(body["jwt_token"].is_string());
        EXPECT_TRUE(body["user_id"].is_string());
        EXPECT_EQ(body["valid"], true);

        auto header = decode_jwt_part(body["jwt_token"], 0);
        EXPECT_EQ(header["alg"], "HS256");
        auto claims = decode_jwt_part(body["jwt_token"], 1);
        ASSERT_TRUE(claims["exp"].is_number_integer());
        // An exact comparison works because the test clock moves only when a test advances it, so
        // no time passes between the request and this line.
        EXPECT_EQ(claims["exp"].get<std::int64_t>(), services.now() + 15 * 60);
        EXPECT_EQ(claims["iat"].get<std::int64_t>(), services.now());
        EXPECT_EQ(claims["sub"], body["user_id"]);
        EXPECT_TRUE(claims["jti"].is_string());
    }
}

TEST_F(AccountsContract, RefreshTokenExpiresAfterItsLifetime)
{
    auto session = services.sign_up_and_in("ada");
    // One second short of 30 days, the last moment at which the token is valid. The next second
    // makes it exactly 2592000 seconds old, and it is refused. The successful validation in
    // between must not extend the lifetime.
    services.advance_clock(30LL * 24 * 60 * 60 - 1);
    EXPECT_EQ(post("/accounts/validate", {{"token", session.refresh_token}}).status, 200);
    services.advance_clock(1);
    EXPECT_EQ(post("/accounts/validate", {{"token", session.refresh_token}}).status, 401);
}

TEST_F(AccountsContract, FetchAnswersTheNamesForAValidAccessTokenOnly)
{
    json account = {{"first_name", "Ada"}, {"last_name", "Lovelace"}, {"username", "ada"}, {"password", "pw"}};
    post("/accounts/register", account);
    auto login = post("/accounts/login", {{"username", "ada"}, {"password", "pw"}});
    // Takes the client's own path: login yields the refresh token, and validation exchanges it for
    // the access token.
    auto token = post("/accounts/validate", {{"token", login.body}}).json()["jwt_token"].get<std::string>();

    auto fetch = send(kt, verb::get, "/accounts/fetch", {}, token);
    EXPECT_EQ(fetch.status, 200);
    // Compares the whole object, so an extra field in the answer, such as an id or a hash, would
    // fail the test. The parentheses keep the macro from splitting its arguments at the commas
    // inside the braces.
    EXPECT_EQ(fetch.json(), (json{{"first_name", "Ada"}, {"last_name", "Lovelace"}, {"username", "ada"}}));

    auto anonymous = send(kt, verb::get, "/accounts/fetch");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_TRUE(anonymous.json()["error"].is_string());

    services.advance_clock(15 * 60);  // expired in the very second that exp names
    EXPECT_EQ(send(kt, verb::get, "/accounts/fetch", {}, token).status, 401);
}

// Reads the hash straight from the database file, since none of the routes tested here returns it.
// It takes the first row only, so it suits a database with a single user, and returns an empty
// string if there is no row.
std::string stored_password_hash(const std::filesystem::path& data_dir)
{
    sqlite3* db = nullptr;
    sqlite3_open((data_dir / "velmora.sqlite3").c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT password_hash FROM users", -1, &statement, nullptr);
    std::string hash;
    if (sqlite3_step(statement) == SQLITE_ROW)
        hash = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    // The text of a column belongs to the statement and goes with it, which is why the hash is
    // copied first. The statement must be finalized before closing, as sqlite3_close refuses while
    // one is still open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return hash;
}

TEST(AccountsRehash, LoginRehashesAPasswordStoredWithWeakerLimits)
{
    // Declared first so that it is destroyed last: the directory must outlive both sets of
    // services that use the database in it.
    TempDir dir;
    auto settings = RunningServices::test_settings();
    settings.data_dir = dir.path();
    {
        // The inner scope shuts these services down before the file is read and before the second
        // set opens the same database.
        RunningServices cheap(settings);
        cheap.sign_up_and_in("ada", "pw");
    }
    // Taken before the second login, because that login is expected to overwrite the stored value.
    auto weak = stored_password_hash(dir.path());
    EXPECT_TRUE(weak.starts_with("$argon2id$"));

    // Only the cost changes between the two runs. The old hash still has to verify under the new
    // setting, or the login could not succeed and store a stronger one.
    settings.password_hash_cost = PasswordHashCost::Interactive;
    RunningServices interactive(settings);
    auto login = send(interactive.knowledge_tracing(), verb::post, "/accounts/login",
                      json{{"username", "ada"}, {"password", "pw"}}.dump());
    EXPECT_EQ(login.status, 200);
    auto strong = stored_password_hash(dir.path());
    EXPECT_NE(strong, weak);
    // A fresh salt alone would make the two hashes differ, so the memory parameter is what proves
    // the stronger limit: 64 MiB is 65536 KiB.
    EXPECT_NE(strong.find("m=65536"), std::string::npos) << strong;  // libsodium's interactive memory limit, in KiB
}

// Each test starts with one signed-up student who has no estimates yet. The token can be
// reassigned, and patch reads it at each call, so a test that moves the clock can renew it.
class TracingContract : public ::testing::Test {
protected:
    RunningServices services;
    Endpoint kt = services.knowledge_tracing();
    std::string token = services.sign_up_and_in("ada").access_token;

    // The segment goes into the path as it stands, so the caller must percent-encode it
    // beforehand.
    Reply patch(const std::string& skill_segment, bool correct)
    {
        return send(kt, verb::patch, "/students/skills/" + skill_segment + "/performance",
                    json{{"correct", correct}}.dump(), token);
    }
};

TEST_F(TracingContract, PerformanceUpdatesFollowKnowledgeTracing)
{
    auto first = patch("Fractions", true);
    EXPECT_EQ(first.status, 200);
    // From the prior 0.2: posterior 0.2·0.9 / (0.2·0.9 + 0.8·0.2) = 9/17, then 9/17 + (8/17)·0.1.
    EXPECT_NEAR(first.json()["progression"].get<double>(), 9.0 / 17 + 0.8 / 17, 1e-12);

    auto second = patch("Fractions", false);
    double p = 9.0 / 17 + 0.8 / 17;
    // A wrong answer weighs mastery by the slip 0.1 and the lack of it by 0.8, the complement of
    // the guess. From p = 49/85, about 0.576, the posterior is about 0.145, and the learning step
    // lifts it to about 0.231.
    double posterior = p * 0.1 / (p * 0.1 + (1 - p) * 0.8);
    EXPECT_NEAR(second.json()["progression"].get<double>(), posterior + (1 - posterior) * 0.1, 1e-12);

    auto skills = send(kt, verb::get, "/students/skills/", {}, token);
    EXPECT_EQ(skills.status, 200);
    ASSERT_EQ(skills.json().size(), 1u);
    EXPECT_EQ(skills.json()[0]["skill_name"], "Fractions");
    // An exact comparison of doubles: the estimate must come back from storage and through JSON as
    // the very number the update reported.
    EXPECT_EQ(skills.json()[0]["progression"], second.json()["progression"]);
}

TEST_F(TracingContract, ConcurrentUpdatesOfOneSkillAreNoneOfThemLost)
{
    constexpr int kThreads = 4;
    constexpr int kUpdatesEach = 3;  // few enough that one lost step is far above the tolerance
    std::vector<std::thread> threads;
    // The threads share the fixture by reference, which works because patch only reads its
    // members. Their replies are not checked here; an update that failed would show in the final
    // estimate.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kUpdatesEach; ++i)
                patch("Exponents", true);
        });
    // Joins them all before the estimate is read, so that no update is still under way. Destroying
    // a thread that has not been joined would also end the whole program.
    for (auto& thread : threads)
        thread.join();
    // All answers right, so the order does not matter: twelve steps from the prior. An update
    // that read the estimate before another one stored its own would leave fewer steps.
    double expected = 0.2;
    // Repeats the formula for a right answer twelve times, starting with 0.2 to 9/17 to 49/85,
    // without using the code under test.
    for (int step = 0; step < kThreads * kUpdatesEach; ++step) {
        double posterior = expected * 0.9 / (expected * 0.9 + (1 - expected) * 0.2);
        expected = posterior + (1 - posterior) * 0.1;
    }
    auto skills = send(kt, verb::get, "/students/skills/", {}, token).json();
    ASSERT_EQ(skills.size(), 1u);
    EXPECT_NEAR(skills[0]["progression"].get<double>(), expected, 1e-12);
}

TEST_F(TracingContract, LogAppendsDatedSnapshotsThatHistoryReturnsInOrder)
{
    EXPECT_EQ(send(kt, verb::post, "/students/skills/Ratios/log", {}, token).status, 404);  // nothing to snapshot yet

    patch("Ratios", true);
    auto log = send(kt, verb::post, "/students/skills/Ratios/log", {}, token);
    EXPECT_EQ(log.status, 201);
    // Ninety seconds, so that the second snapshot is dated 08:01:30 and the two entries can be
    // told apart by time.
    services.advance_clock(90);
    patch("Ratios", true);
    send(kt, verb::post, "/students/skills/Ratios/log", {}, token);

    auto history = send(kt, verb::get, "/students/skills/Ratios/history", {}, token);
    EXPECT_EQ(history.status, 200);
    auto entries = history.json();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["skill_name"], "Ratios");
    EXPECT_EQ(entries[0]["recorded_at"], "2027-01-15T08:00:00Z");
    EXPECT_EQ(entries[1]["recorded_at"], "2027-01-15T08:01:30Z");
    // The second right answer raised the estimate between the two logs. If history showed the
    // current estimate in place of the stored snapshots, both values would be equal.
    EXPECT_LT(entries[0]["progression"].get<double>(), entries[1]["progression"].get<double>());

    auto names = send(kt, verb::get, "/students/skills/history", {}, token);
    // The skill was logged twice but is named once.
    EXPECT_EQ(names.json(), json::array({"Ratios"}));
    auto unknown = send(kt, verb::get, "/students/skills/Exponents/history", {}, token);
    // A skill without snapshots has an empty history and not a 404, unlike the attempt to log one
    // that has no estimate.
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(unknown.json(), json::array());
}

TEST_F(TracingContract, SkillNamesArePercentDecodedFromOneSegment)
{
    struct Case {
        std::string segment;
        std::string name;
    };
    // The path must be split into segments before it is decoded, or %2F would cut "a/b" in two and
    // %3F would start a query. The last name holds a quote and SQL text, which has to be stored as
    // plain characters.
    for (const auto& c : {Case{"Linear%20equations", "Linear equations"}, Case{"a%2Fb", "a/b"},
                          Case{"Br%C3%BCche", "Brüche"}, Case{"x%3Fy%23z", "x?y#z"}, Case{"50%25", "50%"},
                          Case{"it's%27%3B%20DROP%20TABLE%20users", "it's'; DROP TABLE users"}}) {
        SCOPED_TRACE(c.segment);
        auto update = patch(c.segment, true);
        EXPECT_EQ(update.status, 200);
        EXPECT_EQ(update.json()["skill_name"], c.name);
        EXPECT_EQ(send(kt, verb::post, "/students/skills/" + c.segment + "/log", {}, token).status, 201);
        auto history = send(kt, verb::get, "/students/skills/" + c.segment + "/history", {}, token);
        ASSERT_EQ(history.json().size(), 1u);
        EXPECT_EQ(history.json()[0]["skill_name"], c.name);
    }
    // All six names are still there as separate skills, which also shows that the SQL text did
    // nothing to the tables. The route is used without its trailing slash here.
    EXPECT_EQ(send(kt, verb::get, "/students/skills", {}, token).json().size(), 6u);
}

TEST_F(TracingContract, EachLogAddsOneDatedEntryThatABrowserParsesWithAProgressionFromZeroToOne)
{
    // Rounds as an assessment sends them: several performance reports, then one log. All wrong,
    // then all right, to drive the estimate to both ends of its range; the clock crosses the end
    // of a month, and the chart reads recorded_at with Date.parse, which is only sure to read the
    // ISO form YYYY-MM-DDTHH:mm:ssZ.
    struct Round {
        // Seconds by which the clock moves before this round's reports.
        std::int64_t advance;
        bool correct;
        int reports;
        const char* recorded_at;
    };
    // The second advance leads from 15 January 08:00:00 by 16 days to the 31st, then by 15:59:59
    // to the last second of the month. One more second gives 1 February 00:00:00. All the advances
    // add up to under 17 days, so the refresh token, good for 30, lasts through the test.
    const Round rounds[] = {
        {0, false, 5, "2027-01-15T08:00:00Z"},
        {16 * 86400 + 15 * 3600 + 59 * 60 + 59, false, 30, "2027-01-31T23:59:59Z"},
        {1, true, 5, "2027-02-01T00:00:00Z"},
        {3 * 3600 + 7, true, 60, "2027-02-01T03:00:07Z"},
    };
    const std::regex browser_time("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
    // Access tokens last 15 minutes and the clock moves by days: a fresh one per round.
    auto refresh_token = services.sign_up_and_in("bea").refresh_token;
    // Collects each log reply as it was received, to be compared with the history after each
    // round.
    json logged = json::array();
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.recorded_at);
        services.advance_clock(round.advance);
        // Replaces the fixture's token, so patch and the requests below act for this student from
        // now on.
        token = send(kt, verb::post, "/accounts/validate", json{{"token", refresh_token}}.dump()).json()["jwt_token"];
        json estimate;
        // Keeps only the last reply, which holds the estimate that the log must record.
        for (int i = 0; i < round.reports; ++i)
            estimate = patch("Linear%20equations", round.correct).json();
        auto log = send(kt, verb::post, "/students/skills/Linear%20equations/log", {}, token);
        ASSERT_EQ(log.status, 201);
        auto entry = log.json();
        EXPECT_EQ(entry["skill_name"], "Linear equations");
        EXPECT_EQ(entry["progression"], estimate["progression"]) << "the log is a snapshot of the estimate";
        ASSERT_TRUE(entry["progression"].is_number());
        EXPECT_GE(entry["progression"].get<double>(), 0.0);
        EXPECT_LE(entry["progression"].get<double>(), 1.0);
        ASSERT_TRUE(entry["recorded_at"].is_string());
        EXPECT_TRUE(std::regex_match(entry["recorded_at"].get<std::string>(), browser_time));
        EXPECT_EQ(entry["recorded_at"], round.recorded_at);
        logged.push_back(entry);

        // However many reports came before it, one log is one entry, appended last.
        auto history = send(kt, verb::get, "/students/skills/Linear%20equations/history", {}, token);
        EXPECT_EQ(history.status, 200);
        // Compares the complete list, so an entry that is missing, doubled, altered or out of
        // order fails in the round where it happens.
        EXPECT_EQ(history.json(), logged);
    }
    // Wrong answers do not drive the estimate to zero, because each update ends with a learning
    // step that leaves it at 0.1 or more. With these parameters it settles near 0.114, below the
    // prior of 0.2.
    EXPECT_LT(logged[1]["progression"].get<double>(), 0.2);
    EXPECT_GT(logged[3]["progression"].get<double>(), 0.99);
}

TEST_F(TracingContract, ClientEncodedSkillNamesRoundTripThroughEveryRoute)
{
    // Each name is sent as the client sends it, one segment with every byte but A-Z a-z 0-9 -._~
    // as %XX; "%20" in a name must come back as those three characters, not as a space.
    const std::vector<std::string> names{"Linear equations", "a/b",    "what?",    "C#",
                                         "100% sure",        "Brüche", "Ελληνικά", "x/y?z#w %20 ~-._"};
    for (const auto& name : names) {
        // The encoding works on bytes, so the ü of "Brüche" becomes %C3%BC, and a percent sign in
        // a name becomes %25. Decoding exactly once turns "%2520" back into "%20"; a second
        // decoding would make it a space.
        auto segment = client_encoded_segment(name);
        SCOPED_TRACE(segment);
        auto update = patch(segment, true);
        EXPECT_EQ(update.status, 200);
        EXPECT_EQ(update.json()["skill_name"], name);
        auto log = send(kt, verb::post, "/students/skills/" + segment + "/log", {}, token);
        EXPECT_EQ(log.status, 201);
        EXPECT_EQ(log.json()["skill_name"], name);
        auto history = send(kt, verb::get, "/students/skills/" + segment + "/history", {}, token).json();
        // One log was sent for this name, so a second entry would mean that two names had been
        // merged into one skill.
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0]["skill_name"], name);
    }
    // Compared as sets because the order in which the lists come is not what this test is about.
    std::set<std::string> expected(names.begin(), names.end());
    std::set<std::string> with_history;
    for (const auto& name : send(kt, verb::get, "/students/skills/history", {}, token).json())
        with_history.insert(name.get<std::string>());
    EXPECT_EQ(with_history, expected);
    std::set<std::string> estimated;
    for (const auto& estimate : send(kt, verb::get, "/students/skills/", {}, token).json())
        estimated.insert(estimate["skill_name"].get<std::string>());
    EXPECT_EQ(estimated, expected);
}

TEST_F(TracingContract, StudentsSeeOnlyTheirOwnSkills)
{
    // Gives the first student both an estimate and a snapshot, so that each of the three lists
    // below would have something to show if it were not limited to its owner.
    patch("Fractions", true);
    send(kt, verb::post, "/students/skills/Fractions/log", {}, token);
    auto other = services.sign_up_and_in("grace").access_token;
    EXPECT_EQ(send(kt, verb::get, "/students/skills/", {}, other).json(), json::array());
    EXPECT_EQ(send(kt, verb::get, "/students/skills/history", {}, other).json(), json::array());
    // The other student gets the same empty list as for a skill that nobody has logged, so the
    // answer does not tell that someone else has it.
    EXPECT_EQ(send(kt, verb::get, "/students/skills/Fractions/history", {}, other).json(), json::array());
}

TEST_F(TracingContract, EveryRouteRefusesAMissingToken)
{
    for (auto [method, path] :
         {std::pair{verb::patch, "/students/skills/Fractions/performance"},
          std::pair{verb::post, "/students/skills/Fractions/log"}, std::pair{verb::get, "/students/skills/"},
          std::pair{verb::get, "/students/skills/history"},
          std::pair{verb::get, "/students/skills/Fractions/history"}}) {
        SCOPED_TRACE(path);
        // The same valid performance body goes to each route, so a 401 here can only come from the
        // missing token.
        auto reply = send(kt, method, path, R"({"correct":true})");
        EXPECT_EQ(reply.status, 401);
        EXPECT_TRUE(reply.json()["error"].is_string());
    }
}

// The token is issued by the knowledge tracing service, while the requests go to the question
// generation service, which has to accept it.
class QuestionsContract : public ::testing::Test {
protected:
    RunningServices services;
    Endpoint qg = services.question_generation();
    std::string token = services.sign_up_and_in("ada").access_token;
};

TEST_F(QuestionsContract, ModulesListsAtLeastEightTopics)
{
    auto modules = send(qg, verb::get, "/modules", {}, token);
    EXPECT_EQ(modules.status, 200);
    ASSERT_TRUE(modules.json().is_array());
    EXPECT_GE(modules.json().size(), 8u);
    for (const auto& name : modules.json())
        EXPECT_TRUE(name.is_string());
}

TEST_F(QuestionsContract, EveryTopicGeneratesTheAmountAskedInBothModes)
{
    for (const auto& topic : send(qg, verb::get, "/modules", {}, token).json()) {
        std::string segment;
        // Encodes spaces only, which is enough as long as topic names contain no other character
        // with a meaning in a URL.
        for (char c : topic.get<std::string>())
            segment += c == ' ' ? std::string("%20") : std::string(1, c);
        for (const std::string prefix : {"/generate/", "/generate_word/"}) {
            SCOPED_TRACE(prefix + segment);
            // Zero is a valid amount and gives an empty list. Fifty is the most that can be asked
            // for; 51 is refused in the test of bad amounts.
            for (int amount : {0, 5, 50}) {
                auto reply = send(qg, verb::get, prefix + segment + "?amount=" + std::to_string(amount), {}, token);
                ASSERT_EQ(reply.status, 200);
                auto pairs = reply.json();
                ASSERT_EQ(pairs.size(), static_cast<std::size_t>(amount));
                for (const auto& pair : pairs) {
                    EXPECT_TRUE(pair["question"].is_string());
                    // The type is checked first, and the short circuit keeps get from being called
                    // on a value that is not a number.
                    EXPECT_TRUE(pair["level"].is_number_integer() && pair["level"].get<int>() >= 1) << pair.dump();
                    ASSERT_TRUE(pair["answer"].is_string());
                    // Borrows the string from the reply without copying it. get_ref throws for
                    // another type, hence the ASSERT above.
                    const auto& answer = pair["answer"].get_ref<const std::string&>();
                    // Compared trimmed and lower-cased by the client: nothing to trim, no case.
                    EXPECT_FALSE(answer.empty());
                    EXPECT_FALSE(answer.front() == ' ' || answer.back() == ' ') << answer;
                    EXPECT_EQ(answer.find_first_of("\tABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << answer;
                    // Shown as markup, so a "<" (as in "x <= 4") must not open a tag there.
                    EXPECT_FALSE(std::regex_search(answer, std::regex("<[A-Za-z/!?]"))) << answer;
                }
            }
        }
    }
}

TEST_F(QuestionsContract, CurriculumIsTheMapOfEveryTopicAndAsksForNoToken)
{
    auto reply = send(qg, verb::get, "/curriculum");
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.header("content-type").starts_with("application/json"));
    auto curriculum = reply.json();
    ASSERT_TRUE(curriculum.is_array());
    EXPECT_GE(curriculum.size(), 40u);
    // Holds the names seen so far. A prerequisite must already be among them, which proves that
    // the list is in teaching order, that no topics depend on each other in a circle, and that
    // each prerequisite is itself a topic.
    std::set<std::string> earlier;
    for (const auto& topic : curriculum) {
        SCOPED_TRACE(topic.dump());
        ASSERT_TRUE(topic["name"].is_string());
        EXPECT_TRUE(topic["levels"].is_number_integer());
        EXPECT_GE(topic["levels"].get<int>(), 3);
        EXPECT_TRUE(topic["description"].is_string());
        ASSERT_TRUE(topic["prerequisites"].is_array());
        for (const auto& prerequisite : topic["prerequisites"])
            EXPECT_TRUE(earlier.contains(prerequisite.get<std::string>())) << prerequisite;
        // Added only after its prerequisites were checked, so a topic that names itself would
        // fail.
        earlier.insert(topic["name"].get<std::string>());
    }
    // Sets again, because /modules arranges the topics by the student's mastery while /curriculum
    // keeps the teaching order.
    std::set<std::string> modules;
    for (const auto& name : send(qg, verb::get, "/modules", {}, token).json())
        modules.insert(name.get<std::string>());
    EXPECT_EQ(modules, earlier) << "/modules offers the same topics";
}

// The order the learn screen offers topics in, worked out from /curriculum: ready (every
// prerequisite mastered, the topic not), then not yet ready, then mastered; teaching order within.
json expected_modules(const json& curriculum, const std::set<std::string>& mastered)
{
    // Each topic goes into exactly one of three lists, in curriculum order, and the lists are then
    // joined. With three topics that each build on the one before and the first one mastered, the
    // result is second, third, first.
    json ready = json::array(), waiting = json::array(), done = json::array();
    for (const auto& topic : curriculum) {
        auto name = topic["name"].get<std::string>();
        // Starts as true, so a topic without prerequisites is ready from the beginning. A topic
        // that is itself mastered goes to the last group, whatever its prerequisites are.
        bool prerequisites_mastered = true;
        for (const auto& prerequisite : topic["prerequisites"])
            prerequisites_mastered = prerequisites_mastered && mastered.contains(prerequisite.get<std::string>());
        (mastered.contains(name) ? done : prerequisites_mastered ? ready : waiting).push_back(name);
    }
    // Appends the other two groups to the ready topics; waiting must come before done to give the
    // expected order.
    for (auto& name : waiting)
        ready.push_back(name);
    for (auto& name : done)
        ready.push_back(name);
    return ready;
}

TEST_F(QuestionsContract, ModulesOfferEachStudentFirstTheTopicsTheyAreReadyFor)
{
    auto curriculum = send(qg, verb::get, "/curriculum").json();
    EXPECT_EQ(send(qg, verb::get, "/modules", {}, token).json(), expected_modules(curriculum, {}));

    // Right answers until the first topic is mastered; the ones that build on it alone come up.
    auto first = curriculum[0]["name"].get<std::string>();
    Endpoint kt = services.knowledge_tracing();
    double estimate = 0;
    // Stops as soon as the estimate reaches 0.95, the level this test takes for mastery. From the
    // prior 0.2, right answers give about 0.576, 0.874 and 0.972, so three are enough. The limit
    // of 40 keeps the loop finite if the estimate should stop rising.
    for (int i = 0; i < 40 && estimate < 0.95; ++i) {
        auto reply = send(kt, verb::patch, "/students/skills/" + client_encoded_segment(first) + "/performance",
                          json{{"correct", true}}.dump(), token);
        ASSERT_EQ(reply.status, 200) << reply.body;
        estimate = reply.json()["progression"].get<double>();
    }
    ASSERT_GE(estimate, 0.95);
    // The answers went to the other service, so the new order shows that question generation takes
    // up mastery recorded by knowledge tracing.
    auto modules = send(qg, verb::get, "/modules", {}, token).json();
    EXPECT_EQ(modules, expected_modules(curriculum, {first}));
    EXPECT_EQ(modules.back(), first) << "a mastered topic comes last";
    EXPECT_NE(modules, expected_modules(curriculum, {})) << "mastering the first topic readies another";

    // Someone else's mastery changes nothing for a new student.
    auto other = services.sign_up_and_in("grace").access_token;
    EXPECT_EQ(send(qg, verb::get, "/modules", {}, other).json(), expected_modules(curriculum, {}));
}

TEST_F(QuestionsContract, UnknownTopicAndBadAmountsAreRefused)
{
    auto unknown = send(qg, verb::get, "/generate/Astrology?amount=5", {}, token);
    EXPECT_EQ(unknown.status, 404);
    EXPECT_TRUE(unknown.header("content-type").starts_with("text/plain"));
    // Above the maximum, missing, negative, with trailing text, empty, given twice, and too large
    // for a 64-bit integer. The topic itself exists, so the 400 is about the amount.
    for (const std::string query : {"?amount=51", "", "?amount=-1", "?amount=5x", "?amount=", "?amount=1&amount=2",
                                    "?amount=99999999999999999999999"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(send(qg, verb::get, "/generate/Fractions" + query, {}, token).status, 400);
    }
}

TEST_F(QuestionsContract, EveryRouteNeedsAnAccessTokenOfTheKnowledgeTracingService)
{
    // The topic and amount are valid, as the final 200 for each path confirms, so the two refusals
    // depend on the token alone.
    for (const std::string path : {"/modules", "/generate/Fractions?amount=1", "/generate_word/Fractions?amount=1"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(send(qg, verb::get, path).status, 401);
        EXPECT_EQ(send(qg, verb::get, path, {}, "not-a-token").status, 401);
        EXPECT_EQ(send(qg, verb::get, path, {}, token).status, 200);
    }
    // One call moves the time for both services, so question generation must refuse the token once
    // its 900 seconds are over. It stands at the end because the token is of no use afterwards.
    services.advance_clock(15 * 60);
    EXPECT_EQ(send(qg, verb::get, "/modules", {}, token).status, 401);
}

}
