#include "accounts/registration_throttle.h"

#include <algorithm>

namespace velmora::server {

RegistrationThrottle::RegistrationThrottle(RegistrationPolicy policy) : m_policy(policy)
{
    m_policy.burst = std::max<std::size_t>(m_policy.burst, 1);
    m_policy.interval_seconds = std::max<UnixSeconds>(m_policy.interval_seconds, 1);
}

std::optional<UnixSeconds> RegistrationThrottle::take(std::string_view address, UnixSeconds now)
{
    std::lock_guard lock(m_mutex);
    // Addresses whose bucket has filled up again hold nothing worth keeping.
    auto span = static_cast<UnixSeconds>(m_policy.burst) * m_policy.interval_seconds;
    if (now - m_last_sweep >= span) {
        m_last_sweep = now;
        std::erase_if(m_full_at, [now](const auto& entry) { return entry.second <= now; });
    }
    auto& full_at = m_full_at[std::string(address)];
    full_at = std::max(full_at, now);
    auto allowance = static_cast<UnixSeconds>(m_policy.burst - 1) * m_policy.interval_seconds;
    if (full_at - now > allowance)
        return full_at - now - allowance;
    full_at += m_policy.interval_seconds;
    return std::nullopt;
}

}
