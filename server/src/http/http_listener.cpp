#include "http/http_listener.h"

#include "http/request_reader.h"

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
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <set>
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
    std::string client;
    bool closing = false;
};

// What the listener holds of one address.
struct ClientConnections {
    std::size_t open = 0;
    std::size_t closing = 0;  // of the open ones, asked to close
    // Connections that wait for their first request (or their TLS handshake), newest last; the
    // ones asked to close are no longer here.
    std::set<std::uint64_t> before_first_request;
    // Accepts taken while the listener was busy: a token bucket, full again at this time.
    SteadyClock::time_point accepts_full_at {};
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

    // Guards everything below.
    std::mutex mutex;
    std::size_t connections = 0;
    std::unordered_map<std::string, ClientConnections> clients;
    std::map<std::uint64_t, WaitingConnection> waiting;  // by connection, oldest first
    std::uint64_t last_connection_id = 0;
    std::size_t admissions_since_sweep = 0;
};

namespace {

using Context = HttpListener::Context;

// One connection's place in the listener's counts, given back when the session ends.
class ConnectionSlot {
public:
    // Under the context's lock, once the connection is admitted.
    ConnectionSlot(std::shared_ptr<Context> context, std::string client)
        : m_context(std::move(context)), m_client(std::move(client)), m_id(++m_context->last_connection_id)
    {
        ++m_context->clients[m_client].open;
        ++m_context->connections;
    }

    ~ConnectionSlot()
    {
        std::lock_guard lock(m_context->mutex);
        --m_context->connections;
        auto mine = m_context->clients.find(m_client);
        if (mine != m_context->clients.end())
            --mine->second.open;
    }

    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

    const std::string& client() const { return m_client; }
    std::uint64_t id() const { return m_id; }

private:
    std::shared_ptr<Context> m_context;
    std::string m_client;
    std::uint64_t m_id;
};

enum class Awaiting { FirstRequest, NextRequest };

// While alive, the connection counts as waiting: for a TLS handshake, or for a request whose
// header has not all arrived yet. A listener short of room may close it then.
class WaitingForClient {
public:
    WaitingForClient(Context& context, asio::any_io_executor strand, const std::shared_ptr<IdleConnection>& connection,
                     const ConnectionSlot& slot, Awaiting awaiting)
        : m_context(context), m_connection(connection), m_id(slot.id())
    {
        connection->waiting = true;
        std::lock_guard lock(context.mutex);
        context.waiting.emplace(m_id, WaitingConnection {std::move(strand), SteadyClock::now(), connection, slot.client(), false});
        if (awaiting == Awaiting::FirstRequest)
            context.clients[slot.client()].before_first_request.insert(m_id);
    }

    ~WaitingForClient()
    {
        m_connection->waiting = false;
        std::lock_guard lock(m_context.mutex);
        auto waiting = m_context.waiting.find(m_id);
        if (waiting == m_context.waiting.end())
            return;
        auto mine = m_context.clients.find(waiting->second.client);
        if (mine != m_context.clients.end()) {
            mine->second.before_first_request.erase(m_id);
            if (waiting->second.closing)
                --mine->second.closing;
        }
        m_context.waiting.erase(waiting);
    }

    WaitingForClient(const WaitingForClient&) = delete;
    WaitingForClient& operator=(const WaitingForClient&) = delete;

private:
    Context& m_context;
    std::shared_ptr<IdleConnection> m_connection;
    std::uint64_t m_id;
};

// Under the lock: asks the waiting connection to close, through its own strand.
void ask_to_close(Context& context, std::uint64_t id, WaitingConnection& waiting)
{
    if (waiting.closing)
        return;
    waiting.closing = true;
    auto& client = context.clients[waiting.client];
    ++client.closing;
    client.before_first_request.erase(id);
    asio::post(waiting.strand, [connection = waiting.connection] {
        // Still waiting: a request that arrived meanwhile goes ahead.
        if (auto alive = connection.lock(); alive && alive->waiting)
            alive->close();
    });
}

// Under the lock: closes the connections that have waited longer than busy_idle_timeout.
// Answers how many are on their way out.
std::size_t close_waiting_connections(Context& context)
{
    auto cutoff = SteadyClock::now() - context.limits.busy_idle_timeout;
    std::size_t closing = 0;
    for (auto& [id, waiting] : context.waiting) {
        if (!waiting.closing && waiting.since <= cutoff)
            ask_to_close(context, id, waiting);
        if (waiting.closing)
            ++closing;
    }
    return closing;
}

// Under the lock: makes room for a connection from `client` at the cost of the address holding
// the most connections, when that is more than the newcomer's will: its newest connection that
// has not sent its first request is closed. The newest, because a flood of connections opened
// again as soon as they close leaves nothing older of its own; an address that reopens faster
// only closes its own connections sooner. Answers whether it asked one to close.
bool make_room_from_busiest(Context& context, const std::string& client)
{
    auto held = [](const ClientConnections& connections) { return connections.open - connections.closing; };
    auto newcomer = context.clients.find(client);
    std::size_t most = (newcomer == context.clients.end() ? 0 : held(newcomer->second)) + 1;
    ClientConnections* busiest = nullptr;
    for (auto& [name, connections] : context.clients) {
        if (!connections.before_first_request.empty() && held(connections) > most) {
            most = held(connections);
            busiest = &connections;
        }
    }
    if (!busiest)
        return false;
    auto id = *busiest->before_first_request.rbegin();
    ask_to_close(context, id, context.waiting.at(id));
    return true;
}

// Under the lock: takes one of the address's accepts while the listener is busy, if it has one.
bool take_busy_accept(ClientConnections& connections, const ServerLimits& limits, SteadyClock::time_point now)
{
    // Signed throughout: a duration divided by a size_t turns unsigned, and a bucket behind the
    // clock would then read as far ahead of it.
    auto interval = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::seconds(1))
        / static_cast<SteadyClock::rep>(std::max<std::size_t>(limits.busy_accepts_per_client_per_second, 1));
    auto burst = static_cast<SteadyClock::rep>(std::max<std::size_t>(limits.max_connections_per_client, 1));
    connections.accepts_full_at = std::max(connections.accepts_full_at, now);
    if (connections.accepts_full_at - now > interval * (burst - 1))
        return false;
    connections.accepts_full_at += interval;
    return true;
}

