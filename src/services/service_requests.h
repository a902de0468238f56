#pragma once

#include "result.h"
#include "services/http_client.h"
#include "json/json_reader.h"

#include <base/try.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// The conventions every service call shares.

// A compact JSON object of string members, sent with content-type application/json.
HttpRequest json_request(HttpMethod, std::string url,
                         std::initializer_list<std::pair<std::string_view, std::string_view>> members);

// Adds "authorization: Bearer <token>".
void add_bearer_token(HttpRequest&, std::string_view access_token);

// The description of a body that is not exactly one JSON value of the expected shape.
inline constexpr const char* kBodyDecodingError = "error decoding response body";

// The body as one JSON value with only whitespace after it; the error is kBodyDecodingError.
Result<json::Document> decode_json_body(const HttpResponse&);

// The body as a JSON array, each element read by `read_element`; any mismatch is
// kBodyDecodingError, as for a body that is not JSON at all.
template <typename T, typename Read>
Result<std::vector<T>> decode_json_list(const HttpResponse& response, Read read_element)
{
    auto document = TRY(decode_json_body(response));
    auto elements = json::read_list<T>(json::Cursor(document), read_element);
    if (!elements)
        return Failure{std::string(kBodyDecodingError)};
    return std::move(elements).value();
}

// 200 to 299 inclusive: the calls that test the status accept these and no others.
bool is_success_status(long status);

// What a call that tests the status puts before each kind of failure.
struct FailurePrefixes {
    // Before the client's text when the request could not be sent or no answer came.
    std::string_view send;
    // Before "<status>: <body text>" when the status is not 2xx; the body text is empty when the
    // body broke off.
    std::string_view refusal;
    // Before the client's text when a 2xx answer's body broke off.
    std::string_view body;
};

// Sends the request and gives the answer only when its status is 2xx and its body arrived whole.
Result<HttpResponse> send_expecting_success(const HttpRequest&, const FailurePrefixes&);

}
