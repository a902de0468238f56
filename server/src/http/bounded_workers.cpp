/*
 * Runs posted jobs on a fixed set of threads that the clients share by turns. A job goes from
 * try_post into its client's queued list or, when there is no room, into before_queue, from where
 * admit_waiting_jobs moves it on as workers take or finish jobs. Workers loop in run_jobs, while
 * one timer thread in refuse_late_jobs takes out jobs whose deadline has passed. They share the
 * client table, the turn list and two counters under m_mutex; jobs and refusals run outside it, so
 * either may post again.
 */
#include "http/bounded_workers.h"

#include <algorithm>

namespace velmora::server {

BoundedWorkers::BoundedWorkers(unsigned threads, std::size_t max_waiting, std::size_t max_per_client)
    : m_max_waiting(max_waiting),
      m_max_per_client(std::max<std::size_t>(max_per_client, 1))
{
    // The threads use the other members at once, which is why m_threads and m_timer are declared
    // last in the class.
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        m_threads.emplace_back([this] { run_jobs(); });
    m_timer = std::thread([this] { refuse_late_jobs(); });
}

BoundedWorkers::~BoundedWorkers() { stop(); }

bool BoundedWorkers::try_post(const std::string& client, std::function<void()> job)
{
    return try_post(client, std::move(job), Clock::duration::zero(), {});
}

bool BoundedWorkers::try_post(const std::string& client, std::function<void()> job, Clock::duration patience,
                              std::function<void()> refused)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return false;
    // Creates the entry for a new client; forget_if_idle below removes it again if the job is
    // turned away.
    auto& mine = m_clients[client];
    // Behind its own jobs that wait for room, never ahead of them.
    if (mine.before_queue.empty() && has_room(mine)) {
        enqueue(mine, {client, std::move(job), {}, Clock::time_point::max()});
        return true;
    }
    if (patience <= Clock::duration::zero() || !refused) {
        forget_if_idle(client);
        return false;
    }
    // The timer may be sleeping towards a later deadline, or with none at all, so it is woken to
    // look again.
    mine.before_queue.push_back({client, std::move(job), std::move(refused), Clock::now() + patience});
    ++m_before_queue;
    m_wake_timer.notify_one();
    return true;
}

std::size_t BoundedWorkers::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_queued + m_before_queue;
}

std::size_t BoundedWorkers::of_client(const std::string& client) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_clients.find(client);
    return found == m_clients.end() ? 0 : found->second.held + found->second.before_queue.size();
}

void BoundedWorkers::stop()
{
    std::vector<Job> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && m_threads.empty())
            return;
        m_stopping = true;
        for (auto& [client, jobs] : m_clients) {
            for (auto& job : jobs.queued)
                dropped.push_back(std::move(job));
            for (auto& job : jobs.before_queue)
                dropped.push_back(std::move(job));
        }
        m_clients.clear();
        m_turns.clear();
        m_queued = 0;
        m_before_queue = 0;
        m_wake.notify_all();
        m_wake_timer.notify_all();
    }
    // Joined without the lock, which the threads need in order to see m_stopping and return.
    for (auto& thread : m_threads)
        thread.join();
    m_threads.clear();
    if (m_timer.joinable())
        m_timer.join();
    // Dropped outside the lock: a job's captures may end a session whose teardown posts more work.
    dropped.clear();
}

// Under the lock, from here down.

bool BoundedWorkers::has_room(const ClientJobs& jobs) const
{
    // A running job has left m_queued but still counts in held: with a share of 3, a client with
    // one job running and two queued has no room, however empty the queue is.
    return m_queued < m_max_waiting && jobs.held < m_max_per_client;
}

void BoundedWorkers::enqueue(ClientJobs& jobs, Job job)
{
    ++jobs.held;
    // A client is named in m_turns at most once, however many jobs it queues; a second entry would
    // give it extra turns.
    if (!jobs.has_turn) {
        jobs.has_turn = true;
        m_turns.push_back(job.client);
    }
    jobs.queued.push_back(std::move(job));
    ++m_queued;
    m_wake.notify_one();
}

