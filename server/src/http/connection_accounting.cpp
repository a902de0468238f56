#include "http/connection_accounting.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>

namespace velmora::server {

namespace asio = boost::asio;

ConnectionSlot::ConnectionSlot(std::shared_ptr<ConnectionAccounts> accounts, std::string client)
    : m_accounts(std::move(accounts)),
      m_client(std::move(client)),
      m_id(++m_accounts->last_connection_id)
{
    ++m_accounts->clients[m_client].open;
    ++m_accounts->connections;
}

ConnectionSlot::~ConnectionSlot()
{
    std::lock_guard lock(m_accounts->mutex);
    --m_accounts->connections;
    auto mine = m_accounts->clients.find(m_client);
    if (mine != m_accounts->clients.end())
        --mine->second.open;
}

WaitingForClient::WaitingForClient(ConnectionAccounts& accounts, boost::asio::any_io_executor strand,
                                   const std::shared_ptr<IdleConnection>& connection, const ConnectionSlot& slot,
                                   Awaiting awaiting)
    : m_accounts(accounts),
      m_connection(connection),
      m_id(slot.id())
{
    connection->waiting = true;
    std::lock_guard lock(accounts.mutex);
    accounts.waiting.emplace(
        m_id, WaitingConnection{std::move(strand), SteadyClock::now(), connection, slot.client(), false});
    if (awaiting == Awaiting::FirstRequest)
        accounts.clients[slot.client()].before_first_request.insert(m_id);
}

WaitingForClient::~WaitingForClient()
{
    m_connection->waiting = false;
    std::lock_guard lock(m_accounts.mutex);
    auto waiting = m_accounts.waiting.find(m_id);
    if (waiting == m_accounts.waiting.end())
        return;
    auto mine = m_accounts.clients.find(waiting->second.client);
    if (mine != m_accounts.clients.end()) {
        mine->second.before_first_request.erase(m_id);
        if (waiting->second.closing)
            --mine->second.closing;
    }
    m_accounts.waiting.erase(waiting);
}

namespace {

// Under the lock: asks the waiting connection to close, through its own strand.
void ask_to_close(ConnectionAccounts& accounts, std::uint64_t id, WaitingConnection& waiting)
{
    if (waiting.closing)
        return;
    waiting.closing = true;
    auto& client = accounts.clients[waiting.client];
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
std::size_t close_waiting_connections(ConnectionAccounts& accounts)
{
    auto cutoff = SteadyClock::now() - accounts.limits.busy_idle_timeout;
    std::size_t closing = 0;
    for (auto& [id, waiting] : accounts.waiting) {
        if (!waiting.closing && waiting.since <= cutoff)
            ask_to_close(accounts, id, waiting);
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
bool make_room_from_busiest(ConnectionAccounts& accounts, const std::string& client)
{
    auto held = [](const ClientConnections& connections) { return connections.open - connections.closing; };
    auto newcomer = accounts.clients.find(client);
    std::size_t most = (newcomer == accounts.clients.end() ? 0 : held(newcomer->second)) + 1;
    ClientConnections* busiest = nullptr;
    for (auto& [name, connections] : accounts.clients) {
        if (!connections.before_first_request.empty() && held(connections) > most) {
            most = held(connections);
            busiest = &connections;
        }
    }
    if (!busiest)
        return false;
    auto id = *busiest->before_first_request.rbegin();
    ask_to_close(accounts, id, accounts.waiting.at(id));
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
void forget_quiet_clients(ConnectionAccounts& accounts, SteadyClock::time_point now)
{
    std::erase_if(accounts.clients, [now](const auto& entry) {
        const auto& connections = entry.second;
        return connections.open == 0 && connections.before_first_request.empty() && connections.accepts_full_at <= now;
    });
}

}

Admission admit(const std::shared_ptr<ConnectionAccounts>& accounts, const std::string& client)
{
    const auto& limits = accounts->limits;
    auto now = SteadyClock::now();
    std::lock_guard lock(accounts->mutex);
    if (++accounts->admissions_since_sweep >= 1024) {
        accounts->admissions_since_sweep = 0;
        forget_quiet_clients(*accounts, now);
    }
    Admission admission;
    auto& mine = accounts->clients[client];
    bool busy = accounts->connections >= limits.busy_connections;
    if (busy && !take_busy_accept(mine, limits, now))
        return admission;
    if (mine.open >= limits.max_connections_per_client)
        return admission;
    if (busy) {
        admission.closing = close_waiting_connections(*accounts);
        if (make_room_from_busiest(*accounts, client))
            ++admission.closing;
    }
    if (accounts->connections < limits.max_connections)
        admission.slot = std::make_unique<ConnectionSlot>(accounts, client);
    return admission;
}

std::unique_ptr<ConnectionSlot> take_room(const std::shared_ptr<ConnectionAccounts>& accounts,
                                          const std::string& client)
{
    std::lock_guard lock(accounts->mutex);
    if (accounts->connections >= accounts->limits.max_connections
        || accounts->clients[client].open >= accounts->limits.max_connections_per_client)
        return nullptr;
    return std::make_unique<ConnectionSlot>(accounts, client);
}

void close_long_waiting_connections(ConnectionAccounts& accounts)
{
    std::lock_guard lock(accounts.mutex);
    close_waiting_connections(accounts);
}

}
