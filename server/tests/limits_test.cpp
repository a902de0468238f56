// Input limits on both sides of each bound, bodies that name a member twice, names that hide or
// reorder text, and usernames that are one name whatever their letter case.
#include "accounts/password_hasher.h"
#include "support/old_schemas.h"
#include "support/running_services.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sodium.h>

using namespace velmora::server;
using namespace velmora::server::testing;
using boost::beast::http::verb;
using nlohmann::json;

namespace {

// The defaults make a body that registers on its own, so a test can push one member to its limit
// and know that the others did not cause the reply.
json registration(const std::string& username, const std::string& password = "pw", const std::string& first_name = "A",
                  const std::string& last_name = "B")
{
    return {{"first_name", first_name}, {"last_name", last_name}, {"username", username}, {"password", password}};
}

class Limits : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, and both kt and token are built from
    // services, so services has to stay first. GoogleTest constructs a new fixture for each
    // TEST_F, so the sign-up of "ada" runs again before each test body.
    RunningServices services;
    Endpoint kt = services.knowledge_tracing();
    std::string token = services.sign_up_and_in("ada").access_token;

    // Carries no access token, so it suits the account routes. The tests call send directly, with
    // token, for the student routes.
    Reply post(const std::string& path, const std::string& body) { return send(kt, verb::post, path, body); }
};

TEST_F(Limits, EveryLengthLimitTakesItsLastByteAndRefusesTheNext)
{
    struct Case {
        const char* name;
        std::function<Reply(std::size_t)> attempt;  // with a value of this many bytes
        std::size_t limit;
        int accepted;  // the status at the limit; one byte more is 400
    };
    int fresh = 0;
    // Builds a username of exactly the given size that no earlier call returned, since a repeated
    // one would be answered 409 instead of 201. The counter and dash count towards the size: with
    // fresh at 3, unique(10) is "3-" and eight n's. The size must not be smaller than that prefix,
    // or the unsigned subtraction wraps round.
    auto unique = [&](std::size_t bytes) {
        auto text = std::to_string(fresh++) + "-";
        return text + std::string(bytes - text.size(), 'n');
    };
    const Case cases[] = {
        {"registration username",
         [&](std::size_t n) { return post("/accounts/register", registration(unique(n)).dump()); }, 64, 201},
        {"registration password",
         [&](std::size_t n) {
             return post("/accounts/register", registration(unique(10), std::string(n, 'p')).dump());
         },
         1024, 201},
        {"registration first name",
         [&](std::size_t n) {
             return post("/accounts/register", registration(unique(10), "pw", std::string(n, 'f')).dump());
         },
         100, 201},
        {"registration last name",
         [&](std::size_t n) {
             return post("/accounts/register", registration(unique(10), "pw", "A", std::string(n, 'l')).dump());
         },
         100, 201},
        {"login username",
         [&](std::size_t n) {
             // No account has this name, so 401 at 64 bytes means that the length check let the
             // name through to the credential check.
             return post("/accounts/login", json{{"username", std::string(n, 'u')}, {"password", "pw"}}.dump());
         },
         64, 401},
        {"login password",
         [&](std::size_t n) {
             // The account "ada" exists but has another password, so 1024 bytes get as far as a
             // failed sign-in, and 401 rather than 400 marks the accepted side.
             return post("/accounts/login", json{{"username", "ada"}, {"password", std::string(n, 'p')}}.dump());
         },
         1024, 401},
        {"skill name",
         [&](std::size_t n) {
             // This value travels in the path, not in a JSON body. The letter s needs no
             // percent-encoding, so n letters are n bytes both on the wire and after decoding.
             return send(kt, verb::patch, "/students/skills/" + std::string(n, 's') + "/performance",
                         R"({"correct":true})", token);
         },
         100, 200},
    };
    // Each attempt runs twice, at the limit and one byte above it. The number in a case is
    // therefore the last accepted size, and a changed limit must be changed there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.attempt(c.limit).status, c.accepted);
        auto over = c.attempt(c.limit + 1);
        EXPECT_EQ(over.status, 400);
        // The wording is checked along with the status because other faults in a request also give
        // 400; the text ties the refusal to this limit.
        EXPECT_NE(over.body.find("longer than " + std::to_string(c.limit) + " bytes"), std::string::npos) << over.body;
    }
}

