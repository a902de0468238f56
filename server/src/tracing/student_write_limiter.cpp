#include "tracing/student_write_limiter.h"

#include <algorithm>

namespace velmora::server {

StudentWriteLimiter::StudentWriteLimiter(StudentWritePolicy policy, Clock clock)
    : m_policy(policy),
      m_clock(std::move(clock))
{
}

std::int64_t StudentWriteLimiter::take(UserId student)
{
    if (m_policy.per_second <= 0)
        return 0;
    UnixSeconds now = m_clock();
    std::lock_guard lock(m_mutex);
    auto [found, added] = m_buckets.try_emplace(student, Bucket{m_policy.burst, now});
    Bucket& bucket = found->second;
    if (!added && now > bucket.refilled_at) {
        // Capped before multiplying: a bucket idle for years must not overflow.
        auto elapsed = std::min<std::int64_t>(now - bucket.refilled_at, m_policy.burst);
        bucket.tokens = std::min(m_policy.burst, bucket.tokens + elapsed * m_policy.per_second);
        bucket.refilled_at = now;
    }
    if (bucket.tokens > 0) {
        --bucket.tokens;
        if (m_buckets.size() >= m_sweep_at)
            forget_full_buckets(now);
        return 0;
    }
    // Empty: one more token comes with the next whole second.
    return 1;
}

void StudentWriteLimiter::forget_full_buckets(UnixSeconds now)
{
    // A bucket that has refilled to the brim says nothing a new one would not: forgetting it
    // keeps memory to the students writing lately.
    std::erase_if(m_buckets, [&](const auto& entry) {
        const Bucket& bucket = entry.second;
        auto missing = m_policy.burst - bucket.tokens;
        return (now - bucket.refilled_at) * m_policy.per_second >= missing;
    });
    m_sweep_at = std::max<std::size_t>(1024, 2 * m_buckets.size());
}

}
