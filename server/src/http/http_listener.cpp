#include "http/http_listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace velmora::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using SteadyClock = std::chrono::steady_clock;
constexpr auto kNoThrow = asio::as_tuple(use_awaitable);

namespace {

// Shared between a session, which owns it, and the listener, which may ask the session to close
// while it waits for a request. Touched on the session's strand only, once the session is spawned.
struct IdleConnection {
    bool waiting = false;
    std::function<void()> close;
};

struct WaitingConnection {
    asio::any_io_executor strand;
    SteadyClock::time_point since;
    std::weak_ptr<IdleConnection> connection;
    bool closing = false;
};

}

struct HttpListener::Context {
    Context(std::span<asio::io_context> io_contexts, const Router& router, WorkerPools pools, asio::ssl::context* tls,
            const ServerLimits& limits)
        : acceptor(io_contexts.front()), io_contexts(io_contexts), router(router), pools(pools), tls(tls), limits(limits)
    {
    }

    tcp::acceptor acceptor;
    std::span<asio::io_context> io_contexts;
    std::size_t next_io_context = 0; // touched by the accepting coroutine only
    const Router& router;
    WorkerPools pools;
    asio::ssl::context* tls;
    ServerLimits limits;

    std::mutex connections_mutex;
    std::size_t connections = 0;
    std::unordered_map<std::string, std::size_t> connections_per_client;

    std::mutex waiting_mutex;
    std::unordered_map<std::uint64_t, WaitingConnection> waiting;
    std::uint64_t last_waiting_id = 0;
};

namespace {

using Context = HttpListener::Context;

// One connection's place in the listener's counts, given back when the session ends.
class ConnectionSlot {
public:
    // Nothing when the listener or the client already holds its maximum.
    static std::unique_ptr<ConnectionSlot> take(std::shared_ptr<Context> context, std::string client)
    {
        std::lock_guard lock(context->connections_mutex);
        if (context->connections >= context->limits.max_connections)
            return nullptr;
        auto& mine = context->connections_per_client[client];
        if (mine >= context->limits.max_connections_per_client)
            return nullptr;
        ++mine;
        ++context->connections;
        return std::unique_ptr<ConnectionSlot>(new ConnectionSlot(std::move(context), std::move(client)));
    }

    ~ConnectionSlot()
    {
        std::lock_guard lock(m_context->connections_mutex);
        --m_context->connections;
        auto mine = m_context->connections_per_client.find(m_client);
        if (--mine->second == 0)
            m_context->connections_per_client.erase(mine);
    }

    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

    const std::string& client() const { return m_client; }

private:
    ConnectionSlot(std::shared_ptr<Context> context, std::string client)
        : m_context(std::move(context)), m_client(std::move(client))
    {
    }

    std::shared_ptr<Context> m_context;
    std::string m_client;
};

// While alive, the connection counts as waiting: for a TLS handshake, or for a request of which
// nothing has arrived yet. A listener short of room may close it then.
class WaitingForClient {
public:
    WaitingForClient(Context& context, asio::any_io_executor strand, const std::shared_ptr<IdleConnection>& connection)
        : m_context(context), m_connection(connection)
    {
        connection->waiting = true;
        std::lock_guard lock(context.waiting_mutex);
        m_id = ++context.last_waiting_id;
        context.waiting.emplace(m_id, WaitingConnection {std::move(strand), SteadyClock::now(), connection, false});
    }

    ~WaitingForClient()
    {
        m_connection->waiting = false;
        std::lock_guard lock(m_context.waiting_mutex);
        m_context.waiting.erase(m_id);
    }