TEST_F(Limits, BodyHeaderAndNestingLimitsTakeTheirLastByteAndRefuseTheNext)
{
    // A registration padded with white space after the JSON to exactly the size wanted.
    int fresh = 0;
    // JSON allows white space after the value, so the spaces add to the size without changing what
    // is registered. The counter gives each body a new username, which keeps 409 out of the
    // result. The size must be at least that of the unpadded JSON.
    auto body_of = [&](std::size_t size) {
        auto text = registration("padded" + std::to_string(fresh++)).dump();
        return text + std::string(size - text.size(), ' ');
    };
    EXPECT_EQ(post("/accounts/register", body_of(64 * 1024)).status, 201);
    // Sent as raw text with its own Content-Length of 65537, one more than the 65536 bytes
    // accepted above. The header and the body must be given the same number.
    EXPECT_EQ(raw_status(send_raw(kt,
                                  "POST /accounts/register HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: "
                                      + std::to_string(64 * 1024 + 1) + "\r\n\r\n" + body_of(64 * 1024 + 1))),
              413);

    // The header counts from the request line to the blank line that ends it.
    auto header_of = [](std::size_t size) {
        // The 4 taken off below is the two line ends that close the header. For 8192 bytes the
        // start takes 61, the filler 8127 and the ending 4.
        std::string start = "GET /modules HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Filler: ";
        return start + std::string(size - start.size() - 4, 'f') + "\r\n\r\n";
    };
    for (auto qg : {services.question_generation(), kt}) {
        // The request carries no token. Question generation answers 401 for /modules and knowledge
        // tracing 404, so the port picks the expected status. Either one shows that a header of
        // 8192 bytes was read and passed on to be handled.
        EXPECT_EQ(raw_status(send_raw(qg, header_of(8 * 1024))), qg.port == kt.port ? 404 : 401);
        EXPECT_EQ(raw_status(send_raw(qg, header_of(8 * 1024 + 1))), 431);
    }

    // Arrays and objects 32 deep, the outermost object counted, in a member the handler ignores.
    auto nested = [&](int depth) {
        // A new username for each body, so that the accepted depth is answered 201 and not 409.
        auto body = registration("nested" + std::to_string(fresh++));
        body["extra"] = json::array();
        json* inner = &body["extra"];
        // The outer object is level 1 and the "extra" array level 2, so the loop adds depth minus
        // 2 arrays. For nested(32) it runs from 2 to 31 and adds 30, which makes 32 levels in all.
        for (int level = 2; level < depth; ++level) {
            inner->push_back(json::array());
            // The pointer moves into the element just added. It stays valid because the array that
            // holds that element is never appended to again.
            inner = &inner->back();
        }
        return body.dump();
    };
    EXPECT_EQ(post("/accounts/register", nested(32)).status, 201);
    auto deep = post("/accounts/register", nested(33));
    EXPECT_EQ(deep.status, 400);
    EXPECT_EQ(deep.json()["error"], "the body nests arrays and objects more than 32 deep");
}

