// The listener itself: binding, and the accept loop that admits each connection through the
// connection accounting and spawns its session. What a session does is in http_session.cpp, who
// may connect in connection_accounting.cpp, and the bytes of an answer in response_wire.cpp.

#include "http/http_listener.h"

#include "http/connection_accounting.h"
#include "http/coroutines.h"
#include "http/http_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include <chrono>
#include <exception>

namespace velmora::server {

// The listener's part of what it shares with its sessions: the socket it accepts on and the
// contexts it hands connections to.
struct HttpListener::Context : ListenerState {
    Context(std::span<asio::io_context> io_contexts, const Router& router, WorkerPools pools, asio::ssl::context* tls,
            const ServerLimits& limits, const TrustedProxies& trusted_proxies)
        : ListenerState(router, pools, tls, limits, trusted_proxies),
          acceptor(io_contexts.front()),
          io_contexts(io_contexts)
    {
    }

    tcp::acceptor acceptor;
    std::span<asio::io_context> io_contexts;
    std::size_t next_io_context = 0;  // touched by the accepting coroutine only
};

namespace {

using Context = HttpListener::Context;

awaitable<void> accept_connections(asio::io_context& io, std::shared_ptr<Context> context)
{
    asio::steady_timer pause(io);
    // The slots keep the whole context alive through the accounts they point into.
    std::shared_ptr<ConnectionAccounts> accounts(context, &context->accounts);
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
            close_long_waiting_connections(context->accounts);
            pause.expires_after(std::chrono::milliseconds(50));
            co_await pause.async_wait(kNoThrow);
            continue;
        }
        beast::error_code peer_error;
        auto peer = socket.remote_endpoint(peer_error);
        if (peer_error)
            continue;
        auto client = client_network(peer.address());
        auto [slot, closing] = admit(accounts, client);
        // Full, with connections on their way out: wait a little for their room rather than turn
        // away the client that made them go. Accepting pauses meanwhile; the listener is full.
        // (Whether it is still full is for take_room to say: room that appears between a try and
        // a check of its own would end the wait with the room unused.)
        for (int tries = 0; !slot && closing > 0 && tries < 100; ++tries) {
            pause.expires_after(std::chrono::milliseconds(10));
            co_await pause.async_wait(kNoThrow);
            slot = take_room(accounts, client);
        }
        if (!slot)
            continue;  // the socket closes as it goes out of scope
        // Waiting from this moment, not from when its session first runs on its own thread: a
        // listener that fills up meanwhile closes it as well. The close goes through the session's
        // strand, behind the session's start, so it finds the stream in place.
        auto executor = socket.get_executor();
        auto idle = std::make_shared<IdleConnection>();
        auto accepted_wait
            = std::make_unique<WaitingForClient>(context->accounts, executor, idle, *slot, Awaiting::FirstRequest);
        // Whatever a session throws ends that session alone: its socket closes with its frame,
        // and the exception goes no further.
        asio::co_spawn(
            executor,
            serve_connection(std::move(socket), context, std::move(slot), std::move(idle), std::move(accepted_wait)),
            [](const std::exception_ptr&) {});
    }
}

}

HttpListener::HttpListener(asio::io_context& io, std::shared_ptr<Context> context)
    : m_io(io),
      m_context(std::move(context))
{
}

Result<std::unique_ptr<HttpListener>> HttpListener::bind(std::span<asio::io_context> io_contexts,
                                                         const std::string& host, std::uint16_t port,
                                                         const Router& router, WorkerPools pools,
                                                         asio::ssl::context* tls, const ServerLimits& limits,
                                                         const TrustedProxies& trusted_proxies)
{
    auto& io = io_contexts.front();
    beast::error_code error;
    tcp::resolver resolver(io);
    auto endpoints
        = resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (error || endpoints.empty())
        return Error::invalid("cannot resolve listen address " + host + ": " + error.message());
    auto endpoint = endpoints.begin()->endpoint();

    auto context = std::make_shared<Context>(io_contexts, router, pools, tls, limits, trusted_proxies);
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

bool HttpListener::uses_tls() const { return m_context->tls != nullptr; }

void HttpListener::start() { asio::co_spawn(m_io, accept_connections(m_io, m_context), asio::detached); }

}
