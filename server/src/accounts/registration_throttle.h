#pragma once

#include "core/clock.h"
#include "core/result.h"
#include "storage/storage.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora::server {

// Registrations per address: a burst (a class signing up together in its first lesson), then one
// every interval_seconds.
struct RegistrationPolicy {
    std::size_t burst = 30;
    UnixSeconds interval_seconds = 10;
};

// Each registration costs an Argon2 hash and a row for good; one address may not make accounts
// faster than the policy allows. A token bucket per address, kept in the storage, so that every
// instance on one database grants one allowance, not one each. Safe to call from several threads.
class RegistrationThrottle {
public:
    RegistrationThrottle(RegistrationPolicy policy, Storage& storage);

    // Takes one registration for the address, or answers the seconds until the next is allowed.
    Result<std::optional<UnixSeconds>> take(std::string_view address, UnixSeconds now);

private:
    RegistrationPolicy m_policy;
    Storage& m_storage;
};

}