TEST_F(Limits, ABodyThatNamesAMemberTwiceIsRefused)
{
    struct Case {
        verb method;
        std::string path;
        std::string body;
        std::string repeated;
    };
    // The bodies are written as raw text because a json object holds one value for each key and
    // could not express the repetition. The second case repeats a key inside a nested object, so
    // the check has to reach below the top level.
    const Case cases[] = {
        {verb::post, "/accounts/register",
         R"({"first_name":"A","last_name":"B","username":"eve","username":"ada","password":"pw"})", "username"},
        {verb::post, "/accounts/register",
         R"({"first_name":"A","last_name":"B","username":"eve","password":"pw","extra":{"a":1,"a":2}})", "a"},
        {verb::post, "/accounts/login", R"({"username":"ada","password":"wrong","password":"correct horse"})",
         "password"},
        {verb::post, "/accounts/validate", R"({"token":"x","token":"y"})", "token"},
        {verb::patch, "/students/skills/Fractions/performance", R"({"correct":false,"correct":true})", "correct"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The token goes with each case, though only the performance update is a student route;
        // without it that case could fail for want of sign-in instead of for its body.
        auto reply = send(kt, c.method, c.path, c.body, token);
        EXPECT_EQ(reply.status, 400);
        EXPECT_NE(reply.body.find("names member " + c.repeated + " twice"), std::string::npos) << reply.body;
    }
    // The same key in two different objects is no repetition.
    EXPECT_EQ(post("/accounts/register",
                   R"({"first_name":"A","last_name":"B","username":"eve","password":"pw","x":{"a":1},"y":{"a":1}})")
                  .status,
              201);
    EXPECT_EQ(send(kt, verb::get, "/students/skills/", {}, token).json(), json::array())
        << "no refused update went through";
}

TEST_F(Limits, UsernamesAndSkillNamesThatHideOrReorderTextAreRefused)
{
    struct Case {
        std::string name;
        // Only the end of the message, because the same complaint follows "member username " on
        // registration and "the skill name " on a skill update.
        std::string complaint;
    };
    const Case refused[] = {
        {" ada", "must not begin or end with white space"},
        {"ada ", "must not begin or end with white space"},
        {"ada\u00A0", "must not begin or end with white space"},
        {"\u3000ada", "must not begin or end with white space"},
        {"a\u0085da", "holds a control character (U+0085)"},
        {"a\u009Bda", "holds a control character (U+009B)"},
        {"a\u200Bda", "holds an invisible or text-direction character (U+200B)"},
        {"a\u200Cda", "holds an invisible or text-direction character (U+200C)"},
        {"a\u200Dda", "holds an invisible or text-direction character (U+200D)"},
        {"a\u2060da", "holds an invisible or text-direction character (U+2060)"},
        {"\uFEFFada", "holds an invisible or text-direction character (U+FEFF)"},
        {"a\u00ADda", "holds an invisible or text-direction character (U+00AD)"},
        {"ad\u202Ea", "holds an invisible or text-direction character (U+202E)"},
        {"ad\u202Aa", "holds an invisible or text-direction character (U+202A)"},
        {"ad\u2066a", "holds an invisible or text-direction character (U+2066)"},
        {"ad\u2069a", "holds an invisible or text-direction character (U+2069)"},
        {"ad\u200Fa", "holds an invisible or text-direction character (U+200F)"},
        {"ad\u061Ca", "holds an invisible or text-direction character (U+061C)"},
        {"ad\u2028a", "holds an invisible or text-direction character (U+2028)"},
    };
    for (const auto& c : refused) {
        // The trace shows the encoded name, since many of these names would look like plain "ada"
        // when printed.
        SCOPED_TRACE(client_encoded_segment(c.name));
        auto reply = post("/accounts/register", registration(c.name).dump());
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.json()["error"], "member username " + c.complaint);
        auto segment = client_encoded_segment(c.name);
        auto update
            = send(kt, verb::patch, "/students/skills/" + segment + "/performance", R"({"correct":true})", token);
        EXPECT_EQ(update.status, 400);
        EXPECT_EQ(update.json()["error"], "the skill name " + c.complaint);
        EXPECT_EQ(send(kt, verb::post, "/students/skills/" + segment + "/log", {}, token).status, 400);
        // Reading stays open, for names stored before the rule: there is just nothing to read.
        EXPECT_EQ(send(kt, verb::get, "/students/skills/" + segment + "/history", {}, token).status, 200);
    }
    // Still empty after the refused updates and logs and the history reads, so none of them left a
    // skill behind, not even the reads that were answered 200.
    EXPECT_EQ(send(kt, verb::get, "/students/skills/", {}, token).json(), json::array());

    // White space inside a name, letters of any script and emoji with their colour form are names.
    const std::string accepted[]
        = {"Ada Lovelace", "Brüche", "Ελληνικά", "李雷", "O'Brien", "heart \u2764\uFE0F", "x/y?z#w %20 ~-._"};
    // Each name goes through both routes, as JSON text and as a path segment. The last one holds
    // the path, query and fragment delimiters and a literal "%20", so it reaches the skill route
    // only if the segment is encoded before it is sent.
    for (const auto& name : accepted) {
        SCOPED_TRACE(name);
        EXPECT_EQ(post("/accounts/register", registration(name).dump()).status, 201);
        EXPECT_EQ(send(kt, verb::patch, "/students/skills/" + client_encoded_segment(name) + "/performance",
                       R"({"correct":true})", token)
                      .status,
                  200);
    }
}

