#include "http/response_wire.h"

namespace velmora::server {

// One buffer rather than Beast's serializer: that builds a field list and walks it as a chain of
// buffers for every answer, which was a measurable share of the write path's time.
std::string to_wire(const Response& response, unsigned version, bool keep_alive)
{
    const auto code = static_cast<unsigned>(response.status);
    // Neither 1xx, 204 nor 304 may carry a body, or a length for one.
    const bool bodyless = code < 200 || code == 204 || code == 304;
    std::string wire;
    wire.reserve(192 + response.content_type.size() + response.body.size());
    wire += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    wire += std::to_string(code);
    wire += ' ';
    const auto reason = http::obsolete_reason(response.status);
    wire.append(reason.data(), reason.size());
    // Answers carry tokens and personal data: nothing in between may keep a copy.
    wire += "\r\nServer: velmora-server\r\nCache-Control: no-store\r\n";
    if (!response.content_type.empty())
        wire += "Content-Type: " + response.content_type + "\r\n";
    for (const auto& [name, value] : response.headers) {
        wire += name;
        wire += ": ";
        wire += value;
        wire += "\r\n";
    }
    if (!bodyless)
        wire += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (version == 10 && keep_alive)
        wire += "Connection: keep-alive\r\n";
    else if (version != 10 && !keep_alive)
        wire += "Connection: close\r\n";
    wire += "\r\n";
    if (!bodyless)
        wire += response.body;
    return wire;
}

}
