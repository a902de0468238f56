#pragma once

#include <chrono>
#include <cstddef>

namespace velmora::server {

// Bounds that keep one client from holding more than its share of the service. "A client" is
// one address: an IPv4 address, or the /64 network of an IPv6 one (see client_network), since
// one IPv6 host commonly has a whole /64 to pick from.
struct ServerLimits {
    std::size_t max_header_bytes = 8 * 1024;  // from the request line to the blank line after the fields
    std::size_t max_body_bytes = 64 * 1024;
    std::chrono::seconds request_timeout{20};  // whole request, headers and body; also the keep-alive idle time
    std::chrono::seconds write_timeout{20};
    std::chrono::seconds tls_handshake_timeout{10};
    std::size_t max_connections = 1024;
    // Well below max_connections, so that one address (a school behind one router, or someone
    // holding sockets open) leaves room for everybody else.
    std::size_t max_connections_per_client = 64;
    // From this many open connections on, the listener closes connections that have waited
    // longer than busy_idle_timeout for a request (or a TLS handshake), idle keep-alive
    // connections above all, so that new clients find room.
    std::size_t busy_connections = 768;
    std::chrono::milliseconds busy_idle_timeout{1000};
    // From busy_connections on as well, each new connection makes room at the cost of an address
    // holding more connections than the newcomer's: the newest connection of the busiest such
    // address that has not yet sent its first request is closed. And an address may open no more
    // than this many connections a second (after a burst of max_connections_per_client): one
    // that reopens whatever is closed, as fast as it can, gains nothing by it.
    std::size_t busy_accepts_per_client_per_second = 32;
    // Requests that hash passwords (registration, login) run on their own few threads, the
    // addresses taking turns. Beyond this many queued for them, or this many queued or running
    // for one address, such a request waits up to max_hashing_wait for room in the queue, then is
    // answered 503 with Retry-After: a class registering together behind one router gets in,
    // while the queue stays bounded.
    std::size_t max_waiting_hashing_requests = 64;
    std::size_t max_hashing_requests_per_client = 16;
    std::chrono::milliseconds max_hashing_wait{5000};
};

}
