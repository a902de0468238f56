// The two token files, the local expiry test of the access token, and the sign-in check.

#include "auth/sign_in.h"
#include "auth/token_store.h"
#include "support/command_test.h"
#include "support/tokens.h"
#include "text/base64.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

using testing::StartsWith;
using namespace test_support;

namespace {

using velmora::auth::TokenExpiry;

// A refresh answered with JSON of the wrong shape ends in this text, so a refusal with status 401
// shows up as a decoding failure and not by its status.
constexpr auto kDecodingError = "Parse error: Failed to parse response: error decoding response body";

// The decoder insists on padding, while encode_base64url leaves it out: "Zg" is what that helper
// writes for "f", and it is rejected here.
TEST(Base64Url, OnlyTheCanonicalEncodingDecodes)
{
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    // The leftover bits can be worked out by hand. One byte takes 8 of the 12 bits in two symbols,
    // so the last 4 must be zero: g is 32 (100000) and passes, h is 33 (100001) and fails. Two
    // bytes take 16 of 18 bits: 8 is 60 (111100) and passes, 9 is 61 (111101) and fails. The zero
    // byte is built with a count because the literal "\0" would convert to an empty string.
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"_-8=", "\xFF\xEF"},  // the URL-safe symbols
        {"AA==", std::string(1, '\0')},
        {"Zh==", std::nullopt},  // leftover bits not zero
        {"Zm9=", std::nullopt},
        {"Zg", std::nullopt},  // padding missing
        {"Zg=", std::nullopt},
        {"Z===", std::nullopt},  // too much padding
        {"====", std::nullopt},
        {"Zm9v====", std::nullopt},
        {"Zg=a", std::nullopt},  // padding inside
        {"Zg==Zg==", std::nullopt},
        {"Zm+v", std::nullopt},  // the standard alphabet's symbols
        {"Zm/v", std::nullopt},
        {"Zm9v\n", std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = velmora::decode_base64url(c.text);
        // The optional separates rejection from an empty result: the empty text must decode
        // successfully, to zero bytes.
        if (c.bytes) {
            ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
            EXPECT_EQ(decoded.value(), *c.bytes) << c.text;
        } else {
            EXPECT_FALSE(decoded) << c.text;
        }
    }
}

// The clock is passed in, so the boundary can be tested exactly. A token counts as expired once
// exp is less than or equal to the whole second: at 1700000000.9, exp 1700000001 is still good
// although 100 ms remain, and exp 1700000000 is not.
TEST(TokenExpiry, ComparesExpWithTheCurrentWholeSecond)
{
    using namespace std::chrono;
    constexpr std::int64_t kNow = 1'700'000'000;
    // The fraction of the current second is dropped before comparing.
    const auto now = system_clock::time_point(seconds(kNow) + milliseconds(900));
    // The exp text is pasted in as raw JSON, so a case can supply a quoted string, a fraction or
    // null as well as an integer.
    auto claims = [](const std::string& exp) { return jwt_with_claims(R"({"sub":"u","exp":)" + exp + "}"); };
    struct Case {
        std::string token;
        TokenExpiry expiry;
    };
    // The way exp is written matters as well as its value: 1700000001.0 and 17000000010e-1 both
    // equal a whole number, yet they are refused because they are not plain integers. In the last
    // three tokens the header and signature are single symbols, too short to encode a byte. The
    // first of the three is accepted all the same, so just the middle part has to decode.
    const Case cases[] = {
        {claims(std::to_string(kNow + 1)), TokenExpiry::NotExpired},
        {claims(std::to_string(kNow)), TokenExpiry::Expired},  // expired during the second exp names
        {claims(std::to_string(kNow - 1)), TokenExpiry::Expired},
        {claims("-5"), TokenExpiry::Expired},
        {claims("9223372036854775807"), TokenExpiry::NotExpired},
        {jwt_with_claims(R"({"exp":1700000001,"iat":"anything","nested":{"exp":0}})"), TokenExpiry::NotExpired},
        {claims("9223372036854775808"), TokenExpiry::Unreadable},  // beyond a signed 64-bit integer
        {claims("1700000001.5"), TokenExpiry::Unreadable},
        {claims("1700000001.0"), TokenExpiry::Unreadable},
        {claims("17000000010e-1"), TokenExpiry::Unreadable},
        {claims("\"1700000001\""), TokenExpiry::Unreadable},
        {claims("1e400"), TokenExpiry::Unreadable},  // beyond even a double
        {claims("null"), TokenExpiry::Unreadable},
        {jwt_with_claims(R"({"sub":"u"})"), TokenExpiry::Unreadable},
        {jwt_with_claims("[1700000001]"), TokenExpiry::Unreadable},
        {jwt_with_claims(R"({"exp":1700000001} x)"), TokenExpiry::Unreadable},
        {jwt_with_claims("{\"exp\":1700000001,\"name\":\"\xFF\"}"), TokenExpiry::Unreadable},  // not UTF-8
        {jwt_with_claims(""), TokenExpiry::Unreadable},
        {"header." + test_support::encode_base64url(R"({"exp":1700000001})"), TokenExpiry::Unreadable},  // two parts
        {claims(std::to_string(kNow + 1)) + ".extra", TokenExpiry::Unreadable},                          // four parts
        {"no-dots-at-all", TokenExpiry::Unreadable},
        {"", TokenExpiry::Unreadable},
        {"h.eyJleHAiOjE3MDAwMDAwMDF9.s", TokenExpiry::NotExpired},   // the two below spoil this one
        {"h.eyJleHAiOjE3MDAwMDAwMDF9+.s", TokenExpiry::Unreadable},  // a symbol outside the alphabet
        {"h.eyJleHAiOjE3MDAwMDAwMDF9A.s", TokenExpiry::Unreadable},  // one symbol too many
    };
    for (const auto& c : cases)
        EXPECT_EQ(velmora::auth::is_token_expired(c.token, now), c.expiry) << c.token;
}

