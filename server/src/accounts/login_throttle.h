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
    // Applies only at addresses where that username has not signed in successfully (see below),
    // or anyone could keep a student out by guessing wrong from a few machines of their own.
    std::size_t free_failures_per_username = 20;
    // One address for every username together: spraying a password over many accounts. Loose,
    // since a whole school may sign in through one address.
    std::size_t free_failures_per_address = 100;
    UnixSeconds window_seconds = 15 * 60;
    UnixSeconds first_delay_seconds = 1;
    UnixSeconds max_delay_seconds = 15 * 60;
    // How long an address where a username signed in successfully stays that username's known
    // address: about a school term, so that a student's classroom and home stay known between
    // holidays.
    UnixSeconds known_address_seconds = 120 * 24 * 60 * 60;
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
    // attempt may go ahead. username is compared as given: pass the case-folded key. At an
    // address where the username has signed in successfully before, the count of that username
    // from every address does not apply: guesses from elsewhere do not slow the student down
    // where they have been seen to be themselves, while the guesser, at addresses of their own,
    // still meets it. The counts of the username at that address and of the address still apply.
    Result<std::optional<UnixSeconds>> retry_after(std::string_view username, std::string_view address,
                                                   UnixSeconds now);
    Result<void> record_failure(std::string_view username, std::string_view address, UnixSeconds now);
    // Forgets the failures of this username from this address, and nothing else: a guesser who
    // signs in to an account of their own between guesses must not wipe the count of their
    // address, nor a student's success the guesses at their name from elsewhere. Remembers the
    // address as one where the username signs in.
    Result<void> record_success(std::string_view username, std::string_view address, UnixSeconds now);

private:
    ThrottlePolicy m_policy;
    Storage& m_storage;
};

}
