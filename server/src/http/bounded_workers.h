#pragma once

#include <chrono>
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

// A few threads for slow work, with a bounded queue in front of them. The clients take turns:
// each free thread takes the oldest job of the next client in turn, so one client with many
// jobs (a class behind one address) delays another client's job by at most one job of its own
// per thread, however many it has queued. Work beyond the bounds is refused at once, and a job
// may say how long it is willing to wait for a thread. Safe to call from any thread.
class BoundedWorkers {
public:
    using Clock = std::chrono::steady_clock;

    BoundedWorkers(unsigned threads, std::size_t max_waiting, std::size_t max_per_client);
    ~BoundedWorkers();

    BoundedWorkers(const BoundedWorkers&) = delete;
    BoundedWorkers& operator=(const BoundedWorkers&) = delete;

    // Queues the job for one of the threads and answers true; answers false and drops the job when
    // max_waiting jobs already wait, or when the client has max_per_client jobs waiting or running.
    bool try_post(const std::string& client, std::function<void()> job);
    // As above; a job that no thread has started within `patience` is dropped from the queue and
    // `refused` runs instead, on the lane's own timer thread. Exactly one of the two runs, unless
    // the lane stops first.
    bool try_post(const std::string& client, std::function<void()> job, Clock::duration patience,
                  std::function<void()> refused);

    // Jobs waiting for a thread, and jobs of the client waiting or running.
    std::size_t waiting() const;
    std::size_t of_client(const std::string& client) const;

    // Stops the threads after the jobs they are running; jobs still waiting are dropped, neither
    // run nor refused. Idempotent; not from one of the threads.
    void stop();

private:
    struct Job {
        std::string client;
        std::function<void()> run;
        std::function<void()> refused;
        Clock::time_point deadline = Clock::time_point::max();
    };
    struct ClientJobs {
        std::deque<Job> waiting;
        std::size_t held = 0;  // waiting or running
        bool has_turn = false;  // named in m_turns
    };

    bool post(Job job);
    bool take_next(Job& job);
    void finished(const std::string& client);
    void run_jobs();
    void refuse_late_jobs();

    std::size_t m_max_waiting;
    std::size_t m_max_per_client;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_wake_timer;
    std::unordered_map<std::string, ClientJobs> m_clients;
    std::deque<std::string> m_turns;  // clients with jobs waiting, in the order of their next turn
    std::size_t m_waiting = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
    std::thread m_timer;
};

}
