// Usernames are one name however their accents are encoded, keep the spelling they were
// registered with, and cannot be impersonated by a look-alike written in another script.
#include "accounts/password_hasher.h"
#include "core/names.h"
#include "storage/sqlite_storage.h"
#include "support/old_schemas.h"
#include "support/running_services.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

using namespace velmora::server;
using namespace velmora::server::testing;
using boost::beast::http::verb;
using nlohmann::json;

namespace {

// "José" and "Zoë" with precomposed letters (NFC) and with combining marks (NFD).
const std::string kJoseComposed = "Jos\xC3\xA9";
const std::string kJoseDecomposed = "Jose\xCC\x81";
const std::string kZoeComposed = "Zo\xC3\xAB";
const std::string kZoeDecomposed = "Zoe\xCC\x88";
// "adam" with a Cyrillic "а" (U+0430) first, and "сор" in Cyrillic letters only.
const std::string kCyrillicAdam = "\xD0\xB0"
                                  "dam";
const std::string kCyrillicCop = "\xD1\x81\xD0\xBE\xD1\x80";

TEST(UsernameKeys, AccentsEncodedEitherWayMakeOneKeyInComposedForm)
{
    const std::pair<std::string, std::string> same[] = {
        {kJoseComposed, kJoseDecomposed},
        {kZoeDecomposed, "ZO\xC3\x8B"},
        {"Ada", "aDA"},
        {"\xC3\x85sa", "A\xCC\x8Asa"},  // Åsa: Å precomposed, and A + combining ring
        // İ composed folds to i; typed as I + combining dot above it must be composed to fold alike.
        {"\xC4\xB0pek", "I\xCC\x87pek"},
        // T + combining diaeresis has no composed form, but folded to t it has (ẗ): composed again.
        {"T\xCC\x88", "\xE1\xBA\x97"},
    };
    for (const auto& [first, second] : same) {
        SCOPED_TRACE(first + " / " + second);
        EXPECT_EQ(username_key(first), username_key(second));
        EXPECT_EQ(username_skeleton(first), username_skeleton(second));
    }
    EXPECT_EQ(username_key(kJoseDecomposed), "jos\xC3\xA9");
    EXPECT_NE(username_key(kJoseComposed), username_key("Jose"));
    EXPECT_EQ(username_key("stra\xC3\x9F"
                           "e"),
              "stra\xC3\x9F"
              "e");
}

TEST(UsernameKeys, OnlyLookAlikesInAnotherScriptCountAsMixedScriptLookAlikes)
{
    struct Case {
        std::string first;
        std::string second;
        bool look_alikes;
    };
    const Case cases[] = {
        {"adam", kCyrillicAdam, true}, {"ADAM", kCyrillicAdam, true},  {"cop", kCyrillicCop, true},
        {"sam1", "saml", false},  // one script: names students pick honestly
        {"adam", "adam", false},       {kJoseComposed, "Jose", false}, {"adam", "eve", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " / " + c.second);
        EXPECT_EQ(are_mixed_script_look_alikes(c.first, c.second), c.look_alikes);
        EXPECT_EQ(are_mixed_script_look_alikes(c.second, c.first), c.look_alikes);
    }
    EXPECT_EQ(username_skeleton("adam"), username_skeleton(kCyrillicAdam));
}

json registration(const std::string& username)
{
    return {{"first_name", "F"}, {"last_name", "L"}, {"username", username}, {"password", "pw"}};
}

// The name an account signed in by `typed` is registered under, or how the sign-in was refused.
std::string signs_in_as(const Endpoint& kt, const std::string& typed, const std::string& password = "pw")
{
    auto login = send(kt, verb::post, "/accounts/login", json{{"username", typed}, {"password", password}}.dump());
    if (login.status != 200)
        return "refused " + std::to_string(login.status);
    auto access = send(kt, verb::post, "/accounts/validate", json{{"token", login.body}}.dump()).json()["jwt_token"];
    return send(kt, verb::get, "/accounts/fetch", {}, access.get<std::string>()).json()["username"].get<std::string>();
}

class UsernamesContract : public ::testing::Test {
protected:
    RunningServices services;
    Endpoint kt = services.knowledge_tracing();