// Under the lock: forgets addresses with nothing open, nothing waiting and a full bucket.
void forget_quiet_clients(Context& context, SteadyClock::time_point now)
{
    std::erase_if(context.clients, [now](const auto& entry) {
        const auto& connections = entry.second;
        return connections.open == 0 && connections.before_first_request.empty() && connections.accepts_full_at <= now;
    });
}

struct Admission {
    std::unique_ptr<ConnectionSlot> slot;  // none when refused or, for now, full
    std::size_t closing = 0;  // connections on their way out, making room; 0 when refused
};

// Decides on a new connection from `client`: a slot, or none when the address holds its maximum
// or has opened too many connections of late, or the listener is full.
Admission admit(const std::shared_ptr<Context>& context, const std::string& client)
{
    const auto& limits = context->limits;
    auto now = SteadyClock::now();
    std::lock_guard lock(context->mutex);
    if (++context->admissions_since_sweep >= 1024) {
        context->admissions_since_sweep = 0;
        forget_quiet_clients(*context, now);
    }
    Admission admission;
    auto& mine = context->clients[client];
    bool busy = context->connections >= limits.busy_connections;
    if (busy && !take_busy_accept(mine, limits, now))
        return admission;
    if (mine.open >= limits.max_connections_per_client)
        return admission;
    if (busy) {
        admission.closing = close_waiting_connections(*context);
        if (make_room_from_busiest(*context, client))
            ++admission.closing;
    }
    if (context->connections < limits.max_connections)
        admission.slot = std::make_unique<ConnectionSlot>(context, client);
    return admission;
}

// A slot for an admitted connection that found the listener full, once room has been made.
std::unique_ptr<ConnectionSlot> take_room(const std::shared_ptr<Context>& context, const std::string& client)
{
    std::lock_guard lock(context->mutex);
    if (context->connections >= context->limits.max_connections
        || context->clients[client].open >= context->limits.max_connections_per_client)
        return nullptr;
    return std::make_unique<ConnectionSlot>(context, client);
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
// on the caller's executor. A password-hashing request that finds the lane's queue full waits up
// to max_hashing_wait for room, then is answered the route's busy response.
// Only pointers to the caller's frame cross into the initiation: GCC 12 relocates class-type
// arguments of an awaited initiation bitwise, which corrupts strings held in them.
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
            // BoundedWorkers keeps copyable jobs; the handler is move-only. One of the job and the
            // refusal runs, never both.
            auto shared = std::make_shared<std::decay_t<decltype(handler)>>(std::move(handler));
            auto refuse = [shared, router, request, response, executor] {
                *response = router->busy_response(*request);
                asio::post(executor, std::move(*shared));
            };
            bool queued = context->pools.password_hashing.try_post(
                request->client_network,
                [shared, router, request, response, executor] {
                    *response = router->dispatch(*request);
                    asio::post(executor, std::move(*shared));
                },
                context->limits.max_hashing_wait, refuse);
            if (!queued)
                refuse();
        },
        token, context, request, response);
}

