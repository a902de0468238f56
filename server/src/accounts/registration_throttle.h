#pragma once

#include "core/clock.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::server {

// Registrations per address: a burst (a class signing up together in its first lesson), then one
// every interval_seconds.
struct RegistrationPolicy {
    std::size_t burst = 30;
    UnixSeconds interval_seconds = 10;
};

// Each registration costs an Argon2 hash and a row for good; one address may not make accounts
// faster than the policy allows. A token bucket per address, kept in memory. Safe to call from
// several threads.
class RegistrationThrottle {
public:
    explicit RegistrationThrottle(RegistrationPolicy policy);

    // Takes one registration for the address, or answers the seconds until the next is allowed.
    std::optional<UnixSeconds> take(std::string_view address, UnixSeconds now);

private:
    RegistrationPolicy m_policy;
    std::mutex m_mutex;
    // When the address's bucket is full again: a registration is allowed while that time lies at
    // most (burst - 1) intervals ahead.
    std::unordered_map<std::string, UnixSeconds> m_full_at;
    UnixSeconds m_last_sweep = 0;
};

}
