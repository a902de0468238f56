/*
 * Sleeps on a condition variable between refits, so that stop() can cut the wait short.
 */
#include "tracing/periodic_refit.h"

#include <cstdio>

namespace velmora::server {

PeriodicRefit::PeriodicRefit(SkillRefitter& refitter, std::chrono::seconds interval)
    : m_refitter(refitter),
      m_interval(interval)
{
    m_thread = std::thread([this] { run(); });
}

PeriodicRefit::~PeriodicRefit() { stop(); }

void PeriodicRefit::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void PeriodicRefit::run()
{
    std::unique_lock lock(m_mutex);
    // wait_for returns the predicate's value: false once the interval has passed, which starts a
    // refit, and true on stopping.
    while (!m_wake.wait_for(lock, m_interval, [&] { return m_stopping; })) {
        // Unlocked so that stop() can set its flag during a refit; the next wait sees it at once.
        lock.unlock();
        // A failed refit leaves the parameters as they were; the next interval tries again.
        if (auto report = m_refitter.refit_all(); !report)
            std::fprintf(stderr, "velmora-server: refit failed: %s\n", report.error().message.c_str());
        lock.lock();
    }
}

}