    Reply register_account(const std::string& username)
    {
        return send(kt, verb::post, "/accounts/register", registration(username).dump());
    }
};

TEST_F(UsernamesContract, AccentsEncodedEitherWayAreOneNameThatKeepsItsRegisteredSpelling)
{
    ASSERT_EQ(register_account(kJoseComposed).status, 201);
    EXPECT_EQ(register_account(kJoseDecomposed).status, 409);
    ASSERT_EQ(register_account(kZoeDecomposed).status, 201);
    EXPECT_EQ(register_account(kZoeComposed).status, 409);

    const std::pair<std::string, std::string> cases[] = {
        {kJoseComposed, kJoseComposed}, {kJoseDecomposed, kJoseComposed}, {"JOS\xC3\x89", kJoseComposed},
        {kZoeComposed, kZoeDecomposed}, {kZoeDecomposed, kZoeDecomposed}, {"zoe\xCC\x88", kZoeDecomposed},
    };
    for (const auto& [typed, account] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(signs_in_as(kt, typed), account);
    }
}

TEST_F(UsernamesContract, ALookAlikeOfATakenNameInAnotherScriptIsRefused)
{
    ASSERT_EQ(register_account("adam").status, 201);
    ASSERT_EQ(register_account("cop").status, 201);
    ASSERT_EQ(register_account("sam1").status, 201);
    for (const auto& look_alike : {kCyrillicAdam, kCyrillicCop}) {
        SCOPED_TRACE(look_alike);
        auto refused = register_account(look_alike);
        EXPECT_EQ(refused.status, 409);
        EXPECT_EQ(refused.json()["error"], "username looks like one that is taken");
    }
    // Within one script, names that look alike are the students' own choice.
    EXPECT_EQ(register_account("saml").status, 201);
    // Nor does a name written in another script stand in the way of names that do not look like it.
    EXPECT_EQ(register_account("\xD0\xB0\xD0\xB4\xD0\xB0\xD0\xBC").status, 201);  // "адам"
    EXPECT_EQ(register_account("adama").status, 201);
}

// A database of schema version 4, keyed by letter case alone, holding both encodings of "José"
// (the decomposed one registered second) and "Zoë" decomposed.
void make_case_keyed_database(const std::filesystem::path& file)
{
    {
        auto created = SqliteStorage::open(file);
        ASSERT_TRUE(created.has_value()) << created.error().message;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_NO_FATAL_FAILURE(take_back_to_schema(db, 4));
    ASSERT_GE(sodium_init(), 0);
    PasswordHasher hasher(PasswordHashCost::Minimum, 1);
    auto hash = hasher.hash("pw").value();
    // The keys as they were made then: letter case folded, accents as typed.
    const std::pair<std::string, std::string> users[]
        = {{kJoseComposed, "jos\xC3\xA9"}, {kJoseDecomposed, "jose\xCC\x81"}, {kZoeDecomposed, "zoe\xCC\x88"}};
    for (const auto& [username, key] : users) {
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(
            db,
            "INSERT INTO users (username, username_key, first_name, last_name, password_hash, created_at) "
            "VALUES (?, ?, 'F', 'L', ?, 0)",
            -1, &insert, nullptr);
        sqlite3_bind_text(insert, 1, username.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, hash.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << username;
        sqlite3_finalize(insert);
    }
    sqlite3_close(db);
}

TEST(UsernameMigration, NamesThatDifferOnlyInEncodingKeepTheirExactNamesAndTheOldestTakesTheRest)
{
    TempDir dir;
    make_case_keyed_database(dir.path() / "velmora.sqlite3");
    auto settings = RunningServices::test_settings();
    settings.data_dir = dir.path();
    RunningServices services(settings);
    auto kt = services.knowledge_tracing();
    const std::pair<std::string, std::string> cases[] = {
        {kJoseComposed, kJoseComposed},
        {kJoseDecomposed, kJoseDecomposed},  // its exact name still reaches the younger account
        {"JOS\xC3\x89", kJoseComposed},      // any other spelling, the older one
        {kZoeComposed, kZoeDecomposed},      // rekeyed in composed form
    };
    for (const auto& [typed, account] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(signs_in_as(kt, typed), account);
    }
    for (const auto& taken : {std::string("jos\xC3\xA9"), std::string("JOSE\xCC\x81"), kZoeComposed}) {
        SCOPED_TRACE(taken);
        EXPECT_EQ(send(kt, verb::post, "/accounts/register", registration(taken).dump()).status, 409);
    }
}

}
