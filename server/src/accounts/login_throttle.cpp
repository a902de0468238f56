#include "accounts/login_throttle.h"

#include <algorithm>
#include <array>

namespace velmora::server {

namespace {

// Keys of the three counts; '\n' cannot occur in a username or an address.
std::string pair_key(std::string_view username, std::string_view address)
{
    return "p:" + std::string(address) + "\n" + std::string(username);
}

std::string username_key_of(std::string_view username)
{
    return "u:" + std::string(username);
}

std::string address_key(std::string_view address)
{
    return "a:" + std::string(address);
}

}

LoginThrottle::LoginThrottle(ThrottlePolicy policy, Storage& storage) : m_policy(policy), m_storage(storage) {}

Result<std::optional<UnixSeconds>> LoginThrottle::retry_after(std::string_view username, std::string_view address,
                                                              UnixSeconds now)
{
    const std::array<std::size_t, 3> free_failures {m_policy.free_failures_per_username_and_address,
                                                    m_policy.free_failures_per_username,
                                                    m_policy.free_failures_per_address};
    auto tallies = m_storage.tally_login_failures({pair_key(username, address), username_key_of(username), address_key(address)},
                                                  now - m_policy.window_seconds);
    if (!tallies)
        return tallies.error();
    std::optional<UnixSeconds> longest;
    for (std::size_t i = 0; i < free_failures.size(); ++i) {
        const auto& tally = tallies.value().at(i);
        auto count = static_cast<std::size_t>(tally.count);
        if (count == 0 || count < free_failures[i])
            continue;
        auto doublings = count - free_failures[i];
        UnixSeconds delay = m_policy.max_delay_seconds;
        if (doublings < 32)
            delay = std::min(m_policy.first_delay_seconds << doublings, m_policy.max_delay_seconds);
        auto wait = tally.latest + delay - now;
        if (wait > 0 && (!longest || wait > *longest))
            longest = wait;
    }
    return longest;
}

Result<void> LoginThrottle::record_failure(std::string_view username, std::string_view address, UnixSeconds now)
{
    return m_storage.record_login_failure({pair_key(username, address), username_key_of(username), address_key(address)}, now,
                                          now - m_policy.window_seconds);
}

Result<void> LoginThrottle::record_success(std::string_view username, std::string_view address)
{
    return m_storage.forget_login_failures(pair_key(username, address));
}

}
