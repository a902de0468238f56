#pragma once

#include "json/json_reader.h"
#include "result.h"
#include "services/http_client.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

// The conventions every service call shares.

// A compact JSON object of string members, sent with content-type application/json.
HttpRequest json_request(HttpMethod, std::string url, std::initializer_list<std::pair<std::string_view, std::string_view>> members);

// Adds "authorization: Bearer <token>".
void add_bearer_token(HttpRequest&, std::string_view access_token);

// The description of a body that is not exactly one JSON value of the expected shape.
inline constexpr char const* kBodyDecodingError = "error decoding response body";

// The body as one JSON value with only whitespace after it; the error is kBodyDecodingError.
Result<json::Document> decode_json_body(HttpResponse const&);

}
