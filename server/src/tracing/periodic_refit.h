#pragma once

#include "tracing/skill_refitter.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora::server {

// Refits every skill on a thread of its own, once per interval, the first time one interval
// after start. Requests go on meanwhile: a fit reads through its own connection and writes its
// estimates a slice at a time. Safe to call from any thread.
class PeriodicRefit {
public:
    PeriodicRefit(SkillRefitter& refitter, std::chrono::seconds interval);
    ~PeriodicRefit();

    PeriodicRefit(const PeriodicRefit&) = delete;
    PeriodicRefit& operator=(const PeriodicRefit&) = delete;

    // Waits for a refit under way to end. Idempotent.
    void stop();

private:
    void run();

    SkillRefitter& m_refitter;
    std::chrono::seconds m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

}
