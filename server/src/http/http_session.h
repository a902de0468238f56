#pragma once

// The session loop: one connection from its TLS handshake to its last answer, reading each
// request, running its handler on its lane's pool and writing the answer. It is separate from the
// listener, which only accepts and admits, and from the connection accounting it reports to,
// because it is the per-connection coroutine: everything here runs on the connection's own strand
// and touches shared state only through ListenerState and the accounting's tokens.

#include "http/connection_accounting.h"
#include "http/http_listener.h"
#include "http/router.h"
#include "http/server_limits.h"
#include "http/trusted_proxies.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <memory>

namespace velmora::server {

// What the sessions of one listener share with it. The listener and every session hold it through
// a shared_ptr, so it stays until the last of them has gone; the router, the pools and tls are
// the listener's caller's and outlive it.
struct ListenerState {
    ListenerState(const Router& router, WorkerPools pools, boost::asio::ssl::context* tls, const ServerLimits& limits,
                  TrustedProxies trusted_proxies)
        : router(router),
          pools(pools),
          tls(tls),
          limits(limits),
          trusted_proxies(std::move(trusted_proxies)),
          accounts(this->limits)
    {
    }

    const Router& router;
    WorkerPools pools;
    boost::asio::ssl::context* tls;
    ServerLimits limits;
    // Whose Forwarded and X-Forwarded-For fields name the client (see TrustedProxies::client_of).
    TrustedProxies trusted_proxies;
    ConnectionAccounts accounts;
};

// Serves one admitted connection until it ends; the slot goes with it. The connection counts as
// waiting from its accept (accepted_wait) until its first request, or its TLS handshake, has begun.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<ListenerState> context,
                                              std::unique_ptr<ConnectionSlot> slot,
                                              std::shared_ptr<IdleConnection> idle,
                                              std::unique_ptr<WaitingForClient> accepted_wait);

}
