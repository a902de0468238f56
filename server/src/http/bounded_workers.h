#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velmora::server {

// A few threads for slow work, with a bounded queue in front of them: work beyond the bound is
// refused at once instead of waiting without end, and no client may take more than its share of
// the queue. Safe to call from any thread.
class BoundedWorkers {
public:
    BoundedWorkers(unsigned threads, std::size_t max_waiting, std::size_t max_per_client);
    ~BoundedWorkers();

    BoundedWorkers(const BoundedWorkers&) = delete;
    BoundedWorkers& operator=(const BoundedWorkers&) = delete;

    // Queues the job for one of the threads and answers true; answers false and drops the job when
    // max_waiting jobs already wait, or when the client has max_per_client jobs waiting or running.
    bool try_post(const std::string& client, std::function<void()> job);

    // Jobs waiting for a thread, and jobs of the client waiting or running.
    std::size_t waiting() const;
    std::size_t of_client(const std::string& client) const;

    // Stops the threads after the jobs they are running; jobs still waiting are dropped. Idempotent;
    // not from one of the threads.
    void stop();

private:
    struct Job {
        std::string client;
        std::function<void()> run;
    };
    void run_jobs();

    std::size_t m_max_waiting;
    std::size_t m_max_per_client;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_waiting;
    std::unordered_map<std::string, std::size_t> m_per_client;  // waiting or running
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}
