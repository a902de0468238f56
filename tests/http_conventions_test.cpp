// How every service call is sent and how its answer is read, against a real server on loopback.

#include "services/account_service.h"
#include "services/http_client.h"
#include "services/service_requests.h"
#include "support/scripted_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

using testing::StartsWith;
using namespace test_support;

namespace {

using namespace std::chrono_literals;
using velmora::HttpError;
using velmora::HttpMethod;
using velmora::HttpRequest;

// Exercises the HTTP layer from building a request, through the errors of a failed exchange, to
// decoding the body and reading it as a JSON record. Most tests start a ScriptedServer, queue one
// answer, send one request, and compare the response or the recorded request with literal values.
// Tables that use the network start a fresh server for each row, so no queued answer or recorded
// request carries over. The tables for UTF-8 repair and status text call their functions directly.
// The helper here sets only method and URL and leaves the other request fields at their defaults.
HttpRequest get(std::string url)
{
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = std::move(url);
    return request;
}

TEST(HttpRequests, JsonBodyCarriesExactlyTheMembersAsStrings)
{
    ScriptedServer server;
    // The answer is queued before the request is sent, so the server already knows its reply when
    // the connection arrives.
    server.script(ScriptedAnswer::json(200, "{}"));
    auto request = velmora::json_request(HttpMethod::Post, server.base_url() + "/accounts/login",
                                         {{"username", "ädä \"quoted\""}, {"password", ""}});
    auto response = velmora::send_request(request);
    ASSERT_TRUE(response) << response.error().description;

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The recorded target is the path alone, without the scheme, host and port that the request
    // URL carried.
    EXPECT_EQ(requests[0].target, "/accounts/login");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // std::nullopt stands for a header that was not sent at all, which is stricter than expecting
    // an empty value.
    EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
    // The body is parsed again before it is compared, so member order and the style of escaping do
    // not matter. What counts is that the umlauts and inner quotes survive and that no extra
    // member appears.
    EXPECT_EQ(nlohmann::json::parse(requests[0].body),
              (nlohmann::json{{"username", "ädä \"quoted\""}, {"password", ""}}));
}

TEST(HttpRequests, BearerTokenGoesInTheAuthorizationHeader)
{
    ScriptedServer server;
    server.script(ScriptedAnswer::json(200, "{}"));
    auto request = get(server.base_url() + "/accounts/fetch");
    velmora::add_bearer_token(request, "a.b.c");
    ASSERT_TRUE(velmora::send_request(request));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer a.b.c");
    // A request without a body must not announce a content type; json_request is what adds one.
    EXPECT_EQ(requests[0].header("content-type"), std::nullopt);
    EXPECT_EQ(requests[0].body, "");
}

TEST(HttpRequests, StatusAndBodyOfAnyAnswerAreReturned)
{
    ScriptedServer server;
    // A 404 still counts as a successful send. Errors are kept for exchanges that break down, and
    // judging the status is left to the caller.
    server.script(ScriptedAnswer::with_type(404, "text/plain", "nothing here"));
    auto response = velmora::send_request(get(server.base_url() + "/missing"));
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response.value().status, 404);
    EXPECT_EQ(response.value().body, "nothing here");
}

TEST(HttpFailures, NoAnswerNamesTheFullUrl)
{
    struct Case {
        const char* name;
        bool server_listens;
    };
    for (const auto& c : {Case{"nothing listening", false}, Case{"connection closed unanswered", true}}) {
        ScriptedServer server;
        // Queued in both rows but used only when the request goes to this server. In the other row
        // the URL names a port without a listener, and the server must record no request.
        server.script(ScriptedAnswer::close_without_answer());
        auto base
            = c.server_listens ? server.base_url() : "http://127.0.0.1:" + std::to_string(test_support::unused_port());
        // The query is there to show that the description quotes the URL whole, including ?x=1.
        auto url = base + "/accounts/validate?x=1";
        auto response = velmora::send_request(velmora::json_request(HttpMethod::Post, url, {{"token", "t"}}));
        ASSERT_FALSE(response) << c.name;
        EXPECT_EQ(response.error().kind, HttpError::Kind::Send) << c.name;
        EXPECT_EQ(response.error().description, "error sending request for url (" + url + ")") << c.name;
        // A failed request is reported, not tried again.
        EXPECT_EQ(server.requests().size(), c.server_listens ? 1u : 0u) << c.name;
    }
}

