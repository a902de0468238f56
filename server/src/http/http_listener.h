#pragma once

#include "core/result.h"
#include "http/bounded_workers.h"
#include "http/router.h"
#include "http/server_limits.h"
#include "http/trusted_proxies.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace velmora::server {

// The threads handlers run on, one pool per Lane.
struct WorkerPools {
    boost::asio::thread_pool& quick;
    BoundedWorkers& password_hashing;
};

// One listening socket with its HTTP sessions. Sessions run on the I/O contexts; handlers run on
// the worker pools, because they block (SQLite, password hashing) and must not stall the
// timeouts of other connections; only Inline routes, which never block, run on the I/O threads.
class HttpListener {
public:
    // Accepts on the first of io_contexts and hands the connections to all of them in turn, each
    // meant to be run by one thread of its own. tls is null for plain HTTP. The contexts, the
    // router, the pools and tls must outlive the listener. Requests from trusted_proxies are
    // counted as the client those proxies forward for; connections, as the sockets they are.
    static Result<std::unique_ptr<HttpListener>> bind(std::span<boost::asio::io_context> io_contexts,
                                                      const std::string& host, std::uint16_t port, const Router& router,
                                                      WorkerPools pools, boost::asio::ssl::context* tls,
                                                      const ServerLimits& limits,
                                                      const TrustedProxies& trusted_proxies = {});

    boost::asio::ip::tcp::endpoint local_endpoint() const;
    bool uses_tls() const;

    // Starts accepting; call from any thread before the I/O context runs or while it runs.
    void start();

    struct Context;

private:
    HttpListener(boost::asio::io_context& io, std::shared_ptr<Context> context);

    boost::asio::io_context& m_io;
    std::shared_ptr<Context> m_context;
};

}