    WaitingForClient(const WaitingForClient&) = delete;
    WaitingForClient& operator=(const WaitingForClient&) = delete;

private:
    Context& m_context;
    std::shared_ptr<IdleConnection> m_connection;
    std::uint64_t m_id = 0;
};

bool holds_at_least(Context& context, std::size_t connections)
{
    std::lock_guard lock(context.connections_mutex);
    return context.connections >= connections;
}

// Closes the connections that have waited longer than busy_idle_timeout, each on its own strand.
// Answers how many are on their way out.
std::size_t close_waiting_connections(Context& context)
{
    auto cutoff = SteadyClock::now() - context.limits.busy_idle_timeout;
    std::size_t closing = 0;
    std::lock_guard lock(context.waiting_mutex);
    for (auto& [id, waiting] : context.waiting) {
        if (waiting.closing) {
            ++closing;
            continue;
        }
        if (waiting.since > cutoff)
            continue;
        waiting.closing = true;
        ++closing;
        asio::post(waiting.strand, [connection = waiting.connection] {
            // Still waiting: a request that arrived meanwhile goes ahead.
            if (auto alive = connection.lock(); alive && alive->waiting)
                alive->close();
        });
    }
    return closing;
}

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

// The answer as it goes on the wire: status line, fields and body in one buffer, sent with one
// write. Beast's serializer builds a field list and walks it as a chain of buffers for every
// answer, which was a measurable share of the write path's time.
std::string to_wire(Response response, unsigned version, bool keep_alive)
{
    auto const code = static_cast<unsigned>(response.status);
    // Neither 1xx, 204 nor 304 may carry a body, or a length for one.
    bool const bodyless = code < 200 || code == 204 || code == 304;
    std::string wire;
    wire.reserve(192 + response.content_type.size() + response.body.size());
    wire += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    wire += std::to_string(code);
    wire += ' ';
    auto const reason = http::obsolete_reason(response.status);
    wire.append(reason.data(), reason.size());
    // Answers carry tokens and personal data: nothing in between may keep a copy.
    wire += "\r\nServer: velmora-server\r\nCache-Control: no-store\r\n";
    if (!response.content_type.empty())
        wire += "Content-Type: " + response.content_type + "\r\n";
    for (auto const& [name, value] : response.headers)
        wire += name + ": " + value + "\r\n";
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

// Runs the request's handler on the pool of its route's lane (an Inline one at once) and completes
// on the caller's executor; a full password-hashing lane answers the route's busy response at once. Only pointers
// to the caller's frame cross into the initiation: GCC 12 relocates class-type arguments of an
// awaited initiation bitwise, which corrupts strings held in them.
template<typename CompletionToken>
auto dispatch_on_lane(Context* context, const Request* request, Response* response, CompletionToken&& token)
{
    return asio::async_initiate<CompletionToken, void()>(
        [](auto handler, Context* context, const Request* request, Response* response) {
            auto executor = asio::get_associated_executor(handler);
            const Router* router = &context->router;
            auto lane = router->lane_for(*request);
            if (lane == Lane::Inline) {
                // Right here on the session's strand; the reply may come from any thread.
                auto shared = std::make_shared<std::decay_t<decltype(handler)>>(std::move(handler));
                router->dispatch_deferred(*request, [shared, response, executor](Response answer) {
                    *response = std::move(answer);
                    asio::post(executor, std::move(*shared));
                });
                return;
            }
            if (lane == Lane::Quick) {
                asio::post(context->pools.quick, [handler = std::move(handler), router, request, response, executor]() mutable {
                    *response = router->dispatch(*request);
                    asio::post(executor, std::move(handler));
                });
                return;
            }
            // BoundedWorkers keeps copyable jobs; the handler is move-only.
            auto shared = std::make_shared<std::decay_t<decltype(handler)>>(std::move(handler));
            bool queued = context->pools.password_hashing.try_post(
                request->client_network, [shared, router, request, response, executor] {
                    *response = router->dispatch(*request);
                    asio::post(executor, std::move(*shared));
                });
            if (!queued) {
                *response = router->busy_response(*request);
                asio::post(executor, std::move(*shared));
            }
        },
        token, context, request, response);
}

// accepted_wait, when given, counts the connection as waiting until its first request begins.
template<typename Stream>
awaitable<void> serve_requests(Stream& stream, std::shared_ptr<Context> context, std::string client,
                               std::shared_ptr<IdleConnection> idle, std::unique_ptr<WaitingForClient> accepted_wait)
{
    auto strand = co_await asio::this_coro::executor;
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(context->limits.max_header_bytes));
        parser.body_limit(context->limits.max_body_bytes);
        beast::get_lowest_layer(stream).expires_after(context->limits.request_timeout);
        beast::error_code read_error;
        {
            // Nothing of the next request has arrived while the buffer is empty.
            std::unique_ptr<WaitingForClient> waiting = std::move(accepted_wait);
            if (!waiting && buffer.size() == 0)
                waiting = std::make_unique<WaitingForClient>(*context, strand, idle);
            auto [header_error, header_bytes] = co_await http::async_read_header(stream, buffer, parser, kNoThrow);
            read_error = header_error;
            // Beast holds the request line and the fields to the limit each; the limit is meant
            // for the whole header, from the request line to the blank line that ends it.
            if (!read_error && header_bytes > context->limits.max_header_bytes)
                read_error = http::error::header_limit;
        }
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
                auto reply = to_wire(Response::error(*status, "malformed or oversized request"), 11, false);
                beast::get_lowest_layer(stream).expires_after(context->limits.write_timeout);
                co_await asio::async_write(stream, asio::buffer(reply), kNoThrow);
            }
            co_return;
        }
        const auto& message = parser.get();
        bool keep_alive = message.keep_alive();
        unsigned version = message.version();
        Request request = request_from_message(message, client);
        Response response;
        co_await dispatch_on_lane(context.get(), &request, &response, use_awaitable);
        auto reply = to_wire(std::move(response), version, keep_alive);
        beast::get_lowest_layer(stream).expires_after(context->limits.write_timeout);
        auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(reply), kNoThrow);
        if (write_error || !keep_alive)
            co_return;
    }
}