// One exp lies before this clock and one after it, and both give the same result, so the clock is
// rejected whatever exp says. Half a second is enough: rounded down, -500 ms is second -1, whereas
// truncation towards zero would give 0 and hide the case.
TEST(TokenExpiry, ClockBeforeTheEpochMakesEveryTokenUnreadable)
{
    using namespace std::chrono;
    const auto before_epoch = system_clock::time_point(-milliseconds(500));
    EXPECT_EQ(velmora::auth::is_token_expired(jwt_expiring_at(-10), before_epoch), TokenExpiry::Unreadable);
    EXPECT_EQ(velmora::auth::is_token_expired(jwt_expiring_at(10), before_epoch), TokenExpiry::Unreadable);
}

// An app data directory beside a scripted knowledge-tracing service.
class TokenFiles : public CommandTest {
protected:
    // Both names are fixed by the code under test, which is given just the directory.
    std::filesystem::path refresh_file() const { return dir / "refresh.txt"; }
    std::filesystem::path jwt_file() const { return dir / "jwt.txt"; }

    // Checks the request at `index` in arrival order. The refresh token must travel in the body
    // and not in an authorization header. Comparing parsed JSON ignores spacing but still fails on
    // an extra field.
    void expect_validation_of(const std::string& refresh_token, std::size_t index = 0) const
    {
        auto requests = server.requests();
        // Guards the indexing below. A failed ASSERT returns from this helper alone, so the
        // calling test carries on.
        ASSERT_GT(requests.size(), index);
        const auto& request = requests[index];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/accounts/validate");
        EXPECT_EQ(request.header("content-type"), "application/json");
        EXPECT_EQ(request.header("authorization"), std::nullopt);
        EXPECT_EQ(nlohmann::json::parse(request.body), (nlohmann::json{{"token", refresh_token}}));
    }
};

// No answer is scripted, so an unexpected request would be answered 599 and also appear in
// requests(). The hour of margin keeps the token good however slowly the test runs.
TEST_F(TokenFiles, GoodStoredAccessTokenIsUsedWithoutARequest)
{
    auto good = jwt_expiring_at(now_seconds() + 3600);
    write_file(refresh_file(), "refresh-1");
    write_file(jwt_file(), good);
    auto token = velmora::auth::get_access_token(settings(), dir.str());
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(token.value(), good);
    EXPECT_TRUE(server.requests().empty());
}

