#include "http/http_listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <optional>

namespace velmora::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
constexpr auto kNoThrow = asio::as_tuple(use_awaitable);

struct HttpListener::Context {
    tcp::acceptor acceptor;
    const Router& router;
    asio::thread_pool& workers;
    asio::ssl::context* tls;
    ServerLimits limits;
    std::atomic<std::size_t> connections {0};
};

namespace {

class ConnectionSlot {
public:
    explicit ConnectionSlot(std::atomic<std::size_t>& count) : m_count(count) { ++m_count; }
    ~ConnectionSlot() { --m_count; }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

private:
    std::atomic<std::size_t>& m_count;
};

// The status owed to a client whose request could not be read; none when the connection just
// ended or timed out, where there is nobody left to answer.
std::optional<http::status> status_for_read_error(const beast::error_code& error)
{
    if (error.category() != beast::http::make_error_code(http::error::end_of_stream).category())
        return std::nullopt;
    switch (static_cast<http::error>(error.value())) {
    case http::error::end_of_stream:
    case http::error::partial_message:
        return std::nullopt;
    case http::error::body_limit:
        return http::status::payload_too_large;
    case http::error::header_limit:
    case http::error::buffer_overflow:
        return http::status::request_header_fields_too_large;
    default:
        return http::status::bad_request;
    }
}

http::response<http::string_body> to_message(Response response, unsigned version, bool keep_alive)
{
    http::response<http::string_body> message {response.status, version};
    message.set(http::field::server, "velmora-server");
    // Answers carry tokens and personal data: nothing in between may keep a copy.
    message.set(http::field::cache_control, "no-store");
    if (!response.content_type.empty())
        message.set(http::field::content_type, response.content_type);
    for (auto& [name, value] : response.headers)
        message.set(name, value);
    message.body() = std::move(response.body);
    message.keep_alive(keep_alive);
    message.prepare_payload();
    return message;
}

// Dispatches the request on the pool and completes on the caller's executor. Only pointers to
// the caller's frame cross into the initiation: GCC 12 relocates class-type arguments of an
// awaited initiation bitwise, which corrupts strings held in them.
template<typename CompletionToken>
auto dispatch_on_workers(asio::thread_pool& pool, const Router* router, const Request* request, Response* response,
                         CompletionToken&& token)
{
    return asio::async_initiate<CompletionToken, void()>(
        [](auto handler, asio::thread_pool* pool, const Router* router, const Request* request, Response* response) {
            auto executor = asio::get_associated_executor(handler);
            asio::post(*pool, [handler = std::move(handler), router, request, response, executor]() mutable {
                *response = router->dispatch(*request);
                asio::post(executor, std::move(handler));
            });
        },
        token, &pool, router, request, response);
}

template<typename Stream>
awaitable<void> serve_requests(Stream& stream, std::shared_ptr<HttpListener::Context> context, std::string remote)
{
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(context->limits.max_header_bytes));
        parser.body_limit(context->limits.max_body_bytes);
        beast::get_lowest_layer(stream).expires_after(context->limits.request_timeout);
        auto [header_error, header_bytes] = co_await http::async_read_header(stream, buffer, parser, kNoThrow);
        beast::error_code read_error = header_error;
        // Beast holds the request line and the fields to the limit each; the limit is meant for
        // the whole header, from the request line to the blank line that ends it.
        if (!read_error && header_bytes > context->limits.max_header_bytes)
            read_error = http::error::header_limit;
        if (!read_error && !parser.is_done()) {
            // curl and others wait a second for this before sending a larger body.
            if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
                http::response<http::empty_body> go_on {http::status::continue_, parser.get().version()};
                auto [continue_error, continue_bytes] = co_await http::async_write(stream, go_on, kNoThrow);
                read_error = continue_error;
            }
            if (!read_error) {
                auto [body_error, body_bytes] = co_await http::async_read(stream, buffer, parser, kNoThrow);
                read_error = body_error;
            }
        }
        if (read_error) {
            if (auto status = status_for_read_error(read_error)) {
                auto reply = to_message(Response::error(*status, "malformed or oversized request"), 11, false);
                beast::get_lowest_layer(stream).expires_after(context->limits.write_timeout);
                co_await http::async_write(stream, reply, kNoThrow);
            }
            co_return;
        }
        const auto& message = parser.get();
        bool keep_alive = message.keep_alive();
        unsigned version = message.version();
        Request request = request_from_message(message, remote);
        Response response;
        co_await dispatch_on_workers(context->workers, &context->router, &request, &response, use_awaitable);
        auto reply = to_message(std::move(response), version, keep_alive);
        beast::get_lowest_layer(stream).expires_after(context->limits.write_timeout);
        auto [write_error, written] = co_await http::async_write(stream, reply, kNoThrow);
        if (write_error || !keep_alive)
            co_return;
    }
}

awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<HttpListener::Context> context)
{
    ConnectionSlot slot(context->connections);
    beast::error_code ignored;
    auto peer = socket.remote_endpoint(ignored);
    std::string remote = ignored ? std::string() : client_network(peer.address());
    if (context->tls) {
        beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *context->tls);
        beast::get_lowest_layer(stream).expires_after(context->limits.tls_handshake_timeout);
        auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::server, kNoThrow);
        if (handshake_error)
            co_return;
        co_await serve_requests(stream, context, remote);
        beast::get_lowest_layer(stream).expires_after(context->limits.tls_handshake_timeout);
        co_await stream.async_shutdown(kNoThrow);
    } else {
        beast::tcp_stream stream(std::move(socket));
        co_await serve_requests(stream, context, remote);
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
}

awaitable<void> accept_connections(asio::io_context& io, std::shared_ptr<HttpListener::Context> context)
{
    for (;;) {
        // A strand per connection: the stream's timer and its reads may otherwise complete on two
        // I/O threads at once.
        auto [error, socket] = co_await context->acceptor.async_accept(asio::make_strand(io), kNoThrow);
        if (error) {
            if (error == asio::error::operation_aborted || !context->acceptor.is_open())
                co_return;
            continue;  // e.g. out of file descriptors: the next accept may succeed
        }
        if (context->connections.load() >= context->limits.max_connections)
            continue;  // the socket closes as it goes out of scope
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve_connection(std::move(socket), context), asio::detached);
    }
}

}

HttpListener::HttpListener(asio::io_context& io, std::shared_ptr<Context> context)
    : m_io(io), m_context(std::move(context))
{
}

Result<std::unique_ptr<HttpListener>> HttpListener::bind(asio::io_context& io, const std::string& host,
                                                         std::uint16_t port, const Router& router,
                                                         asio::thread_pool& workers, asio::ssl::context* tls,
                                                         const ServerLimits& limits)
{
    beast::error_code error;
    tcp::resolver resolver(io);
    auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (error || endpoints.empty())
        return Error::invalid("cannot resolve listen address " + host + ": " + error.message());
    auto endpoint = endpoints.begin()->endpoint();

    auto context = std::shared_ptr<Context>(new Context {tcp::acceptor(io), router, workers, tls, limits});
    auto& acceptor = context->acceptor;
    acceptor.open(endpoint.protocol(), error);
    if (!error)
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        return Error::failure("cannot listen on " + host + ":" + std::to_string(port) + ": " + error.message());
    return std::unique_ptr<HttpListener>(new HttpListener(io, std::move(context)));
}

tcp::endpoint HttpListener::local_endpoint() const
{
    beast::error_code ignored;
    return m_context->acceptor.local_endpoint(ignored);
}

bool HttpListener::uses_tls() const
{
    return m_context->tls != nullptr;
}

void HttpListener::start()
{
    asio::co_spawn(m_io, accept_connections(m_io, m_context), asio::detached);
}

}
