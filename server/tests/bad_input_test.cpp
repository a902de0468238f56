// Requests no well-behaved client sends: each is answered with a 4xx, and the service keeps
// answering well-formed requests afterwards.
#include "accounts/access_tokens.h"
#include "core/encoding.h"
#include "support/running_services.h"

#include <gtest/gtest.h>

using namespace velmora::server;
using namespace velmora::server::testing;
using boost::beast::http::verb;
using nlohmann::json;

namespace {

// Hands the encoder the text's bytes as a pointer and a length, so a character above 0x7F or a NUL
// inside the text would be encoded like the rest.
std::string b64(const std::string& text)
{
    return base64url_encode({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

// GoogleTest builds a new fixture for each test, so a test starts with its own services and one
// signed-up user. The order of the members matters: the endpoints and the token are obtained from
// services, which must be constructed first.
class BadInput : public ::testing::Test {
protected:
    RunningServices services;
    Endpoint kt = services.knowledge_tracing();
    Endpoint qg = services.question_generation();
    std::string token = services.sign_up_and_in("ada").access_token;

    // Asks both services for a 200 with the fixture's token. The call has to come before a test
    // moves the clock past the token's lifetime, or the 401 would look like a broken service.
    void expect_still_up()
    {
        EXPECT_EQ(send(kt, verb::get, "/students/skills/", {}, token).status, 200);
        EXPECT_EQ(send(qg, verb::get, "/modules", {}, token).status, 200);
    }
};

TEST_F(BadInput, MalformedHttpIsAnswered4xx)
{
    std::string huge_header
        = "GET /modules HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(16 * 1024, 'a') + "\r\n\r\n";
    // The declared length, 102400, is the true length of the body, so the request is refused for
    // its size and not for a mismatch. Expecting 413 also shows that the size is judged before the
    // unbalanced braces are read as JSON.
    std::string huge_body = "POST /accounts/login HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(100 * 1024)
        + "\r\n\r\n" + std::string(100 * 1024, '{');
    // 40 * 1024 is 40960, which is A000 in hexadecimal, the size written before each chunk below.
    // Changing one without the other would turn the case into a framing error. The two chunks
    // together carry 81920 bytes with no total declared up front.
    std::string chunk = std::string(40 * 1024, 'a');
    std::string huge_chunked = "POST /accounts/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        + std::string("A000\r\n") + chunk + "\r\nA000\r\n" + chunk + "\r\n0\r\n\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    // The last three requests are well-formed HTTP, after which a server may keep the connection
    // open, so they ask for it to be closed after the answer.
    const Case cases[] = {
        {"garbage request line", "GARBAGE\r\n\r\n", 400},
        {"bad version", "GET /modules HTTP/9\r\n\r\n", 400},
        {"header without colon", "GET /modules HTTP/1.1\r\nHost x\r\n\r\n", 400},
        {"bad content length", "POST /accounts/login HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
        {"two content lengths", "POST /accounts/login HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
         400},
        {"oversized header", huge_header, 431},
        {"oversized body", huge_body, 413},
        {"oversized chunked body", huge_chunked, 413},
        {"absolute-form target", "GET http://127.0.0.1/modules HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400},
        {"unknown path", "GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"unknown method", "BREW /students/skills/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(raw_status(send_raw(kt, c.bytes)), c.status);
        // Only the class of the status is compared here, by integer division (413 / 100 is 4). The
        // two services have different routes, so the exact code for the same bytes may differ.
        EXPECT_EQ(raw_status(send_raw(qg, c.bytes)) / 100, 4);
    }
    expect_still_up();
}

TEST_F(BadInput, MalformedJsonBodiesAre400)
{
    struct Case {
        verb method;
        std::string path;
        std::string body;
    };
    // Balanced brackets, so this is valid JSON by grammar, but nested 20000 levels deep: a parser
    // that recurses once per level would need as many stack frames.
    const std::string deep = std::string(20000, '[') + std::string(20000, ']');
    // Covers broken syntax, a wrong top-level type, missing fields, wrong field types, empty and
    // overlong strings, a NUL written as an escape, and bytes that are not UTF-8: 0xC3 opens a
    // two-byte sequence, which 0x28 cannot continue. A number is not accepted in place of a
    // boolean, nor null in place of a string.
    const Case cases[] = {
        {verb::post, "/accounts/register", "{"},
        {verb::post, "/accounts/register", "[]"},
        {verb::post, "/accounts/register", deep},
        {verb::post, "/accounts/register", R"({"first_name":"a","last_name":"b","username":"c"})"},
        {verb::post, "/accounts/register", R"({"first_name":"a","last_name":"b","username":"c","password":7})"},
        {verb::post, "/accounts/register", R"({"first_name":null,"last_name":"b","username":"c","password":"p"})"},
        {verb::post, "/accounts/register", R"({"first_name":"a","last_name":"b","username":"","password":"p"})"},
        {verb::post, "/accounts/register", R"({"first_name":"a","last_name":"b","username":"c","password":""})"},
        {verb::post, "/accounts/register",
         json{{"first_name", "a"}, {"last_name", "b"}, {"username", std::string(65, 'u')}, {"password", "p"}}.dump()},
        {verb::post, "/accounts/register",
         json{{"first_name", std::string(101, 'f')}, {"last_name", "b"}, {"username", "c"}, {"password", "p"}}.dump()},
        {verb::post, "/accounts/register", R"({"first_name":"a\u0000","last_name":"b","username":"c","password":"p"})"},
        {verb::post, "/accounts/register",
         "{\"first_name\":\"\xC3\x28\",\"last_name\":\"b\",\"username\":\"c\",\"password\":\"p\"}"},
        {verb::post, "/accounts/login", "not json"},
        {verb::post, "/accounts/login", R"({"username":"ada"})"},
        {verb::post, "/accounts/validate", "{}"},
        {verb::post, "/accounts/validate", R"({"token":42})"},
        {verb::patch, "/students/skills/Fractions/performance", ""},
        {verb::patch, "/students/skills/Fractions/performance", R"({"correct":"yes"})"},
        {verb::patch, "/students/skills/Fractions/performance", R"({"correct":1})"},
        {verb::patch, "/students/skills/Fractions/performance", R"({"right":true})"},
        {verb::patch, "/students/skills/Fractions/performance", R"(true)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body.substr(0, 80));
        // The valid token goes with each request, so that on the routes that need one the 400 is
        // about the body and is not hidden by a 401.
        auto reply = send(kt, c.method, c.path, c.body, token);
        EXPECT_EQ(reply.status, 400);
        // Login answers in plain text, so there is no error object to look for in its reply.
        if (c.path != "/accounts/login") {
            EXPECT_TRUE(reply.json()["error"].is_string());
        }
    }
    expect_still_up();
}

TEST_F(BadInput, OddPercentEncodingsInSkillNamesAre400)
{
    // In order: cut-off escapes, digits that are not hexadecimal, the control characters NUL and
    // line feed, broken UTF-8 (%ED%A0%80 would encode the surrogate U+D800, which UTF-8 forbids),
    // a name of 101 bytes, an empty name and the control character DEL.
    for (const auto& segment : std::vector<std::string>{"%", "%2", "%zz", "abc%G1", "%00", "a%0Ab", "%C3%28", "%FF",
                                                        "%ED%A0%80", std::string(101, 's'), "", "%7F"}) {
        SCOPED_TRACE(segment);
        EXPECT_EQ(
            send(kt, verb::patch, "/students/skills/" + segment + "/performance", R"({"correct":true})", token).status,
            400);
        // The reading route must apply the same rules as the writing one, and not answer with an
        // empty history.
        EXPECT_EQ(send(kt, verb::get, "/students/skills/" + segment + "/history", {}, token).status, 400);
    }
    // 100 bytes is still a name.
    EXPECT_EQ(send(kt, verb::patch, "/students/skills/" + std::string(100, 's') + "/performance", R"({"correct":true})",
                   token)
                  .status,
              200);
    expect_still_up();
}

TEST_F(BadInput, ForgedAndExpiredAccessTokensAre401)
{
    // The first and last dots bound the middle part, so a three-part token splits into header,
    // claims and signature, none of them holding a dot.
    auto dot = token.find('.');
    auto last_dot = token.rfind('.');
    std::string header = token.substr(0, dot);
    std::string claims = token.substr(dot + 1, last_dot - dot - 1);
    std::string signature = token.substr(last_dot + 1);

    // Both sets of claims expire 100000000 seconds after they are issued, more than three years,
    // so expiry is not what refuses them.
    std::string other_user_claims = b64(R"({"sub":"2","iat":1800000000,"exp":1900000000,"jti":"x"})");
    std::string long_lived = b64(R"({"sub":"1","iat":1800000000,"exp":1900000000,"jti":"x"})");
    std::vector<unsigned char> other_key(32, 7);
    // Another key, for this very deployment: the signature alone refuses it.
    auto our_claims = base64url_decode(claims).value();
    auto deployment = json::parse(our_claims.begin(), our_claims.end())["aud"].get<std::string>();
    // Issued for the test clock's present with the usual 900 seconds to live, so the token is
    // current when it is sent.
    auto foreign = AccessTokens::create(other_key, deployment).value().issue(1, services.now(), 900);
    std::string flipped = signature;
    // The first character is changed because all six of its bits belong to the signature. The last
    // of the 43 characters has two spare bits, which a decoder might ignore.
    flipped[0] = flipped[0] == 'A' ? 'B' : 'A';

    struct Case {
        const char* name;
        std::string token;
    };
    const Case cases[] = {
        {"alg none, no signature", b64(R"({"alg":"none","typ":"JWT"})") + "." + long_lived + "."},
        {"alg none, our signature", b64(R"({"alg":"none"})") + "." + claims + "." + signature},
        {"alg HS512", b64(R"({"alg":"HS512","typ":"JWT"})") + "." + claims + "." + signature},
        {"claims swapped under our signature", header + "." + other_user_claims + "." + signature},
        {"expiry extended under our signature", header + "." + long_lived + "." + signature},
        {"signature flipped", header + "." + claims + "." + flipped},
        {"signed with another key", foreign},
        {"two parts", header + "." + claims},
        {"four parts", token + ".x"},
        {"garbage", "a.b.c"},
        {"padding", token + "="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send(kt, verb::get, "/accounts/fetch", {}, c.token).status, 401);
        EXPECT_EQ(send(kt, verb::get, "/students/skills/", {}, c.token).status, 401);
        EXPECT_EQ(send(qg, verb::get, "/modules", {}, c.token).status, 401);
    }
    // Another scheme, the scheme without a token, and a real token without its scheme. The request
    // is written out by hand to control the exact header value.
    for (const auto& authorization : std::vector<std::string>{"Basic YWRhOnB3", "Bearer", "Bearer ", token}) {
        SCOPED_TRACE(authorization);
        auto raw = send_raw(kt,
                            "GET /accounts/fetch HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: "
                                + authorization + "\r\n\r\n");
        EXPECT_EQ(raw_status(raw), 401);
    }
    // This comes last because the fixture's own token is dead from here on: 900 seconds is its
    // whole lifetime.
    services.advance_clock(15 * 60);
    EXPECT_EQ(send(kt, verb::get, "/accounts/fetch", {}, token).status, 401);
}

TEST_F(BadInput, RefreshTokensThatAreNotOursAre401)
{
    // All five are JSON strings, so the body is well-formed and the answer is 401, unlike the 400
    // for a numeric token. The last one is a genuine access token, which must not serve as a
    // refresh token.
    for (const auto& refresh : std::vector<std::string>{"", "x", std::string(43, 'A'), std::string(600, 'A'), token}) {
        SCOPED_TRACE(refresh.substr(0, 20));
        auto reply = send(kt, verb::post, "/accounts/validate", json{{"token", refresh}}.dump());
        EXPECT_EQ(reply.status, 401);
        EXPECT_FALSE(reply.json().contains("jwt_token"));
    }
}

}
