#include "accounts/login_throttle.h"

#include <algorithm>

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

LoginThrottle::LoginThrottle(ThrottlePolicy policy) : m_policy(policy) {}

std::optional<UnixSeconds> LoginThrottle::wait_for(const std::string& key, std::size_t free_failures, UnixSeconds now)
{
    auto found = m_failures.find(key);
    if (found == m_failures.end())
        return std::nullopt;
    auto& failures = found->second;
    while (!failures.empty() && failures.front() + m_policy.window_seconds <= now)
        failures.pop_front();
    if (failures.size() < free_failures || failures.empty())
        return std::nullopt;
    auto doublings = failures.size() - free_failures;
    UnixSeconds delay = m_policy.max_delay_seconds;
    if (doublings < 32)
        delay = std::min(m_policy.first_delay_seconds << doublings, m_policy.max_delay_seconds);
    auto wait = failures.back() + delay - now;
    if (wait <= 0)
        return std::nullopt;
    return wait;
}

std::optional<UnixSeconds> LoginThrottle::retry_after(std::string_view username, std::string_view address, UnixSeconds now)
{
    std::lock_guard lock(m_mutex);
    std::optional<UnixSeconds> longest;
    for (auto wait : {wait_for(pair_key(username, address), m_policy.free_failures_per_username_and_address, now),
                      wait_for(username_key_of(username), m_policy.free_failures_per_username, now),
                      wait_for(address_key(address), m_policy.free_failures_per_address, now)}) {
        if (wait && (!longest || *wait > *longest))
            longest = wait;
    }
    return longest;
}

void LoginThrottle::record(const std::string& key, std::size_t free_failures, UnixSeconds now)
{
    auto& failures = m_failures[key];
    failures.push_back(now);
    // Past this many the delay is at its ceiling anyway; older entries would only take memory.
    while (failures.size() > free_failures + 64)
        failures.pop_front();
}

void LoginThrottle::record_failure(std::string_view username, std::string_view address, UnixSeconds now)
{
    std::lock_guard lock(m_mutex);
    forget_old(now);
    record(pair_key(username, address), m_policy.free_failures_per_username_and_address, now);
    record(username_key_of(username), m_policy.free_failures_per_username, now);
    record(address_key(address), m_policy.free_failures_per_address, now);
}

void LoginThrottle::record_success(std::string_view username, std::string_view address)
{
    std::lock_guard lock(m_mutex);
    m_failures.erase(pair_key(username, address));
}

void LoginThrottle::forget_old(UnixSeconds now)
{
    // A sweep per window keeps the table bounded by the failures of one window.
    if (now - m_last_sweep < m_policy.window_seconds)
        return;
    m_last_sweep = now;
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        auto& failures = it->second;
        while (!failures.empty() && failures.front() + m_policy.window_seconds <= now)
            failures.pop_front();
        it = failures.empty() ? m_failures.erase(it) : std::next(it);
    }
}

}
