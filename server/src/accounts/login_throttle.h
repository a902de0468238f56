#pragma once

#include "core/clock.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace velmora::server {

struct ThrottlePolicy {
    std::size_t max_failures_per_username = 5;
    std::size_t max_failures_per_address = 20;
    UnixSeconds window_seconds = 15 * 60;
};

// Slows password guessing: after too many failed logins within the window, for one username or
// from one address, further attempts are refused until the oldest failure leaves the window.
// Kept in memory: a restart forgives, which is acceptable next to Argon2's cost per guess.
class LoginThrottle {
public:
    explicit LoginThrottle(ThrottlePolicy policy);

    // Seconds to wait before trying again, or nothing when an attempt may go ahead.
    std::optional<UnixSeconds> retry_after(const std::string& username, const std::string& address, UnixSeconds now);
    void record_failure(const std::string& username, const std::string& address, UnixSeconds now);
    void record_success(const std::string& username);

private:
    using Failures = std::deque<UnixSeconds>;
    std::optional<UnixSeconds> wait_for(const std::string& key, std::size_t limit, UnixSeconds now);
    void forget_old(UnixSeconds now);

    ThrottlePolicy m_policy;
    std::mutex m_mutex;
    std::unordered_map<std::string, Failures> m_failures;
    UnixSeconds m_last_sweep = 0;
};

}
