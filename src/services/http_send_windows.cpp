// send_request over WinHTTP, Windows' own HTTP stack: nothing to ship beside the program, and
// server certificates are checked against the system's store as every other program's are.

#include "services/http_client.h"

#include <base/utf16_windows.h>
#include <windows.h>

#include <winhttp.h>

#include <memory>
#include <string>

namespace velmora {

namespace {

// Lets unique_ptr close WinHTTP handles, so every early return in send_request releases what it
// had opened. A failed open leaves a null handle, for which unique_ptr skips the deleter.
struct InternetCloser {
    void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// Gives the text for an error code as UTF-8, falling back to the bare number when Windows has no
// message for it. The code must come from GetLastError straight after the failing call, before
// another API call can replace it.
std::string system_text(DWORD code)
{
    // With ALLOCATE_BUFFER the function treats its buffer argument as the address of a pointer to
    // fill, hence the cast, and the result must go back through LocalFree. WinHTTP's own messages
    // live in winhttp.dll, so that module is searched as well as the system table. Null here means
    // the lookup failed.
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM
                         | FORMAT_MESSAGE_IGNORE_INSERTS,
                     ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text ? base::utf8_from_wide(text) : "WinHTTP error " + std::to_string(code);
    if (text)
        ::LocalFree(text);
    // System messages end in a line break, which would split the error description this text is
    // appended to.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

const wchar_t* verb_of(HttpMethod method)
{
    switch (method) {
    case HttpMethod::Get:
        return L"GET";
    case HttpMethod::Post:
        return L"POST";
    case HttpMethod::Patch:
        return L"PATCH";
    }
    return L"GET";
}

}

Result<HttpResponse, HttpError> send_request(const HttpRequest& request)
{
    // Used for every failure before a status is known. The Send kind carries no status, and
    // callers take it to mean that no answer came.
    auto send_failure = [&] {
        return Failure{HttpError{HttpError::Kind::Send, "error sending request for url (" + request.url + ")"}};
    };

    std::wstring const url = base::wide_from_utf8(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 beside a null pointer asks WinHttpCrackUrl to point into url rather than
    // copy, so url must stay alive and unchanged until the parts have been copied out.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)
        || (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS))
        return send_failure();
    std::wstring const host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty())
        target = L"/";

    // A session of its own: no connection, cookie or cache is shared with another request.
    Internet session(::WinHttpOpen(L"Velmora", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        return send_failure();
    if (request.time_limit) {
        // WinHTTP limits each step rather than the whole exchange; every step gets the whole limit.
        const auto limit = static_cast<int>(request.time_limit->count());
        ::WinHttpSetTimeouts(session.get(), limit, limit, limit, limit);
    }
    // Each handle is opened from the one before. Locals are destroyed in reverse order, so the
    // request closes before its connection and the connection before its session.
    Internet connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection)
        return send_failure();
    // The path goes out as built: escaping left alone, so a name segment of "." or ".." stays a name.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    // TLS comes from this flag, not from the port number.
    if (parts.nScheme == INTERNET_SCHEME_HTTPS)
        flags |= WINHTTP_FLAG_SECURE;
    Internet exchange(::WinHttpOpenRequest(connection.get(), verb_of(request.method), target.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!exchange)
        return send_failure();
    // As the other platforms' client: redirects and cookies are the caller's business.
    DWORD option = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(exchange.get(), WINHTTP_OPTION_REDIRECT_POLICY, &option, sizeof option);
    option = WINHTTP_DISABLE_COOKIES;
    ::WinHttpSetOption(exchange.get(), WINHTTP_OPTION_DISABLE_FEATURE, &option, sizeof option);

    std::wstring headers;
    for (const auto& [name, value] : request.headers)
        headers += base::wide_from_utf8(name) + L": " + base::wide_from_utf8(value) + L"\r\n";
    const std::string empty;
    // Both branches are const lvalues, so this binds to the caller's body without copying it.
    const std::string& body = request.body ? *request.body : empty;
    // A header length of -1 tells WinHTTP to measure the null-terminated string itself. The body
    // size is given twice, as the data sent now and as the total, because the whole body goes out
    // in this call and no WinHttpWriteData follows.
    if (!::WinHttpSendRequest(exchange.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              headers.empty() ? 0 : static_cast<DWORD>(-1L),
                              body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                              static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0)
        || !::WinHttpReceiveResponse(exchange.get(), nullptr))
        return send_failure();

    HttpResponse response;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(exchange.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return send_failure();
    response.status = static_cast<long>(status);
    // The first query has no buffer and is meant to fail, leaving the needed size in bytes,
    // terminator included. On success the size excludes the terminator: "text/html" needs 20
    // bytes, then reports 18, so the string shrinks from 10 characters to 9. A missing header
    // gives a different error, and content_type is left as it was.
    size = 0;
    ::WinHttpQueryHeaders(exchange.get(), WINHTTP_QUERY_CONTENT_TYPE, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                          WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
        std::wstring type(size / sizeof(wchar_t), L'\0');
        if (::WinHttpQueryHeaders(exchange.get(), WINHTTP_QUERY_CONTENT_TYPE, WINHTTP_HEADER_NAME_BY_INDEX, type.data(),
                                  &size, WINHTTP_NO_HEADER_INDEX)) {
            type.resize(size / sizeof(wchar_t));
            response.content_type = base::utf8_from_wide(type);
        }
    }

    // From here on the status is known and travels with the error, so callers can still judge an
    // answer whose body broke off.
    auto body_failure = [&](const std::string& detail) {
        return Failure{
            HttpError{HttpError::Kind::Body, "error reading a body from connection: " + detail, response.status}};
    };
    char chunk[16384];
    for (;;) {
        DWORD read = 0;
        if (!::WinHttpReadData(exchange.get(), chunk, sizeof chunk, &read))
            return body_failure(system_text(::GetLastError()));
        // A successful read of zero bytes is how WinHTTP marks the end of the body.
        if (read == 0)
            break;
        // Checked before appending, so the body never exceeds the limit and this subtraction
        // cannot wrap. With 100 bytes left, a read of 100 is kept and one of 101 fails.
        if (read > kMaxResponseBodyBytes - response.body.size())
            return body_failure("the body is larger than " + std::to_string(kMaxResponseBodyBytes)
                                + " bytes, the most this client reads");
        response.body.append(chunk, read);
    }
    return response;
}

}