TEST(HttpFailures, BodyCutShortIsABodyErrorThatKeepsTheStatus)
{
    ScriptedServer server;
    server.script(ScriptedAnswer::cut_short(201, "partial"));
    auto response = velmora::send_request(get(server.base_url() + "/x"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpError::Kind::Body);
    // The status line arrived before the body broke off, so the error can still report 201. A
    // caller can thus tell a cut answer from no answer, which has the Send kind.
    EXPECT_EQ(response.error().status, 201);
    // Only the prefix is fixed; the detail after the colon is left open.
    EXPECT_THAT(response.error().description, StartsWith("error reading a body from connection: "));
}

TEST(HttpFailures, TimeLimitEndsAWaitForASlowAnswer)
{
    ScriptedServer server;
    // Far longer than the limit; the server gives up its wait when the test ends.
    server.script(ScriptedAnswer::json(200, "{}").after(30s));
    auto request = get(server.base_url() + "/slow");
    // The limit is 100 ms against an answer held back for 30 s, so the limit decides the outcome
    // by a wide margin. Running out of time before an answer gives the same kind and description
    // as a refused connection.
    request.time_limit = 100ms;
    auto response = velmora::send_request(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpError::Kind::Send);
    EXPECT_EQ(response.error().description, "error sending request for url (" + request.url + ")");
}

TEST(HttpFailures, AnAnswerWithinTheTimeLimitArrives)
{
    ScriptedServer server;
    server.script(ScriptedAnswer::json(200, "{}").after(50ms));
    auto request = get(server.base_url() + "/slow");
    // The margin is wide the other way here: a 50 ms delay under a 60 s limit, so a slow machine
    // does not turn this into a timeout.
    request.time_limit = 60s;
    auto response = velmora::send_request(request);
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response.value().body, "{}");
}

TEST(HttpFailures, BodyBeyondTheLimitIsNotRead)
{
    constexpr auto kLimit = velmora::kMaxResponseBodyBytes;
    // Built from the constant, like the body sizes below, so a changed limit moves the expected
    // text and the test data together.
    std::string const refusal = "error reading a body from connection: the body is larger than "
        + std::to_string(kLimit) + " bytes, the most this client reads";
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        // The error's description, or empty when the whole body arrives.
        std::string error;
    };
    // The limit is inclusive: kLimit bytes arrive whole, and kLimit + 1 bytes are refused. The
    // refusal does not depend on the status, as the row with 500 shows.
    const Case cases[] = {
        {"exactly the limit", ScriptedAnswer::with_type(200, "text/plain", std::string(kLimit, 'a')), ""},
        {"one byte more", ScriptedAnswer::with_type(200, "text/plain", std::string(kLimit + 1, 'a')), refusal},
        {"much more, refused too", ScriptedAnswer::json(500, std::string(3 * kLimit, ' ')), refusal},
        // The head announces more than the body that follows, which then stalls: a client that
        // read on would wait for the rest instead of stopping at the limit.
        {"past the limit, then stalling", ScriptedAnswer::stalls_in_body(200, std::string(kLimit + 1, 'a')), refusal},
    };
    for (const auto& c : cases) {
        // Adds the row's name to each failure in this iteration, since the assertions below do not
        // print it themselves.
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.script(c.answer);
        auto response = velmora::send_request(get(server.base_url() + "/students/skills/history"));
        if (c.error.empty()) {
            ASSERT_TRUE(response) << response.error().description;
            // Comparing sizes keeps a failure message to two numbers instead of the whole body.
            EXPECT_EQ(response.value().body.size(), kLimit);
            continue;
        }
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, HttpError::Kind::Body);
        EXPECT_EQ(response.error().description, c.error);
        // The status was known before the body grew too large, so a refused body still reports it,
        // for instance 500 in the third row.
        EXPECT_EQ(response.error().status, c.answer.status);
    }
}

