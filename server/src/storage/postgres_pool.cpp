#include "storage/postgres_pool.h"

#include <base/try.h>

namespace velmora::server {

Result<std::unique_ptr<PostgresPool>> PostgresPool::open(const std::string& url, unsigned size)
{
    std::unique_ptr<PostgresPool> pool(new PostgresPool());
    // All at start-up: a wrong URL or a server short of connection slots shows at once, not
    // under the first busy hour.
    for (unsigned i = 0; i < std::max(1u, size); ++i) {
        pool->m_idle.push_back(TRY(PostgresConnection::open(url)));
    }
    return pool;
}

PostgresPool::Lease::~Lease()
{
    if (m_connection)
        m_pool->give_back(std::move(m_connection));
}

PostgresPool::Lease PostgresPool::borrow()
{
    std::unique_lock lock(m_mutex);
    m_returned.wait(lock, [this] { return !m_idle.empty(); });
    auto connection = std::move(m_idle.back());
    m_idle.pop_back();
    return Lease(*this, std::move(connection));
}

void PostgresPool::give_back(std::unique_ptr<PostgresConnection> connection)
{
    // Outside the lock: a reconnect may take a while. A connection that cannot be readied goes
    // back anyway, and its next statement reports the failure (and the next give-back retries).
    connection->make_ready();
    {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(connection));
    }
    m_returned.notify_one();
}

}
