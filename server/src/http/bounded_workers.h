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
// each free thread takes the oldest queued job of the next client in turn, so one client with
// many jobs (a class behind one address) delays another client's job by at most one job of its
// own per thread. No client may hold more than its share of the queue. A job that finds no room
// may wait outside the queue for a while, and is refused if it finds none in that time. Safe to
// call from any thread.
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
    // As above, but a job that finds no room waits for it, up to `patience`, before the queue:
    // its client's oldest such job goes in first when room is made. If none is made in time,
    // `refused` runs instead, on the lane's own timer thread. Exactly one of the two runs, unless
    // the lane stops first. Answers false (and runs neither) only when the lane is stopping or
    // patience is not positive and there is no room.
    bool try_post(const std::string& client, std::function<void()> job, Clock::duration patience,
                  std::function<void()> refused);

    // Jobs waiting for a thread, queued or before the queue; and jobs of the client waiting or
    // running.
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
        std::deque<Job> queued;
        std::deque<Job> before_queue;  // no room for them yet, oldest first
        std::size_t held = 0;          // queued or running
        bool has_turn = false;         // named in m_turns
    };

    bool has_room(const ClientJobs& jobs) const;
    void enqueue(ClientJobs& jobs, Job job);
    void admit_waiting_jobs();
    bool take_next(Job& job);
    void forget_if_idle(const std::string& client);
    void run_jobs();
    void refuse_late_jobs();

    std::size_t m_max_waiting;
    std::size_t m_max_per_client;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_wake_timer;
    std::unordered_map<std::string, ClientJobs> m_clients;
    std::deque<std::string> m_turns;  // clients with queued jobs, in the order of their next turn
    std::size_t m_queued = 0;
    std::size_t m_before_queue = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
    std::thread m_timer;
};

}