TEST_F(Limits, UsernamesAreOneNameWhateverTheirLetterCase)
{
    struct Case {
        std::string registered;
        std::vector<std::string> taken;  // other spellings, refused 409 and signing in to the account
    };
    // "σίσυφοσ" ends in the ordinary sigma where the registered name has the final form, so both
    // forms must fold to one letter. The accented capitals check that folding works beyond ASCII.
    const Case cases[] = {
        {"Grace", {"grace", "GRACE", "gRaCe"}}, {"Ελένη", {"ΕΛΈΝΗ", "ελένη"}},
        {"Σίσυφος", {"ΣΊΣΥΦΟΣ", "σίσυφοσ"}},    {"kim", {"KIM", "\u212Aim"}},  // KELVIN SIGN folds to k
        {"Émile", {"émile", "ÉMILE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.registered);
        // The password is made from the registered name, so a later sign-in under another spelling
        // succeeds only against this account. The assertion stops the test here, as the checks
        // below need the account to exist.
        ASSERT_EQ(post("/accounts/register", registration(c.registered, "pw of " + c.registered).dump()).status, 201);
        for (const auto& other : c.taken) {
            SCOPED_TRACE(other);
            // This attempt carries the default password "pw". The sign-in that follows uses the
            // first password, so it also shows that the refused registration did not replace it.
            auto again = post("/accounts/register", registration(other).dump());
            EXPECT_EQ(again.status, 409);
            auto login
                = post("/accounts/login", json{{"username", other}, {"password", "pw of " + c.registered}}.dump());
            // The body of a successful login is the token exchanged in the next step, so a refused
            // login must end the test before its error text is used as one.
            ASSERT_EQ(login.status, 200);
            auto access
                = post("/accounts/validate", json{{"token", login.body}}.dump()).json()["jwt_token"].get<std::string>();
            // The account keeps its name as registered.
            EXPECT_EQ(send(kt, verb::get, "/accounts/fetch", {}, access).json()["username"], c.registered);
        }
    }
    // ß has no single-letter capital, so "STRASSE" is another name.
    EXPECT_EQ(post("/accounts/register", registration("straße").dump()).status, 201);
    // Full Unicode case folding would turn ß into "ss" and make this a 409. The 201 fixes the rule
    // as one character to one character.
    EXPECT_EQ(post("/accounts/register", registration("STRASSE").dump()).status, 201);
}

// A database of the first schema, where names that differ only in case could both be taken.
void make_first_schema_database(const std::filesystem::path& file,
                                const std::vector<std::pair<std::string, std::string>>& users)
{
    {
        // The current program creates the database; the test then takes it back to the first
        // schema, the users table without its case-folded key.
        auto settings = RunningServices::test_settings();
        // The services create their database inside this directory, so the path passed in must
        // carry the file name they use. With another name, sqlite3_open would create an empty
        // database instead of opening theirs.
        settings.data_dir = file.parent_path();
        // Destroyed at the closing brace, so the services are gone before the test opens the file
        // and changes its schema.
        RunningServices create(settings);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // A failed ASSERT inside the helper returns only from the helper. The wrapper passes the
    // failure on, so that no users are inserted into a database left half converted.
    ASSERT_NO_FATAL_FAILURE(take_back_to_schema(db, 1));
    PasswordHasher hasher(PasswordHashCost::Minimum, 1);
    // Rows go in one by one in the order given, and created_at is 0 in each. The time cannot tell
    // which account is oldest, so the order of this list matters to the caller.
    for (const auto& [username, password] : users) {
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(
            db,
            "INSERT INTO users (username, first_name, last_name, password_hash, created_at) VALUES (?, ?, 'L', ?, 0)",
            -1, &insert, nullptr);
        auto hash = hasher.hash(password).value();
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text during the call, so the
        // binding does not depend on how long the string lives.
        sqlite3_bind_text(insert, 1, username.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, username.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, hash.c_str(), -1, SQLITE_TRANSIENT);
        // This also catches a failed prepare: the statement is then null, and stepping it returns
        // SQLITE_MISUSE instead of SQLITE_DONE.
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << username;
        // Finalized on each pass, because sqlite3_close refuses to close a connection that still
        // has statements.
        sqlite3_finalize(insert);
    }
    sqlite3_close(db);
}

TEST(UsernameMigration, AccountsThatDifferOnlyInCaseKeepTheirExactNamesAndTheOldestTakesTheRest)
{
    // The return value is 0 on the first call and 1 when the library is already initialised, so
    // both pass and only -1 stops the test.
    ASSERT_GE(sodium_init(), 0);
    TempDir dir;
    make_first_schema_database(dir.path() / "velmora.sqlite3",
                               {{"Ada", "first"}, {"ada", "second"}, {"ADA", "third"}, {"bob", "bob's"}});
    // These services start on the directory that holds the first-schema file, so they have to
    // bring it up to date before they can answer the sign-ins below.
    auto settings = RunningServices::test_settings();
    settings.data_dir = dir.path();
    RunningServices services(settings);
    auto kt = services.knowledge_tracing();
    // Runs login, validate and fetch, and returns the stored name of the account reached, or
    // "refused" with the status. One string can then tell a wrong account from a refused sign-in.
    auto signs_in_as = [&](const std::string& username, const std::string& password) -> std::string {
        auto login
            = send(kt, verb::post, "/accounts/login", json{{"username", username}, {"password", password}}.dump());
        if (login.status != 200)
            return "refused " + std::to_string(login.status);
        auto access = send(kt, verb::post, "/accounts/validate", json{{"token", login.body}}.dump())
                          .json()["jwt_token"]
                          .get<std::string>();
        return send(kt, verb::get, "/accounts/fetch", {}, access).json()["username"].get<std::string>();
    };
    struct Case {
        const char* typed;
        const char* password;
        std::string account;
    };
    // An exact spelling is matched first, so "ada" reaches its own account though "Ada" is older.
    // "aDa" matches none exactly and falls to "Ada" alone: the password "second" is refused, which
    // shows that the other accounts are not tried in turn.
    const Case cases[] = {
        {"Ada", "first", "Ada"},          {"ada", "second", "ada"},
        {"ADA", "third", "ADA"},          {"aDa", "first", "Ada"},  // another spelling reaches the oldest account
        {"aDa", "second", "refused 401"}, {"BOB", "bob's", "bob"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " / " + c.password);
        EXPECT_EQ(signs_in_as(c.typed, c.password), c.account);
    }
    // "ada" is taken exactly, while "aDA" and "Bob" collide only by case, so the migrated accounts
    // block new spellings just as newly registered ones do.
    for (const char* taken : {"aDA", "Bob", "ada"}) {
        SCOPED_TRACE(taken);
        EXPECT_EQ(send(kt, verb::post, "/accounts/register", registration(taken).dump()).status, 409);
    }
}

}
