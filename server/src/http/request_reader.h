#pragma once

#include "http/message.h"
#include "http/server_limits.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace velmora::server {

// Reads the requests of one connection, one after the other, from the bytes it delivers. It
// knows no transport: the listener feeds it from a socket, the routing fuzzer from its input.
//
// Beast parses; on top of it the reader holds every request to these rules:
// - It never holds more than max_header_bytes unparsed. Beast waits for a whole line, or for the
//   whole trailer section, before it parses any of it, and grows the buffer meanwhile: a trailer
//   or a chunk line that never ends would take all memory.
// - The header, the chunk extensions and the trailer fields share the max_header_bytes budget
//   (431 beyond it). Trailer fields are then dropped: no route reads one, and merged into the
//   header they could supply a field, such as Authorization, that the header did not have.
// - Transfer-Encoding is either absent or exactly "chunked", never beside Content-Length and
//   never in HTTP/1.0 (400 and close, RFC 9112 6.1): a body in a coding not decoded here would
//   otherwise be left on the connection and read as the next request.
// - Whatever the parser throws (its fields throw std::length_error for a value over 64 KiB)
//   refuses the request instead of leaving the reader.
class RequestReader {
public:
    enum class Step {
        NeedMore,    // receive more bytes into receive_buffer(), then parse() again
        HeaderRead,  // the header is read and checked, the body not yet: read_body(), then parse()
        Done,        // the whole request is read: message()
        Refused,     // answer refusal() and close the connection
        Ended,       // the client closed or broke off the connection; there is nobody to answer
    };

    explicit RequestReader(const ServerLimits& limits);

    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // Begins the next request. Bytes received after the previous request belong to this one.
    void start_request();
    // Whether any byte of the current request has been received.
    bool holds_bytes() const { return m_buffer.size() > 0; }

    // Room for the next bytes from the client: never more than the reader may hold unparsed.
    // Empty only when parse() has refused the request.
    boost::asio::mutable_buffer receive_buffer();
    void received(std::size_t bytes);
    // The client sends no more.
    void received_end() { m_ended = true; }

    // Parses what has been received, as far as it goes.
    Step parse();
    // After HeaderRead: go on with the body (after 100 Continue, where the client asked for it).
    void read_body();

    // The request; its header from HeaderRead on, all of it at Done.
    const http::request<http::string_body>& message() const { return m_parser->get(); }
    // The status to answer with after Refused: 400, 413 or 431.
    http::status refusal() const { return m_refusal; }

private:
    Step refuse(http::status status);
    Step check_header();
    Step finish();
    void on_chunk_header(std::uint64_t size, std::string_view extensions, boost::beast::error_code& error);

    using Parser = http::request_parser<http::string_body>;
    using ChunkHeaderCallback
        = std::function<void(std::uint64_t, boost::beast::string_view, boost::beast::error_code&)>;

    ServerLimits m_limits;
    boost::beast::flat_buffer m_buffer;
    std::optional<Parser> m_parser;
    // Beast keeps a reference to its chunk callback; it lives as long as the reader.
    ChunkHeaderCallback m_chunk_header;
    Step m_step = Step::NeedMore;
    http::status m_refusal = http::status::bad_request;
    bool m_ended = false;
    bool m_header_checked = false;
    std::size_t m_header_bytes = 0;
    std::size_t m_header_budget = 0;  // left of max_header_bytes once the header is in
    std::size_t m_header_fields = 0;  // fields in the header; any after them came in the trailer
};

}
