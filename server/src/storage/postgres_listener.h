#pragma once

// Keeps what an instance holds in memory in step with other instances on one PostgreSQL
// database: a connection of its own LISTENs on a channel, and every notification on it (sent at
// the commit of whatever changed) calls back. Notifications are not stored: while the connection
// is down, whatever was sent meanwhile is lost, so the callback also runs once the connection is
// back, and every fallback_interval while it stays down, for the caller to re-read what it keeps.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace velmora::server {

class PostgresListener {
public:
    // Starts listening on a thread of its own; on_change runs on that thread.
    PostgresListener(std::string url, std::string channel, std::function<void()> on_change,
                     std::chrono::milliseconds fallback_interval = std::chrono::seconds(5));
    ~PostgresListener();

    PostgresListener(const PostgresListener&) = delete;
    PostgresListener& operator=(const PostgresListener&) = delete;

    // Ends the thread; idempotent.
    void stop();

private:
    void run();
    // Waits for the stop pipe or the time, whichever comes first; false once stopping.
    bool pause(std::chrono::milliseconds time);

    std::string m_url;
    std::string m_channel;
    std::function<void()> m_on_change;
    std::chrono::milliseconds m_fallback_interval;
    int m_stop_pipe[2] = {-1, -1};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}
