#pragma once

#include "storage/postgres_connection.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::server {

// A fixed number of connections shared by the request threads. A caller borrows one for a
// statement or a transaction and waits while all are out: the database, not the pool, sets how
// much work runs at once, and one size serves every instance pointed at it.
class PostgresPool {
public:
    static Result<std::unique_ptr<PostgresPool>> open(const std::string& url, unsigned size);

    // A borrowed connection, given back when it goes out of scope.
    class Lease {
    public:
        Lease(PostgresPool& pool, std::unique_ptr<PostgresConnection> connection)
            : m_pool(&pool),
              m_connection(std::move(connection))
        {
        }
        ~Lease();
        Lease(Lease&& other) noexcept = default;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;

        PostgresConnection* operator->() { return m_connection.get(); }
        PostgresConnection& operator*() { return *m_connection; }

    private:
        PostgresPool* m_pool;
        std::unique_ptr<PostgresConnection> m_connection;
    };

    // Waits until a connection is free.
    Lease borrow();

private:
    PostgresPool() = default;
    void give_back(std::unique_ptr<PostgresConnection> connection);

    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<PostgresConnection>> m_idle;
};

}