// Uses its own server and directory per case instead of the fixture, because the jwt.txt stored by
// one case would otherwise satisfy the next without a request.
TEST(TokenRefresh, StaleOrUnreadableAccessTokenIsRefreshedAndStored)
{
    struct Case {
        const char* name;
        std::optional<std::string> stored;  // nullopt: no jwt.txt
    };
    // Read once for the whole table. The case whose exp equals this second stays expired as the
    // clock moves on.
    const auto now = now_seconds();
    // The malformed tokens carry an exp an hour ahead, so it is their form and not their age that
    // forces the refresh.
    const Case cases[] = {
        {"absent", std::nullopt},
        {"exp is the current second", jwt_expiring_at(now)},
        {"expired a minute ago", jwt_expiring_at(now - 60)},
        {"two parts", "header." + test_support::encode_base64url("{\"exp\":" + std::to_string(now + 3600) + "}")},
        {"four parts", jwt_expiring_at(now + 3600) + ".more"},
        {"fractional exp", jwt_with_claims("{\"exp\":" + std::to_string(now + 3600) + ".5}")},
        {"not a token", "not a token"},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        TempDir dir;
        auto fresh = jwt_expiring_at(now + 7200);
        server.script(ScriptedAnswer::json(200, jwt_token_answer(fresh)));
        write_file(dir / "refresh.txt", "refresh-1");
        if (c.stored)
            write_file(dir / "jwt.txt", *c.stored);

        auto token = velmora::auth::get_access_token({server.base_url(), server.base_url()}, dir.str());
        ASSERT_TRUE(token) << token.error();
        EXPECT_EQ(token.value(), fresh);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, "/accounts/validate");
        EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"token", "refresh-1"}}));
        EXPECT_EQ(read_file(dir / "jwt.txt"), fresh);
        EXPECT_EQ(read_file(dir / "refresh.txt"), "refresh-1");
        // Where a case stored a jwt.txt, write_file made it with the process's default mode, so
        // 0600 has to come from the code that replaced it.
        EXPECT_EQ(mode_of(dir / "jwt.txt"), 0600u);
        // The exact set also rules out leftover temporary files. account.lock is expected to
        // remain after a refresh that stored a token.
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"account.lock", "jwt.txt", "refresh.txt"}));
    }
}

// Bytes that are not UTF-8 are an error, unlike text that is merely no token, which leads to a
// refresh. The byte 0xFF cannot occur in UTF-8 at all. The file must also survive unchanged.
TEST_F(TokenFiles, UnreadableAccessTokenFileFailsWithoutARefresh)
{
    write_file(refresh_file(), "refresh-1");
    write_file(jwt_file(), "\xFF\xFE not utf-8");
    auto token = velmora::auth::get_access_token(settings(), dir.str());
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), "stream did not contain valid UTF-8");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(read_file(jwt_file()), "\xFF\xFE not utf-8");

    // A jwt.txt that opens but cannot be read as a file is reported the same way.
    std::filesystem::remove(jwt_file());
    // Opening a directory for reading succeeds on Linux and the read then fails with EISDIR, which
    // is number 21.
    std::filesystem::create_directory(jwt_file());
    auto from_directory = velmora::auth::get_access_token(settings(), dir.str());
    ASSERT_FALSE(from_directory);
    EXPECT_EQ(from_directory.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(server.requests().empty());
}

// With neither file present the call must fail before it touches the disk: even account.lock may
// not appear.
TEST_F(TokenFiles, SignedOutFailsWithTheMissingFileWithoutARequest)
{
    auto token = velmora::auth::get_access_token(settings(), dir.str());
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), kMissingFile);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

// The old access token has to stay in place until a usable answer has arrived, so a refusal costs
// the user neither file.
TEST_F(TokenFiles, RefusedRefreshLeavesBothFiles)
{
    auto stale = jwt_expiring_at(now_seconds() - 60);
    write_file(refresh_file(), "refresh-1");
    write_file(jwt_file(), stale);
    server.script(ScriptedAnswer::json(401, R"({"detail":"token expired"})"));
    auto token = velmora::auth::get_access_token(settings(), dir.str());
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), kDecodingError);
    EXPECT_EQ(read_file(jwt_file()), stale);
    EXPECT_EQ(read_file(refresh_file()), "refresh-1");
}

