#pragma once

#include "core/clock.h"
#include "core/result.h"
#include "storage/storage.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora::server {

// How failed logins slow further attempts. Each count below is a number of failures within the
// window that cost nothing; from that many on, the next attempt waits first_delay_seconds, and
// each further failure doubles the wait, up to max_delay_seconds.
struct ThrottlePolicy {
    // One username tried from one address: a student mistyping, or a guesser at one account.
    std::size_t free_failures_per_username_and_address = 5;
    // One username from every address together: guessing at one account from many machines.
    std::size_t free_failures_per_username = 20;
    // One address for every username together: spraying a password over many accounts. Loose,
    // since a whole school may sign in through one address.
    std::size_t free_failures_per_address = 100;
    UnixSeconds window_seconds = 15 * 60;
    UnixSeconds first_delay_seconds = 1;
    UnixSeconds max_delay_seconds = 15 * 60;
};

// Slows password guessing with growing delays rather than a lock-out, so that a guesser elsewhere
// cannot keep a student out for long, and a school behind one address is not stopped by one
// class's typing mistakes. Usernames that exist and usernames that do not are counted alike, so a
// refusal never tells which exist. The failures are kept in the storage, so that every instance
// on one database counts them together: three instances behind a load balancer must not allow
// three times the guesses. Safe to call from several threads.
class LoginThrottle {
public:
    LoginThrottle(ThrottlePolicy policy, Storage& storage);

    // Seconds to wait before this username may be tried from this address, or nothing when an
    // attempt may go ahead. username is compared as given: pass the case-folded key.
    Result<std::optional<UnixSeconds>> retry_after(std::string_view username, std::string_view address, UnixSeconds now);
    Result<void> record_failure(std::string_view username, std::string_view address, UnixSeconds now);
    // Forgets the failures of this username from this address, and nothing else: a guesser who
    // signs in to an account of their own between guesses must not wipe the count of their
    // address, nor a student's success the guesses at their name from elsewhere.
    Result<void> record_success(std::string_view username, std::string_view address);

private:
    ThrottlePolicy m_policy;
    Storage& m_storage;
};

}
