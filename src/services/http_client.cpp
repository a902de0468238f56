/*
 * Turns a response's raw bytes into UTF-8 text and a status code into a readable phrase; sending
 * is done elsewhere. For text, charset_of picks the charset name out of the content type and
 * decode_text chooses a conversion by that name, falling back to sanitising the bytes as UTF-8.
 * The functions share no changing state, so each can be called alone and from several threads.
 */
#include "services/http_client.h"

#include "text/charset.h"
#include "text/utf8.h"

#include <algorithm>
#include <cctype>

namespace velmora {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 0x7F have where char is signed.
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

}

std::string HttpResponse::text() const { return decode_text(body, charset_of(content_type)); }

// Takes the first charset parameter. For `text/html; Charset="UTF-8"` the lowered remainder after
// the semicolon trims to `charset="utf-8"`, and dropping 8 characters and the quotes leaves
// `utf-8`.
std::string charset_of(std::string_view content_type)
{
    auto lowered = lower(content_type);
    // A view into lowered, which must therefore stay alive and unchanged while the loop runs.
    std::string_view rest(lowered);
    while (true) {
        auto semicolon = rest.find(';');
        if (semicolon == std::string_view::npos)
            return {};
        // The first pass drops the media type, later ones the parameter just examined. At least
        // the semicolon goes each time, so the loop ends.
        rest.remove_prefix(semicolon + 1);
        auto parameter = trim(rest.substr(0, rest.find(';')));
        if (parameter.starts_with("charset=")) {
            auto value = trim(std::string_view(parameter).substr(8));
            // The length check keeps a lone quote from counting as both the opening and the
            // closing one, which would make size() - 2 wrap around.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
}

std::string decode_text(std::string_view bytes, std::string_view charset)
{
    // Lowered again because callers may pass a charset name that did not come from charset_of.
    auto name = lower(charset);
    if (name.empty() || name == "utf-8" || name == "utf8" || name == "unicode-1-1-utf-8")
        return sanitize_utf8(bytes);
    // Browsers read these labels as windows-1252, a superset of Latin-1; servers mean it too.
    if (name == "iso-8859-1" || name == "latin1" || name == "us-ascii" || name == "ascii" || name == "l1")
        name = "windows-1252";

    auto converted = convert_to_utf8(bytes, name);
    // An empty result means the conversion was not possible, for instance for an unknown name; the
    // bytes are then read as UTF-8 so that the caller still gets text.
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
    // A code absent from the table falls through to the last line, so 306 gives "306 <unknown
    // status code>".
    for (const auto& reason : kReasons) {
        if (reason.code == status)
            return digits + " " + reason.phrase;
    }
    return digits + " <unknown status code>";
}

}
