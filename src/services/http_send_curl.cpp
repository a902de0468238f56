// send_request over libcurl, which is loaded when the first request goes out (services/libcurl.h).

#include "services/http_client.h"

#include "services/libcurl.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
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

}
