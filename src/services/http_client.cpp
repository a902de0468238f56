#include "services/http_client.h"

#include "services/libcurl.h"
#include "text/charset.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <memory>

namespace velmora {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string trim(std::string_view text)
{
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

struct Exchange {
    std::string body;
    std::string content_type;
    // Set once the head of a final (non-1xx) answer has been read completely. A failure after it is
    // a failure to read the body, not to send the request.
    bool head_complete = false;
    long head_status = 0;
    // Set when the body grew past kMaxResponseBodyBytes and reading stopped there.
    bool body_too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    const auto bytes = size * count;
    if (bytes > kMaxResponseBodyBytes - exchange.body.size()) {
        // Taking less than was given makes libcurl end the transfer (CURLE_WRITE_ERROR).
        exchange.body_too_large = true;
        return 0;
    }
    exchange.body.append(data, bytes);
    return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new head: an interim 1xx answer is followed by the real one.
        exchange.content_type.clear();
        auto space = line.find(' ');
        exchange.head_status
            = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    } else if (line == "\r\n" || line == "\n") {
        if (exchange.head_status >= 200)
            exchange.head_complete = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        if (lower(trim(line.substr(0, colon))) == "content-type")
            exchange.content_type = trim(line.substr(colon + 1));
    }
    return size * count;
}

struct CurlDeleter {
    const Libcurl* curl;
    void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
struct SlistDeleter {
    const Libcurl* curl;
    void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

}

Result<HttpResponse, HttpError> send_request(const HttpRequest& request)
{
    auto send_failure = [&] {
        return Failure{HttpError{HttpError::Kind::Send, "error sending request for url (" + request.url + ")"}};
    };

    const Libcurl* lib = libcurl();
    if (!lib)
        return send_failure();
    std::unique_ptr<CURL, CurlDeleter> curl(lib->easy_init(), CurlDeleter{lib});
    if (!curl)
        return send_failure();

    Exchange exchange;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    // "Expect:" stops libcurl from adding "Expect: 100-continue" to larger bodies and waiting for it.
    std::unique_ptr<curl_slist, SlistDeleter> headers(lib->slist_append(nullptr, "Expect:"), SlistDeleter{lib});
    if (!headers)
        return send_failure();
    std::string line;
    for (const auto& [name, value] : request.headers) {
        line.assign(name).append(": ").append(value);
        if (!lib->slist_append(headers.get(), line.c_str()))
            return send_failure();
    }

    CURL* handle = curl.get();
    lib->easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    lib->easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // The path goes out as built: a name segment of "." or ".." is a name, not a step up the path
    // that libcurl would otherwise squash away.
    lib->easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    // Worker threads must not be interrupted by signals that libcurl would otherwise use for
    // name-resolution time-outs.
    lib->easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer.data());
    lib->easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    lib->easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    lib->easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    lib->easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    lib->easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (request.time_limit)
        lib->easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit->count()));

    switch (request.method) {
    case HttpMethod::Get:
        lib->easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        break;
    case HttpMethod::Post:
        lib->easy_setopt(handle, CURLOPT_POST, 1L);
        break;
    case HttpMethod::Patch:
        lib->easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PATCH");
        break;
    }
    if (request.body) {
        lib->easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
        lib->easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method != HttpMethod::Get) {
        lib->easy_setopt(handle, CURLOPT_POSTFIELDS, "");
        lib->easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }

    auto code = lib->easy_perform(handle);
    if (exchange.body_too_large) {
        return Failure{HttpError{HttpError::Kind::Body,
                                 "error reading a body from connection: the body is larger than "
                                     + std::to_string(kMaxResponseBodyBytes) + " bytes, the most this client reads",
                                 exchange.head_status}};
    }
    if (code != CURLE_OK) {
        if (!exchange.head_complete)
            return send_failure();
        std::string detail = error_buffer[0] ? error_buffer.data() : lib->easy_strerror(code);
        return Failure{
            HttpError{HttpError::Kind::Body, "error reading a body from connection: " + detail, exchange.head_status}};
    }

    HttpResponse response;
    lib->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    response.content_type = std::move(exchange.content_type);
    response.body = std::move(exchange.body);
    return response;
}

std::string HttpResponse::text() const { return decode_text(body, charset_of(content_type)); }

std::string charset_of(std::string_view content_type)
{
    auto lowered = lower(content_type);
    std::string_view rest(lowered);
    while (true) {
        auto semicolon = rest.find(';');
        if (semicolon == std::string_view::npos)
            return {};
        rest.remove_prefix(semicolon + 1);
        auto parameter = trim(rest.substr(0, rest.find(';')));
        if (parameter.starts_with("charset=")) {
            auto value = trim(std::string_view(parameter).substr(8));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
}

std::string decode_text(std::string_view bytes, std::string_view charset)
{
    auto name = lower(charset);
    if (name.empty() || name == "utf-8" || name == "utf8" || name == "unicode-1-1-utf-8")
        return sanitize_utf8(bytes);
    // Browsers read these labels as windows-1252, a superset of Latin-1; servers mean it too.
    if (name == "iso-8859-1" || name == "latin1" || name == "us-ascii" || name == "ascii" || name == "l1")
        name = "windows-1252";

    auto converted = convert_to_utf8(bytes, name);
    return converted ? std::move(*converted) : sanitize_utf8(bytes);
}

std::string status_text(long status)
{
    struct Reason {
        long code;
        const char* phrase;
    };
    static constexpr Reason kReasons[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    auto digits = std::to_string(status);
    for (const auto& reason : kReasons) {
        if (reason.code == status)
            return digits + " " + reason.phrase;
    }
    return digits + " <unknown status code>";
}

}
