#include "http/bounded_workers.h"

#include <algorithm>

namespace velmora::server {

BoundedWorkers::BoundedWorkers(unsigned threads, std::size_t max_waiting, std::size_t max_per_client)
    : m_max_waiting(max_waiting), m_max_per_client(std::max<std::size_t>(max_per_client, 1))
{
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        m_threads.emplace_back([this] { run_jobs(); });
}

BoundedWorkers::~BoundedWorkers()
{
    stop();
}

bool BoundedWorkers::try_post(const std::string& client, std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping || m_waiting.size() >= m_max_waiting)
        return false;
    auto& count = m_per_client[client];
    if (count >= m_max_per_client)
        return false;
    ++count;
    m_waiting.push_back({client, std::move(job)});
    m_wake.notify_one();
    return true;
}

std::size_t BoundedWorkers::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
}

std::size_t BoundedWorkers::of_client(const std::string& client) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_per_client.find(client);
    return found == m_per_client.end() ? 0 : found->second;
}

void BoundedWorkers::stop()
{
    std::deque<Job> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && m_threads.empty())
            return;
        m_stopping = true;
        dropped.swap(m_waiting);
        m_wake.notify_all();
    }
    for (auto& thread : m_threads)
        thread.join();
    m_threads.clear();
    // Dropped outside the lock: a job's captures may end a session whose teardown posts more work.
    dropped.clear();
}

void BoundedWorkers::run_jobs()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        job.run();
        job.run = nullptr;
        std::lock_guard lock(m_mutex);
        auto count = m_per_client.find(job.client);
        if (count != m_per_client.end() && --count->second == 0)
            m_per_client.erase(count);
    }
}

}