// Room was made: jobs waiting before the queue go in, the one that has waited longest first.
void BoundedWorkers::admit_waiting_jobs()
{
    while (m_before_queue > 0) {
        ClientJobs* longest = nullptr;
        // The earliest deadline stands for the longest wait, which holds while all jobs come with
        // the same patience. A client at its share is passed over, so it doesn't block the others.
        for (auto& [client, jobs] : m_clients)
            if (!jobs.before_queue.empty() && has_room(jobs)
                && (!longest || jobs.before_queue.front().deadline < longest->before_queue.front().deadline))
                longest = &jobs;
        if (!longest)
            return;
        auto job = std::move(longest->before_queue.front());
        longest->before_queue.pop_front();
        --m_before_queue;
        job.refused = nullptr;
        job.deadline = Clock::time_point::max();
        enqueue(*longest, std::move(job));
    }
}

// The oldest queued job of the client whose turn it is.
bool BoundedWorkers::take_next(Job& job)
{
    while (!m_turns.empty()) {
        auto client = std::move(m_turns.front());
        m_turns.pop_front();
        auto found = m_clients.find(client);
        if (found == m_clients.end())
            continue;
        auto& mine = found->second;
        mine.has_turn = false;
        if (mine.queued.empty())
            continue;
        job = std::move(mine.queued.front());
        mine.queued.pop_front();
        --m_queued;
        // Back to the end of the line: with A1, A2 and B1 queued in that order, the threads take
        // A1, B1, A2.
        if (!mine.queued.empty()) {
            mine.has_turn = true;
            m_turns.push_back(std::move(client));
        }
        return true;
    }
    return false;
}

void BoundedWorkers::forget_if_idle(const std::string& client)
{
    // An entry with held jobs must stay, since run_jobs lowers its count when the job ends.
    auto found = m_clients.find(client);
    if (found != m_clients.end() && found->second.held == 0 && found->second.before_queue.empty()
        && !found->second.has_turn)
        m_clients.erase(found);
}

void BoundedWorkers::run_jobs()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            while (!m_stopping && !take_next(job))
                m_wake.wait(lock);
            if (m_stopping)
                return;
            admit_waiting_jobs();  // the queue has room for one more
        }
        job.run();
        // Frees the job's captures before the lock is taken, as their destructors may call back
        // into this class.
        job.run = nullptr;
        std::lock_guard lock(m_mutex);
        // stop() has cleared the client table and the counters, so there is nothing left to
        // settle.
        if (m_stopping)
            return;
        auto found = m_clients.find(job.client);
        if (found != m_clients.end())
            --found->second.held;
        admit_waiting_jobs();  // the client has room for one more
        forget_if_idle(job.client);
    }
}

void BoundedWorkers::refuse_late_jobs()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        auto now = Clock::now();
        auto next_deadline = Clock::time_point::max();
        std::vector<Job> late;
        for (auto& [client, jobs] : m_clients) {
            // Oldest first, all with the same patience as a rule; later ones are checked anyway.
            auto& waiting = jobs.before_queue;
            for (auto job = waiting.begin(); job != waiting.end();) {
                if (job->deadline <= now) {
                    late.push_back(std::move(*job));
                    job = waiting.erase(job);
                    --m_before_queue;
                } else {
                    next_deadline = std::min(next_deadline, job->deadline);
                    ++job;
                }
            }
        }
        // Done after the scan, because erasing a client inside it would invalidate the loop's
        // iterator.
        for (const auto& job : late)
            forget_if_idle(job.client);
        if (!late.empty()) {
            lock.unlock();
            for (auto& job : late) {
                job.run = nullptr;
                job.refused();
            }
            late.clear();
            lock.lock();
            // Jobs posted while the lock was released notified a timer that was not waiting, so
            // the deadlines are gathered afresh before any sleep.
            continue;
        }
        if (next_deadline == Clock::time_point::max())
            m_wake_timer.wait(lock);
        else
            m_wake_timer.wait_until(lock, next_deadline);
    }
}

}
