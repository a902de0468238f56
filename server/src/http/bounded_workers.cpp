#include "http/bounded_workers.h"

#include <algorithm>

namespace velmora::server {

BoundedWorkers::BoundedWorkers(unsigned threads, std::size_t max_waiting, std::size_t max_per_client)
    : m_max_waiting(max_waiting), m_max_per_client(std::max<std::size_t>(max_per_client, 1))
{
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        m_threads.emplace_back([this] { run_jobs(); });
    m_timer = std::thread([this] { refuse_late_jobs(); });
}

BoundedWorkers::~BoundedWorkers()
{
    stop();
}

bool BoundedWorkers::try_post(const std::string& client, std::function<void()> job)
{
    return post({client, std::move(job), {}, Clock::time_point::max()});
}

bool BoundedWorkers::try_post(const std::string& client, std::function<void()> job, Clock::duration patience,
                              std::function<void()> refused)
{
    return post({client, std::move(job), std::move(refused), Clock::now() + patience});
}

bool BoundedWorkers::post(Job job)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping || m_waiting >= m_max_waiting)
        return false;
    auto& mine = m_clients[job.client];
    if (mine.held >= m_max_per_client)
        return false;
    ++mine.held;
    if (!mine.has_turn) {
        mine.has_turn = true;
        m_turns.push_back(job.client);
    }
    bool has_deadline = job.deadline != Clock::time_point::max();
    mine.waiting.push_back(std::move(job));
    ++m_waiting;
    m_wake.notify_one();
    if (has_deadline)
        m_wake_timer.notify_one();
    return true;
}

std::size_t BoundedWorkers::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

std::size_t BoundedWorkers::of_client(const std::string& client) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_clients.find(client);
    return found == m_clients.end() ? 0 : found->second.held;
}

void BoundedWorkers::stop()
{
    std::vector<Job> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && m_threads.empty())
            return;
        m_stopping = true;
        for (auto& [client, jobs] : m_clients)
            for (auto& job : jobs.waiting)
                dropped.push_back(std::move(job));
        m_clients.clear();
        m_turns.clear();
        m_waiting = 0;
        m_wake.notify_all();
        m_wake_timer.notify_all();
    }
    for (auto& thread : m_threads)
        thread.join();
    m_threads.clear();
    if (m_timer.joinable())
        m_timer.join();
    // Dropped outside the lock: a job's captures may end a session whose teardown posts more work.
    dropped.clear();
}

// Under the lock: the oldest job of the client whose turn it is.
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
        if (mine.waiting.empty()) {
            // Its jobs were refused as too late meanwhile.
            if (mine.held == 0)
                m_clients.erase(found);
            continue;
        }
        job = std::move(mine.waiting.front());
        mine.waiting.pop_front();
        --m_waiting;
        if (!mine.waiting.empty()) {
            mine.has_turn = true;
            m_turns.push_back(std::move(client));
        }
        return true;
    }
    return false;
}

// Under the lock: a job of the client ran or was refused.
void BoundedWorkers::finished(const std::string& client)
{
    auto found = m_clients.find(client);
    if (found == m_clients.end())
        return;
    auto& mine = found->second;
    if (--mine.held == 0 && !mine.has_turn)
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
        }
        job.run();
        job.run = nullptr;
        job.refused = nullptr;
        std::lock_guard lock(m_mutex);
        finished(job.client);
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
            auto& waiting = jobs.waiting;
            for (auto job = waiting.begin(); job != waiting.end();) {
                if (job->deadline <= now) {
                    late.push_back(std::move(*job));
                    job = waiting.erase(job);
                    --m_waiting;
                } else {
                    next_deadline = std::min(next_deadline, job->deadline);
                    ++job;
                }
            }
        }
        if (!late.empty()) {
            lock.unlock();
            for (auto& job : late) {
                job.run = nullptr;
                job.refused();
                job.refused = nullptr;
            }
            lock.lock();
            for (auto& job : late)
                finished(job.client);
            continue;
        }
        if (next_deadline == Clock::time_point::max())
            m_wake_timer.wait(lock);
        else
            m_wake_timer.wait_until(lock, next_deadline);
    }
}

}
