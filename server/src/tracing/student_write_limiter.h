#pragma once

#include "core/clock.h"
#include "storage/storage.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace velmora::server {

// How fast one student may write answers and history entries: `burst` at once (an assessment
// sends its answers back to back, up to 50), then `per_second` on average. 0 per second: no limit.
struct StudentWritePolicy {
    std::int64_t per_second = 5;
    std::int64_t burst = 100;
};

// Counts each student's writes in a bucket that holds `burst` and refills at `per_second`, so
// that one token cannot fill the disk. Kept in this instance's memory: N instances on one
// database allow N times the rate. Safe to call from any thread.
class StudentWriteLimiter {
public:
    StudentWriteLimiter(StudentWritePolicy policy, Clock clock);

    // 0 when the student may write now, which counts the write; otherwise the whole seconds until
    // they may, and nothing is counted.
    std::int64_t take(UserId student);

private:
    struct Bucket {
        std::int64_t tokens = 0;
        UnixSeconds refilled_at = 0;
    };
    void forget_full_buckets(UnixSeconds now);  // under m_mutex

    StudentWritePolicy m_policy;
    Clock m_clock;
    std::mutex m_mutex;
    std::unordered_map<UserId, Bucket> m_buckets;
    std::size_t m_sweep_at = 1024;
};

}
