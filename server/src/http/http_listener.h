#pragma once

#include "core/result.h"
#include "http/router.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace velmora::server {

// Bounds that keep one client from holding more than its share of the service.
struct ServerLimits {
    std::size_t max_header_bytes = 8 * 1024;  // from the request line to the blank line after the fields
    std::size_t max_body_bytes = 64 * 1024;
    std::chrono::seconds request_timeout {20};  // whole request, headers and body; also the keep-alive idle time
    std::chrono::seconds write_timeout {20};
    std::chrono::seconds tls_handshake_timeout {10};
    std::size_t max_connections = 1024;
};

// One listening socket with its HTTP sessions. Sessions run on the I/O context; handlers run on
// the worker pool, because they block (SQLite, password hashing) and must not stall the
// timeouts of other connections.
class HttpListener {
public:
    // tls is null for plain HTTP. The router, the worker pool and tls must outlive the listener.
    static Result<std::unique_ptr<HttpListener>> bind(boost::asio::io_context& io, const std::string& host,
                                                      std::uint16_t port, const Router& router,
                                                      boost::asio::thread_pool& workers,
                                                      boost::asio::ssl::context* tls, const ServerLimits& limits);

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
