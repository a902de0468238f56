/*
 * Makes repeated sign-in failures wait longer and longer, from failures counted in storage under
 * three keys: name with address, name alone, and address alone. retry_after() turns the counts
 * into the longest wait still running, record_failure() adds to all three, and record_success()
 * clears one and marks the address as known for that name. The object itself holds only the policy
 * and a reference to the storage.
 */
#include "accounts/login_throttle.h"

#include <base/try.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmora::server {

namespace {

// Keys of the three counts; '\n' cannot occur in a username or an address.
std::string pair_key(std::string_view username, std::string_view address)
{
    return "p:" + std::string(address) + "\n" + std::string(username);
}

std::string username_key_of(std::string_view username) { return "u:" + std::string(username); }

std::string address_key(std::string_view address) { return "a:" + std::string(address); }

}

LoginThrottle::LoginThrottle(ThrottlePolicy policy, Storage& storage) : m_policy(policy), m_storage(storage) { }

Result<std::optional<UnixSeconds>> LoginThrottle::retry_after(std::string_view username, std::string_view address,
                                                              UnixSeconds now)
{
    auto known = TRY(m_storage.has_signed_in_from(std::string(username), std::string(address),
                                                  now - m_policy.known_address_seconds));
    struct Count {
        std::string key;
        std::size_t free_failures;
    };
    std::vector<Count> counts{{pair_key(username, address), m_policy.free_failures_per_username_and_address},
                              {address_key(address), m_policy.free_failures_per_address}};
    // From an address that has signed in to this name recently, the name-wide count is left out,
    // so failures made elsewhere do not delay that sign-in.
    if (!known)
        counts.push_back({username_key_of(username), m_policy.free_failures_per_username});
    // Same order as counts, because the loop below matches tallies to counts by index.
    std::vector<std::string> keys;
    keys.reserve(counts.size());
    for (const auto& count : counts)
        keys.push_back(count.key);
    auto tallies = TRY(m_storage.tally_login_failures(keys, now - m_policy.window_seconds));
    std::optional<UnixSeconds> longest;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const auto& tally = tallies.at(i);
        auto count = static_cast<std::size_t>(tally.count);
        auto free_failures = counts[i].free_failures;
        // Zero is tested separately: with a free allowance of 0, an empty count would otherwise
        // earn a delay.
        if (count == 0 || count < free_failures)
            continue;
        auto doublings = count - free_failures;
        UnixSeconds delay = m_policy.max_delay_seconds;
        // With 5 free failures, a first delay of 2 and a maximum of 300, the fifth failure gives 2
        // seconds, the eighth 2 << 3 = 16, and the thirteenth 512, cut to 300. The bound on
        // doublings keeps the shift small.
        if (doublings < 32)
            delay = std::min(m_policy.first_delay_seconds << doublings, m_policy.max_delay_seconds);
        // Runs from the latest failure: at 100 with a delay of 16, a try at 110 waits 6 more
        // seconds, and one at 116 none.
        auto wait = tally.latest + delay - now;
        if (wait > 0 && (!longest || wait > *longest))
            longest = wait;
    }
    return longest;
}

Result<void> LoginThrottle::record_failure(std::string_view username, std::string_view address, UnixSeconds now)
{
    return m_storage.record_login_failure(
        {pair_key(username, address), username_key_of(username), address_key(address)}, now,
        now - m_policy.window_seconds);
}

Result<void> LoginThrottle::record_success(std::string_view username, std::string_view address, UnixSeconds now)
{
    // Only the pair's count is cleared. The address keeps its count, so signing in to one account
    // does not wipe out failures against others.
    TRY(m_storage.forget_login_failures(pair_key(username, address)));
    return m_storage.record_sign_in_address(std::string(username), std::string(address), now,
                                            now - m_policy.known_address_seconds);
}

}
