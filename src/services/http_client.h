#pragma once

#include "result.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

enum class HttpMethod {
    Get,
    Post,
    Patch,
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // Total time for the whole exchange; none means wait as long as the connection lasts.
    std::optional<std::chrono::milliseconds> time_limit;
};

struct HttpResponse {
    long status = 0;
    std::string content_type;
    std::string body;

    // The body decoded by the charset of `content-type` (UTF-8 when none is named or the name is
    // unknown); bytes that do not decode become U+FFFD, so this never fails.
    std::string text() const;
};

struct HttpError {
    enum class Kind {
        // The request could not be sent, or no answer came: "error sending request for url (...)".
        Send,
        // The answer's head arrived but its body could not be read to the end.
        Body,
    };
    Kind kind;
    std::string description;
    // For Kind::Body: the status of the answer whose body broke off.
    long status = 0;
};

// The most of an answer's body that a request reads. The services' largest answers (a long
// progress history, a set of generated questions) are tens of kilobytes; without a bound, a
// broken or hostile service could make the client hold whatever it chose to send (a 300 MB
// answer once held 938 MB). A longer body ends the request as a Body error.
inline constexpr std::size_t kMaxResponseBodyBytes = 8 * 1024 * 1024;

// Sends one request on a new client of its own: no connection, cookie or cache is shared with any
// other request. Server certificates are checked against the system's store. Any thread.
Result<HttpResponse, HttpError> send_request(const HttpRequest&);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard reason phrase.
std::string status_text(long status);

// Decodes `bytes` from `charset` to UTF-8, as HttpResponse::text does.
std::string decode_text(std::string_view bytes, std::string_view charset);

// The charset parameter of a content-type value, lower-cased; empty when there is none.
std::string charset_of(std::string_view content_type);

}
