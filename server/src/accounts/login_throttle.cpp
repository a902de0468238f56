#include "accounts/login_throttle.h"

namespace velmora::server {

LoginThrottle::LoginThrottle(ThrottlePolicy policy) : m_policy(policy) {}

static std::string username_key(const std::string& username)
{
    return "u:" + username;
}

static std::string address_key(const std::string& address)
{
    return "a:" + address;
}

std::optional<UnixSeconds> LoginThrottle::wait_for(const std::string& key, std::size_t limit, UnixSeconds now)
{
    auto found = m_failures.find(key);
    if (found == m_failures.end())
        return std::nullopt;
    auto& failures = found->second;
    while (!failures.empty() && failures.front() + m_policy.window_seconds <= now)
        failures.pop_front();
    if (failures.size() < limit)
        return std::nullopt;
    // The attempt becomes possible once enough old failures have left the window.
    auto index = failures.size() - limit;
    return failures[index] + m_policy.window_seconds - now;
}

std::optional<UnixSeconds> LoginThrottle::retry_after(const std::string& username, const std::string& address,
                                                      UnixSeconds now)
{
    std::lock_guard lock(m_mutex);
    auto by_name = wait_for(username_key(username), m_policy.max_failures_per_username, now);
    auto by_address = wait_for(address_key(address), m_policy.max_failures_per_address, now);
    if (by_name && by_address)
        return std::max(*by_name, *by_address);
    return by_name ? by_name : by_address;
}

void LoginThrottle::record_failure(const std::string& username, const std::string& address, UnixSeconds now)
{
    std::lock_guard lock(m_mutex);
    forget_old(now);
    m_failures[username_key(username)].push_back(now);
    m_failures[address_key(address)].push_back(now);
}

void LoginThrottle::record_success(const std::string& username)
{
    std::lock_guard lock(m_mutex);
    m_failures.erase(username_key(username));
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