// Without a jwt.txt a refresh is needed, and nothing listens on the chosen port. The message must
// carry the full request address, base and path. The sign-in check answers false for the same
// failure.
TEST_F(TokenFiles, UnreachableServiceNamesTheValidationUrl)
{
    write_file(refresh_file(), "refresh-1");
    auto base = "http://127.0.0.1:" + std::to_string(test_support::unused_port());
    auto token = velmora::auth::get_access_token({base, base}, dir.str());
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(),
              "Post error: Failed to request a JWT Token: error sending request for url (" + base
                  + "/accounts/validate)");
}

TEST_F(TokenFiles, CheckAnswersFalseWithoutARequestWhenSignedOut)
{
    // A good access token alone does not count: the check never looks at jwt.txt.
    write_file(jwt_file(), jwt_expiring_at(now_seconds() + 3600));
    auto status = velmora::auth::check_sign_in_status(settings(), dir.str());
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status.value());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(TokenFiles, CheckOfAMissingDirectoryAnswersFalseAndCreatesNothing)
{
    // Two levels are missing, so creating even the parent would show up in the listing of `dir`
    // below.
    auto missing = dir / "missing" / "deeper";
    auto status = velmora::auth::check_sign_in_status(settings(), missing.string());
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status.value());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

// The byte 0xC0 cannot occur in UTF-8. For the sign-in check an unreadable refresh token means
// signed out, whereas get_access_token reports an unreadable jwt.txt as an error.
TEST_F(TokenFiles, CheckAnswersFalseWithoutARequestForANonUtf8RefreshToken)
{
    write_file(refresh_file(), "refresh-\xC0");
    auto status = velmora::auth::check_sign_in_status(settings(), dir.str());
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status.value());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(TokenFiles, SuccessfulCheckAlwaysReplacesTheAccessToken)
{
    // The stored token is still good; the check validates afresh anyway.
    write_file(refresh_file(), "refresh-1");
    write_file(jwt_file(), jwt_expiring_at(now_seconds() + 3600));
    // The later exp makes this token differ from the stored one; with equal texts the replacement
    // could not be seen.
    auto fresh = jwt_expiring_at(now_seconds() + 7200);
    server.script(ScriptedAnswer::json(200, jwt_token_answer(fresh)));

    auto status = velmora::auth::check_sign_in_status(settings(), dir.str());
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status.value());
    ASSERT_EQ(server.requests().size(), 1u);
    expect_validation_of("refresh-1");
    EXPECT_EQ(read_file(jwt_file()), fresh);
    EXPECT_EQ(read_file(refresh_file()), "refresh-1");
    EXPECT_EQ(mode_of(jwt_file()), 0600u);
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"account.lock", "jwt.txt", "refresh.txt"}));
}

// What counts is that the record has its fields, not what they hold: `valid` is false and the
// token is empty, yet the answer is true. A record without user_id is refused in the SignInCheck
// cases.
TEST_F(TokenFiles, CheckTakesAnyJwtTokenRecordWhateverItsValidity)
{
    write_file(refresh_file(), "");
    server.script(ScriptedAnswer::json(200, R"({"jwt_token":"","user_id":"u-1","valid":false})"));
    auto status = velmora::auth::check_sign_in_status(settings(), dir.str());
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status.value());
    expect_validation_of("");  // an empty refresh token is sent as it is
    // No jwt.txt existed before, and read_file throws when it cannot open a file, so this also
    // proves that an empty token is written.
    EXPECT_EQ(read_file(jwt_file()), "");
}

// Whitespace is part of a token in both directions: the blank and newline from refresh.txt reach
// the service, and the newline in the answer reaches jwt.txt.
TEST_F(TokenFiles, TokenFilesAreUsedUntrimmed)
{
    write_file(refresh_file(), " refresh-1\n");
    server.script(ScriptedAnswer::json(200, jwt_token_answer("access-1\n")));
    auto status = velmora::auth::check_sign_in_status(settings(), dir.str());
    ASSERT_TRUE(status) << status.error();
    expect_validation_of(" refresh-1\n");
    EXPECT_EQ(read_file(jwt_file()), "access-1\n");
}

