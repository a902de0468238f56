#pragma once

// Connection accounting: how many connections the listener holds, per client address and in
// all, which of them wait for a client that has not spoken yet, and who gives up a connection when
// the listener is busy or full. It is separate from the session loop because it is the one part
// shared by every session of a listener (under one lock) and the one part whose rules (the
// limits of ServerLimits) decide who is served at all; the sessions only hold its tokens
// (ConnectionSlot, WaitingForClient) and the accept loop only asks admit() and take_room().

#include "http/server_limits.h"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

namespace velmora::server {

using SteadyClock = std::chrono::steady_clock;

// Shared between a session, which owns it, and the listener, which may ask the session to close
// while it waits for a request. Touched on the session's strand only, once the session is spawned.
struct IdleConnection {
    bool waiting = false;
    std::function<void()> close;
};

struct WaitingConnection {
    boost::asio::any_io_executor strand;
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
    SteadyClock::time_point accepts_full_at{};
};

// The counts of one listener. Touched only through the functions and classes below.
struct ConnectionAccounts {
    explicit ConnectionAccounts(const ServerLimits& limits) : limits(limits) { }

    const ServerLimits& limits;

    // Guards everything below.
    std::mutex mutex;
    std::size_t connections = 0;
    std::unordered_map<std::string, ClientConnections> clients;
    std::map<std::uint64_t, WaitingConnection> waiting;  // by connection, oldest first
    std::uint64_t last_connection_id = 0;
    std::size_t admissions_since_sweep = 0;
};

// One connection's place in the listener's counts, given back when the session ends.
class ConnectionSlot {
public:
    // Under the accounts' lock, once the connection is admitted.
    ConnectionSlot(std::shared_ptr<ConnectionAccounts> accounts, std::string client);
    ~ConnectionSlot();

    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

    const std::string& client() const { return m_client; }
    std::uint64_t id() const { return m_id; }

private:
    std::shared_ptr<ConnectionAccounts> m_accounts;
    std::string m_client;
    std::uint64_t m_id;
};

enum class Awaiting { FirstRequest, NextRequest };

// While alive, the connection counts as waiting: for a TLS handshake, or for a request whose
// header has not all arrived yet. A listener short of room may close it then.
class WaitingForClient {
public:
    WaitingForClient(ConnectionAccounts& accounts, boost::asio::any_io_executor strand,
                     const std::shared_ptr<IdleConnection>& connection, const ConnectionSlot& slot, Awaiting awaiting);
    ~WaitingForClient();

    WaitingForClient(const WaitingForClient&) = delete;
    WaitingForClient& operator=(const WaitingForClient&) = delete;

private:
    ConnectionAccounts& m_accounts;
    std::shared_ptr<IdleConnection> m_connection;
    std::uint64_t m_id;
};

struct Admission {
    std::unique_ptr<ConnectionSlot> slot;  // none when refused or, for now, full
    std::size_t closing = 0;               // connections on their way out, making room; 0 when refused
};

// Decides on a new connection from `client`: a slot, or none when the address holds its maximum
// or has opened too many connections of late, or the listener is full.
Admission admit(const std::shared_ptr<ConnectionAccounts>& accounts, const std::string& client);

// A slot for an admitted connection that found the listener full, once room has been made.
std::unique_ptr<ConnectionSlot> take_room(const std::shared_ptr<ConnectionAccounts>& accounts,
                                          const std::string& client);

// Closes the connections that have waited longer than busy_idle_timeout, as when the listener
// cannot accept for want of file descriptors.
void close_long_waiting_connections(ConnectionAccounts& accounts);

}
