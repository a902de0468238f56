#pragma once

#include "core/result.h"

#include <memory>
#include <semaphore>
#include <string>
#include <string_view>

namespace velmora::server {

// Argon2id work factors. Interactive is the service's setting; Minimum exists so that test
// suites that create many accounts stay quick, and is never a default.
enum class PasswordHashCost { Interactive, Moderate, Minimum };

enum class PasswordMatch { Yes, No };
enum class NeedsRehash { Yes, No };

struct PasswordCheck {
    PasswordMatch match = PasswordMatch::No;
    NeedsRehash needs_rehash = NeedsRehash::No;
};

// Argon2id through libsodium. Each hash takes tens of megabytes and tens of milliseconds, so
// only a few run at once; the rest wait their turn instead of exhausting memory.
class PasswordHasher {
public:
    PasswordHasher(PasswordHashCost cost, unsigned max_concurrent_hashes);

    Result<std::string> hash(std::string_view password);
    Result<PasswordCheck> verify(std::string_view stored_hash, std::string_view password);
    // Spends the time of one verification, so that an unknown username is not told apart from
    // a wrong password by the answer's delay.
    void verify_against_decoy(std::string_view password);

private:
    class Slot;

    unsigned long long m_opslimit;
    std::size_t m_memlimit;
    std::counting_semaphore<64> m_slots;
    std::string m_decoy_hash;
};

}