// A failed validation is a successful call with the value false, not an error. No account.lock may
// appear either, in contrast to a check that gets a usable record.
TEST(SignInCheck, RefusedOrFailedValidationAnswersFalseAndTouchesNothing)
{
    struct Case {
        const char* name;
        std::optional<ScriptedAnswer> answer;  // nullopt: nothing listens
    };
    // Two of the bodies hold a complete record and must still be refused: one has text after its
    // end, the other an out-of-range number in an additional field. The answer cut short announces
    // ten bytes more than it sends.
    const Case cases[] = {
        {"user_id missing", ScriptedAnswer::json(200, R"({"jwt_token":"t","valid":true})")},
        {"refusal", ScriptedAnswer::json(401, R"({"detail":"invalid token"})")},
        {"trailing text", ScriptedAnswer::json(200, jwt_token_answer("t") + " x")},
        {"number beyond a double",
         ScriptedAnswer::json(200, R"({"jwt_token":"t","user_id":"u","valid":true,"n":1e400})")},
        {"connection closed", ScriptedAnswer::close_without_answer()},
        {"body cut short", ScriptedAnswer::cut_short(200, R"({"jwt_token":)")},
        {"unreachable", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        TempDir dir;
        write_file(dir / "refresh.txt", "refresh-1");
        write_file(dir / "jwt.txt", "old");
        auto base = server.base_url();
        // The server runs in the unreachable case too, but `base` then points away from it.
        // Scripting comes before the check because a request that finds no answer gets 599.
        if (c.answer)
            server.script(*c.answer);
        else
            base = "http://127.0.0.1:" + std::to_string(test_support::unused_port());

        auto status = velmora::auth::check_sign_in_status({base, base}, dir.str());
        ASSERT_TRUE(status) << status.error();
        EXPECT_FALSE(status.value());
        EXPECT_EQ(read_file(dir / "jwt.txt"), "old");
        EXPECT_EQ(read_file(dir / "refresh.txt"), "refresh-1");
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"jwt.txt", "refresh.txt"}));
    }
}

// Validation succeeds here and storing does not, and that is reported as an error instead of
// false. The lock file is present although no token was stored.
TEST_F(TokenFiles, CheckFailsWhenTheNewAccessTokenCannotBeStored)
{
    write_file(refresh_file(), "refresh-1");
    std::filesystem::create_directory(jwt_file());  // nothing can take its name
    server.script(ScriptedAnswer::json(200, jwt_token_answer("fresh")));
    auto status = velmora::auth::check_sign_in_status(settings(), dir.str());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "File error: Failed to create file for jwt token: Is a directory (os error 21)");
    // The failed write leaves no temporary file behind.
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"account.lock", "jwt.txt", "refresh.txt"}));
}

// Storing by itself leaves no account.lock, unlike a refresh or a successful check. The bytes C3
// A9 are one two-byte UTF-8 character and must be written unchanged.
TEST_F(TokenFiles, StoringCreatesTheDirectoryWithParentsAndWritesOwnerOnly)
{
    auto nested = dir / "a" / "b";
    auto stored = velmora::auth::store_access_token(nested.string(), "token-\xC3\xA9");
    ASSERT_TRUE(stored) << stored.error().display();
    EXPECT_EQ(read_file(nested / "jwt.txt"), "token-\xC3\xA9");
    EXPECT_EQ(mode_of(nested / "jwt.txt"), 0600u);

    // Replacing keeps the mode even when the old file was readable by others.
    write_file(nested / "refresh.txt", "old");
    // Set explicitly, so the old file is readable by others whatever the process's umask is.
    std::filesystem::permissions(nested / "refresh.txt", std::filesystem::perms(0644));
    ASSERT_TRUE(velmora::auth::store_refresh_token(nested.string(), "new"));
    EXPECT_EQ(read_file(nested / "refresh.txt"), "new");
    EXPECT_EQ(mode_of(nested / "refresh.txt"), 0600u);
    EXPECT_EQ(entries_of(nested), (std::set<std::string>{"jwt.txt", "refresh.txt"}));
}

// A regular file stands where a parent directory is needed, so creating the path must fail. Only
// the start of the message is compared, which leaves the system's reason open.
TEST_F(TokenFiles, StoringIntoAPathBlockedByAFileFails)
{
    write_file(dir / "blocker", "");
    auto stored = velmora::auth::store_access_token((dir / "blocker" / "sub").string(), "t");
    ASSERT_FALSE(stored);
    EXPECT_THAT(stored.error().display(), StartsWith("File error: Failed to create directory: "));
}

}