TEST(HttpText, BodyIsDecodedByTheCharsetOfItsContentType)
{
    struct Case {
        const char* content_type;
        std::string body;
        std::string text;
    };
    // Expected texts are UTF-8, so the single Latin-1 byte E9 becomes the two bytes of U+00E9. The
    // charset label is found in any letter case, after other parameters and inside quotes; a
    // missing or unknown label falls back to UTF-8. Some literals are split, as in "a\xFF" "b",
    // because a hex escape takes in every hex digit that follows and would swallow the b.
    const Case cases[] = {
        {"text/plain; charset=ISO-8859-1", "caf\xE9", "caf\u00E9"},
        // Latin-1 labels are read as windows-1252, whose 0x80 is the euro sign.
        {"text/plain; charset=iso-8859-1", "\x80", "\u20AC"},
        {"text/plain; format=flowed; Charset=Latin1", "caf\xE9", "caf\u00E9"},
        {"text/plain; charset=windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "\u041F\u0440\u0438\u0432\u0435\u0442"},
        {"text/plain; charset=\"UTF-8\"", "h\xC3\xA9", "h\u00E9"},
        {"text/plain", "h\xC3\xA9", "h\u00E9"},
        {"text/plain; charset=utf-8",
         "a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"text/plain; charset=utf-8", "cut \xE2\x82", "cut \uFFFD"},
        {"text/plain", "\xC0\xAF", "\uFFFD\uFFFD"},  // an overlong form is never decoded
        {"text/plain; charset=x-no-such-charset", "h\xC3\xA9 \xFF", "h\u00E9 \uFFFD"},
        {"application/json", "", ""},
    };
    for (const auto& c : cases) {
        ScriptedServer server;
        server.script(ScriptedAnswer::with_type(200, c.content_type, c.body));
        auto response = velmora::send_request(get(server.base_url() + "/text"));
        ASSERT_TRUE(response) << c.content_type << ": " << response.error().description;
        EXPECT_EQ(response.value().text(), c.text) << c.content_type;
    }
}

TEST(HttpText, EachMaximalInvalidUtf8SubpartBecomesOneReplacementCharacter)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The number of marks depends on how far the bytes could still begin a valid character. E2 82
    // could start a three-byte sequence, so both collapse into one mark. After E0 the next byte
    // must be at least A0, so in E0 80 80 the sequence fails at once and each byte gets its own
    // mark. ED A0 80 and F4 90 80 80 break at the second byte too, giving three and four marks.
    const Case cases[] = {
        {"plain \xE2\x82\xAC \xF0\x9F\x98\x80", "plain \u20AC \U0001F600"},
        {"\x80", "\uFFFD"},  // a lone continuation byte
        {"\xE2\x82"
         "A",
         "\uFFFD"
         "A"},  // a well-started sequence cut off counts once
        {"\xF0\x9F\x98"
         "A",
         "\uFFFD"
         "A"},
        {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xFE\xFF", "\uFFFD\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velmora::decode_text(c.bytes, "utf-8"), c.text) << c.bytes;
}

TEST(HttpText, HeaderNamesMatchWhateverTheirCase)
{
    ScriptedServer server;
    ScriptedAnswer answer;
    // The first header is a decoy: taking its charset would turn these bytes into replacement
    // characters. The real one is in capitals, parameter name included, and has no space after the
    // semicolon.
    answer.headers = {{"X-Other", "charset=utf-8"}, {"CONTENT-TYPE", "text/plain;CHARSET=windows-1251"}};
    answer.body = "\xCF\xF0\xE8";
    server.script(answer);
    auto response = velmora::send_request(get(server.base_url() + "/text"));
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response.value().text(), "\u041F\u0440\u0438");
}

// A JwtToken answer read as a record: exactly one JSON value, the three named members with their
// types, anything else ignored, the status never looked at.
TEST(HttpRecords, ValidationAnswerIsReadStrictly)
{
    // All refused rows share this text, whether the JSON is broken, a member is missing or a type
    // is wrong.
    constexpr auto kDecodingError = "Parse error: Failed to parse response: error decoding response body";
    struct Case {
        int status;
        std::string body;
        const char* token;  // nullptr: the answer must be refused with kDecodingError
    };
    // Whitespace around the value is accepted, but anything else after it is refused. `valid` must
    // be a boolean, yet false passes, so its value is left unjudged. A repeated jwt_token is
    // refused rather than one of the two being picked. The number 1e400 does not fit a double and
    // spoils the answer even inside an ignored member. The row with 401 passes because its record
    // is complete.
    const Case cases[] = {
        {200, R"({"jwt_token":"t1","user_id":"u","valid":true})", "t1"},
        {200, R"({"valid":true,"user_id":"u","jwt_token":"t1"})", "t1"},
        {200, R"({"jwt_token":"t1","user_id":"u","valid":true,"expires_in":3600,"extra":{"a":[1]}})", "t1"},
        {200, R"({"jwt_token":"t1","user_id":"u","valid":false})", "t1"},
        {200, R"({"jwt_token":"","user_id":"u","valid":true})", ""},
        {401, R"({"jwt_token":"t1","user_id":"u","valid":true})", "t1"},
        {200, "{\"jwt_token\":\"t1\",\"user_id\":\"u\",\"valid\":true}\n \r\n\t ", "t1"},
        {200, "  {\"jwt_token\":\"t1\",\"user_id\":\"u\",\"valid\":true}", "t1"},
        {200, R"({"jwt_token":"t1","user_id":"u","valid":true} x)", nullptr},
        {200, R"({"jwt_token":"t1","user_id":"u","valid":true}{})", nullptr},
        {200, R"({"jwt_token":"t1","valid":true})", nullptr},
        {200, R"({"jwt_token":"t1","user_id":7,"valid":true})", nullptr},
        {200, R"({"jwt_token":"t1","user_id":"u","valid":"true"})", nullptr},
        {200, R"({"jwt_token":null,"user_id":"u","valid":true})", nullptr},
        {200, R"({"jwt_token":"a","jwt_token":"b","user_id":"u","valid":true})", nullptr},
        {200, R"(["t1","u",true])", nullptr},
        {200, R"({"jwt_token":"t1","user_id":"u","valid":true,"expires_in":1e400})", nullptr},
        {200, "null", nullptr},
        {200, "", nullptr},
        {400, R"({"detail":"invalid token"})", nullptr},
        {500, "Internal Server Error", nullptr},
    };
    for (const auto& c : cases) {
        ScriptedServer server;
        server.script(ScriptedAnswer::json(c.status, c.body));
        // Both service addresses name the same scripted server, so the row does not depend on
        // which of them validation uses.
        auto token
            = velmora::validate_refresh_token(velmora::ServiceSettings{server.base_url(), server.base_url()}, "r");
        // Tests the pointer, not the text: null alone marks a refusal, so a token without
        // characters still counts as a success.
        if (c.token) {
            ASSERT_TRUE(token) << c.body << ": " << token.error().display();
            EXPECT_EQ(token.value(), c.token) << c.body;
        } else {
            ASSERT_FALSE(token) << c.body;
            EXPECT_EQ(token.error().display(), kDecodingError) << c.body;
        }
    }
}

TEST(HttpStatusText, CodeThenReasonPhrase)
{
    struct Case {
        long status;
        const char* text;
    };
    // 299, 306 and 599 have no phrase in this table, and the marker then takes its place after the
    // code. The number is kept in each case, so the text stays useful for unusual answers.
    const Case cases[] = {
        {200, "200 OK"},
        {201, "201 Created"},
        {204, "204 No Content"},
        {400, "400 Bad Request"},
        {401, "401 Unauthorized"},
        {404, "404 Not Found"},
        {409, "409 Conflict"},
        {418, "418 I'm a teapot"},
        {422, "422 Unprocessable Entity"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {299, "299 <unknown status code>"},
        {306, "306 <unknown status code>"},
        {599, "599 <unknown status code>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velmora::status_text(c.status), c.text);
}

}
