/*
 * A background thread loops between two states: connected, where it sleeps until the database or
 * the stop pipe has something to read, and disconnected, where it retries and re-reads on a timer.
 * Both states end in the same callback, which carries no detail of what changed, so the receiver
 * has to re-read everything it keeps. The stop flag and the pipe work as a pair: the flag is what
 * the loops test, and the pipe wakes a thread blocked in poll so that it gets to test it.
 */
#include "storage/postgres_listener.h"

#include <libpq-fe.h>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmora::server {

namespace {

// Owns one libpq connection.
struct Connection {
    PGconn* handle = nullptr;
    ~Connection()
    {
        if (handle)
            PQfinish(handle);
    }
};

// Connects and LISTENs; null when either fails.
PGconn* listen_on(const std::string& url, const std::string& channel)
{
    PGconn* connection = PQconnectdb(url.c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        PQfinish(connection);
        return nullptr;
    }
    // LISTEN takes a channel name as an identifier, not as a bound parameter, so the name is
    // quoted into the statement; quoting also keeps its letter case.
    char* quoted = PQescapeIdentifier(connection, channel.c_str(), channel.size());
    bool listening = false;
    if (quoted) {
        PGresult* result = PQexec(connection, ("LISTEN " + std::string(quoted)).c_str());
        listening = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
        PQfreemem(quoted);
    }
    if (!listening) {
        PQfinish(connection);
        return nullptr;
    }
    return connection;
}

}

PostgresListener::PostgresListener(std::string url, std::string channel, std::function<void()> on_change,
                                   std::chrono::milliseconds fallback_interval)
    : m_url(std::move(url)),
      m_channel(std::move(channel)),
      m_on_change(std::move(on_change)),
      m_fallback_interval(fallback_interval)
{
    if (::pipe2(m_stop_pipe, O_CLOEXEC) != 0)
        m_stop_pipe[0] = m_stop_pipe[1] = -1;
    // Started last, since run() uses the pipe and the other members at once.
    m_thread = std::thread([this] { run(); });
}

PostgresListener::~PostgresListener()
{
    stop();
    for (int fd : m_stop_pipe)
        if (fd >= 0)
            ::close(fd);
}

void PostgresListener::stop()
{
    // The exchange lets only the first call write. The byte is never read, so the pipe stays
    // readable and every later poll on it returns immediately.
    if (!m_stopping.exchange(true) && m_stop_pipe[1] >= 0) {
        char byte = 0;
        (void)!::write(m_stop_pipe[1], &byte, 1);
    }
    // Waits for a callback in progress to finish, so on_change must not call stop() itself: the
    // thread would be joining itself.
    if (m_thread.joinable())
        m_thread.join();
}

bool PostgresListener::pause(std::chrono::milliseconds time)
{
    pollfd stop{m_stop_pipe[0], POLLIN, 0};
    ::poll(&stop, 1, static_cast<int>(time.count()));
    return !m_stopping;
}

void PostgresListener::run()
{
    // Whether the channel is lost: then everything is re-read once it is back.
    bool down = false;
    auto last_reread = std::chrono::steady_clock::now();
    auto reread = [&] {
        m_on_change();
        last_reread = std::chrono::steady_clock::now();
    };
    while (!m_stopping) {
        Connection connection{listen_on(m_url, m_channel)};
        if (!connection.handle) {
            if (!down)
                std::fprintf(stderr,
                             "velmora-server: cannot listen for changes on the database; re-reading them every %lld ms "
                             "until it can\n",
                             static_cast<long long>(m_fallback_interval.count()));
            down = true;
            // Changes announced meanwhile reach nobody: re-read now and then until the channel is back.
            if (std::chrono::steady_clock::now() - last_reread >= m_fallback_interval)
                reread();
            // Reconnecting is tried at least about once a second even when re-reads are rarer:
            // with an interval of 5000 ms the pause is 1000 ms.
            pause(std::min<std::chrono::milliseconds>(m_fallback_interval, std::chrono::seconds(1)));
            continue;
        }
        if (down) {
            std::fprintf(stderr, "velmora-server: listening for changes on the database again\n");
            // Runs after LISTEN has succeeded, so a change committed during the re-read still
            // arrives as a notification.
            reread();  // whatever changed while nobody listened
            down = false;
        }
        while (!m_stopping) {
            pollfd events[2] = {{PQsocket(connection.handle), POLLIN, 0}, {m_stop_pipe[0], POLLIN, 0}};
            ::poll(events, 2, -1);
            if (m_stopping)
                return;
            if (!PQconsumeInput(connection.handle) || PQstatus(connection.handle) != CONNECTION_OK) {
                std::fprintf(stderr, "velmora-server: the connection listening for changes on the database broke\n");
                reread();
                down = true;
                break;
            }
            bool changed = false;
            // Drains the queue first, so a burst of notifications costs one re-read.
            while (PGnotify* notification = PQnotifies(connection.handle)) {
                changed = true;
                PQfreemem(notification);
            }
            if (changed)
                reread();
        }
    }
}

}