// Reads from the stream into the reader until it has a step other than NeedMore. A connection
// that ends, fails or times out meanwhile is Ended.
template<typename Stream>
awaitable<RequestReader::Step> read_step(Stream& stream, RequestReader& reader)
{
    for (;;) {
        auto step = reader.parse();
        if (step != RequestReader::Step::NeedMore)
            co_return step;
        auto [error, bytes] = co_await stream.async_read_some(reader.receive_buffer(), kNoThrow);
        reader.received(bytes);
        if (error == asio::error::eof)
            reader.received_end();
        else if (error)
            co_return RequestReader::Step::Ended;
    }
}

// accepted_wait, when given, counts the connection as waiting until its first request's header
// is in. The request is read by a RequestReader in this frame, never by a Beast read operation:
// what the parser throws must reach the reader, not unwind through the I/O thread's run loop.
template<typename Stream>
awaitable<void> serve_requests(Stream& stream, std::shared_ptr<Context> context, const ConnectionSlot& slot,
                               std::shared_ptr<IdleConnection> idle, std::unique_ptr<WaitingForClient> accepted_wait)
{
    using Step = RequestReader::Step;
    auto strand = co_await asio::this_coro::executor;
    RequestReader reader(context->limits);
    for (auto awaiting = Awaiting::FirstRequest;; awaiting = Awaiting::NextRequest) {
        reader.start_request();
        beast::get_lowest_layer(stream).expires_after(context->limits.request_timeout);
        Step step;
        {
            // Nothing of the next request has arrived while the reader holds no bytes.
            std::unique_ptr<WaitingForClient> waiting = std::move(accepted_wait);
            if (!waiting && !reader.holds_bytes())
                waiting = std::make_unique<WaitingForClient>(*context, strand, idle, slot, awaiting);
            step = co_await read_step(stream, reader);
        }
        if (step == Step::HeaderRead) {
            // curl and others wait a second for this before sending a larger body.
            if (beast::iequals(reader.message()[http::field::expect], "100-continue")) {
                http::response<http::empty_body> go_on {http::status::continue_, reader.message().version()};
                auto [continue_error, continue_bytes] = co_await http::async_write(stream, go_on, kNoThrow);
                if (continue_error)
                    co_return;
            }
            reader.read_body();
            step = co_await read_step(stream, reader);
        }
        if (step == Step::Ended)
            co_return;
        if (step == Step::Refused) {
            auto reply = to_wire(Response::error(reader.refusal(), "malformed or oversized request"), 11, false);
            beast::get_lowest_layer(stream).expires_after(context->limits.write_timeout);
            co_await asio::async_write(stream, asio::buffer(reply), kNoThrow);
            co_return;
        }
        const auto& message = reader.message();
        bool keep_alive = message.keep_alive();
        unsigned version = message.version();
        Request request = request_from_message(message, slot.client());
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
        co_await serve_requests(stream, context, *slot, idle, nullptr);
        beast::get_lowest_layer(stream).expires_after(context->limits.tls_handshake_timeout);
        co_await stream.async_shutdown(kNoThrow);
    } else {
        beast::tcp_stream stream(std::move(socket));
        idle->close = [&stream] { stream.close(); };
        co_await serve_requests(stream, context, *slot, idle, std::move(accepted_wait));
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
            {
                std::lock_guard lock(context->mutex);
                close_waiting_connections(*context);
            }
            pause.expires_after(std::chrono::milliseconds(50));
            co_await pause.async_wait(kNoThrow);
            continue;
        }
        beast::error_code peer_error;
        auto peer = socket.remote_endpoint(peer_error);
        if (peer_error)
            continue;
        auto client = client_network(peer.address());
        auto [slot, closing] = admit(context, client);
        // Full, with connections on their way out: wait a little for their room rather than turn
        // away the client that made them go. Accepting pauses meanwhile; the listener is full.
        // (Whether it is still full is for take_room to say: room that appears between a try and
        // a check of its own would end the wait with the room unused.)
        for (int tries = 0; !slot && closing > 0 && tries < 100; ++tries) {
            pause.expires_after(std::chrono::milliseconds(10));
            co_await pause.async_wait(kNoThrow);
            slot = take_room(context, client);
        }
        if (!slot)
            continue;  // the socket closes as it goes out of scope
        // Waiting from this moment, not from when its session first runs on its own thread: a
        // listener that fills up meanwhile closes it as well. The close goes through the session's
        // strand, behind the session's start, so it finds the stream in place.
        auto executor = socket.get_executor();
        auto idle = std::make_shared<IdleConnection>();
        auto accepted_wait = std::make_unique<WaitingForClient>(*context, executor, idle, *slot, Awaiting::FirstRequest);
        // Whatever a session throws ends that session alone: its socket closes with its frame,
        // and the exception goes no further.
        asio::co_spawn(executor,
                       serve_connection(std::move(socket), context, std::move(slot), std::move(idle), std::move(accepted_wait)),
                       [](std::exception_ptr) {});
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
