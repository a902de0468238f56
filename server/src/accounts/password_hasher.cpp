/*
 * Turns passwords into Argon2id strings and checks them with libsodium, which must be initialised
 * first. hash() and verify() both take a semaphore slot for the costly step, so they share one
 * limit on memory. The constructor fixes the work factors, then hashes a decoy at that cost;
 * verify_against_decoy() runs verify() on it and drops the answer.
 */
#include "accounts/password_hasher.h"

#include <sodium.h>

#include <algorithm>

namespace velmora::server {

class PasswordHasher::Slot {
public:
    explicit Slot(std::counting_semaphore<64>& slots) : m_slots(slots) { m_slots.acquire(); }
    ~Slot() { m_slots.release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

private:
    std::counting_semaphore<64>& m_slots;
};

// Zero becomes 1, since no hash could ever get a slot otherwise; 100 becomes 64, the semaphore's
// ceiling.
PasswordHasher::PasswordHasher(PasswordHashCost cost, unsigned max_concurrent_hashes)
    : m_slots(static_cast<std::ptrdiff_t>(std::clamp(max_concurrent_hashes, 1u, 64u)))
{
    switch (cost) {
    case PasswordHashCost::Interactive:
        m_opslimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
        m_memlimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;
        break;
    case PasswordHashCost::Moderate:
        m_opslimit = crypto_pwhash_OPSLIMIT_MODERATE;
        m_memlimit = crypto_pwhash_MEMLIMIT_MODERATE;
        break;
    case PasswordHashCost::Minimum:
        m_opslimit = crypto_pwhash_OPSLIMIT_MIN;
        m_memlimit = crypto_pwhash_MEMLIMIT_MIN;
        break;
    }
    // Must follow the switch, as hash() reads both limits.
    if (auto decoy = hash("decoy password that no account has"))
        m_decoy_hash = std::move(decoy.value());
}

Result<std::string> PasswordHasher::hash(std::string_view password)
{
    char out[crypto_pwhash_STRBYTES];
    Slot slot(m_slots);
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), m_opslimit, m_memlimit,
                              crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return Error::failure("password hashing ran out of memory");
    return std::string(out);
}

Result<PasswordCheck> PasswordHasher::verify(std::string_view stored_hash, std::string_view password)
{
    // libsodium reads up to a NUL, which a string_view does not promise.
    std::string terminated(stored_hash);
    PasswordCheck check;
    {
        Slot slot(m_slots);
        check.match = crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0
            ? PasswordMatch::Yes
            : PasswordMatch::No;
    }
    // Runs without a slot: it only reads the parameters written in the string and hashes nothing.
    if (check.match == PasswordMatch::Yes)
        check.needs_rehash = crypto_pwhash_str_needs_rehash(terminated.c_str(), m_opslimit, m_memlimit) != 0
            ? NeedsRehash::Yes
            : NeedsRehash::No;
    return check;
}

void PasswordHasher::verify_against_decoy(std::string_view password)
{
    if (!m_decoy_hash.empty())
        (void)verify(m_decoy_hash, password);
}

}