// The connection counts as waiting from its accept (accepted_wait) until its first request, or
// its TLS handshake, has begun.
awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<Context> context, std::unique_ptr<ConnectionSlot> slot,
                                 std::shared_ptr<IdleConnection> idle, std::unique_ptr<WaitingForClient> accepted_wait)
{
    beast::error_code ignored;
    if (context->tls) {
        beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *context->tls);
        idle->close = [&stream] { beast::get_lowest_layer(stream).close(); };
        beast::get_lowest_layer(stream).expires_after(context->limits.tls_handshake_timeout);
        beast::error_code handshake_error;
        {
            auto waiting = std::move(accepted_wait);
            std::tie(handshake_error) = co_await stream.async_handshake(asio::ssl::stream_base::server, kNoThrow);
        }
        if (handshake_error)
            co_return;
        co_await serve_requests(stream, context, slot->client(), idle, nullptr);
        beast::get_lowest_layer(stream).expires_after(context->limits.tls_handshake_timeout);
        co_await stream.async_shutdown(kNoThrow);
    } else {
        beast::tcp_stream stream(std::move(socket));
        idle->close = [&stream] { stream.close(); };
        co_await serve_requests(stream, context, slot->client(), idle, std::move(accepted_wait));
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
}

awaitable<void> accept_connections(asio::io_context& io, std::shared_ptr<Context> context)
{
    asio::steady_timer pause(io);
    for (;;) {
        // Connections go to the I/O contexts in turn, each run by a thread of its own: no context is
        // shared by two threads, so none of them contends for a scheduler's lock or wakes another
        // thread for the next step of a request. The session's strand orders the listener's request
        // to close it behind the session's own steps.
        auto& session_io = context->io_contexts[context->next_io_context++ % context->io_contexts.size()];
        auto [error, socket] = co_await context->acceptor.async_accept(asio::make_strand(session_io), kNoThrow);
        if (error) {
            if (error == asio::error::operation_aborted || !context->acceptor.is_open())
                co_return;
            // Most likely out of file descriptors: make room, and give it a moment rather than
            // failing the same accept in a tight loop.
            close_waiting_connections(*context);
            pause.expires_after(std::chrono::milliseconds(50));
            co_await pause.async_wait(kNoThrow);
            continue;
        }
        std::size_t closing = 0;
        if (holds_at_least(*context, context->limits.busy_connections))
            closing = close_waiting_connections(*context);
        beast::error_code peer_error;
        auto peer = socket.remote_endpoint(peer_error);
        if (peer_error)
            continue;
        auto client = client_network(peer.address());
        auto slot = ConnectionSlot::take(context, client);
        // Full, with idle connections on their way out: wait a little for their room rather than
        // turn away the client that made them go. Accepting pauses meanwhile; the listener is full.
        for (int tries = 0; !slot && closing > 0 && tries < 100 && holds_at_least(*context, context->limits.max_connections);
             ++tries) {
            pause.expires_after(std::chrono::milliseconds(10));
            co_await pause.async_wait(kNoThrow);
            slot = ConnectionSlot::take(context, client);
        }
        if (!slot)
            continue;  // the socket closes as it goes out of scope
        // Waiting from this moment, not from when its session first runs on its own thread: a
        // listener that fills up meanwhile closes it as well. The close goes through the session's
        // strand, behind the session's start, so it finds the stream in place.
        auto executor = socket.get_executor();
        auto idle = std::make_shared<IdleConnection>();
        auto accepted_wait = std::make_unique<WaitingForClient>(*context, executor, idle);
        asio::co_spawn(executor,
                       serve_connection(std::move(socket), context, std::move(slot), std::move(idle), std::move(accepted_wait)),
                       asio::detached);
    }
}

}

HttpListener::HttpListener(asio::io_context& io, std::shared_ptr<Context> context)
    : m_io(io), m_context(std::move(context))
{
}

Result<std::unique_ptr<HttpListener>> HttpListener::bind(std::span<asio::io_context> io_contexts, const std::string& host,
                                                         std::uint16_t port, const Router& router, WorkerPools pools,
                                                         asio::ssl::context* tls, const ServerLimits& limits)
{
    auto& io = io_contexts.front();
    beast::error_code error;
    tcp::resolver resolver(io);
    auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (error || endpoints.empty())
        return Error::invalid("cannot resolve listen address " + host + ": " + error.message());
    auto endpoint = endpoints.begin()->endpoint();

    auto context = std::make_shared<Context>(io_contexts, router, pools, tls, limits);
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
