/*
 * Passes each registration request to the storage, which holds the per-address state, after
 * raising a burst or interval below 1 to 1.
 */
#include "accounts/registration_throttle.h"

#include <algorithm>
#include <string>

namespace velmora::server {

RegistrationThrottle::RegistrationThrottle(RegistrationPolicy policy, Storage& storage)
    : m_policy(policy),
      m_storage(storage)
{
    // With a burst of 0 no bucket could hold a token to grant.
    m_policy.burst = std::max<std::size_t>(m_policy.burst, 1);
    m_policy.interval_seconds = std::max<UnixSeconds>(m_policy.interval_seconds, 1);
}

Result<std::optional<UnixSeconds>> RegistrationThrottle::take(std::string_view address, UnixSeconds now)
{
    return m_storage.take_registration(std::string(address), now, static_cast<std::int64_t>(m_policy.burst),
                                       m_policy.interval_seconds);
}

}
