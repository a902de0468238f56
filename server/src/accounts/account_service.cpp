#include "accounts/account_service.h"

#include "core/encoding.h"
#include "core/names.h"

#include <base/try.h>

#include <sodium.h>

#include <algorithm>
#include <cctype>

namespace velmora::server {

AccountService::AccountService(Storage& storage, PasswordHasher& hasher, const AccessTokens& tokens,
                               LoginThrottle& login_throttle, RegistrationThrottle& registration_throttle, Clock clock,
                               TokenLifetimes lifetimes)
    : m_storage(storage),
      m_hasher(hasher),
      m_tokens(tokens),
      m_login_throttle(login_throttle),
      m_registration_throttle(registration_throttle),
      m_clock(std::move(clock)),
      m_lifetimes(lifetimes)
{
}

std::string sha256_hex(std::string_view text)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return hex_encode(digest);
}

std::optional<std::string_view> bearer_token(std::string_view authorization)
{
    constexpr std::string_view kScheme = "bearer ";
    if (authorization.size() <= kScheme.size())
        return std::nullopt;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i])
            return std::nullopt;
    }
    auto token = authorization.substr(kScheme.size());
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ')
        token.remove_suffix(1);
    if (token.empty())
        return std::nullopt;
    return token;
}

Result<RegistrationOutcome> AccountService::register_account(const Registration& registration,
                                                             const std::string& address)
{
    // Every attempt counts, taken names included: a free 409 would make the throttle no limit on
    // probing for names either.
    if (auto wait = TRY(m_registration_throttle.take(address, m_clock())))
        return RegistrationOutcome(Throttled{*wait});
    // Checked before hashing, so that a taken name costs no Argon2 run; the UNIQUE constraint
    // still settles a race between two registrations of the same name.
    if (TRY(m_storage.find_user_by_username(registration.username)))
        return Error::conflict("username is taken");
    // A name that looks like a taken one in another script is made to pass for that student.
    auto look_alikes = TRY(m_storage.find_usernames_by_skeleton(username_skeleton(registration.username)));
    for (const auto& taken : look_alikes) {
        if (are_mixed_script_look_alikes(registration.username, taken))
            return Error::conflict("username looks like one that is taken");
    }
    auto hash = TRY(m_hasher.hash(registration.password));
    return RegistrationOutcome(
        TRY(m_storage.create_user({registration.first_name, registration.last_name, registration.username, hash})));
}

Result<LoginOutcome> AccountService::login(const std::string& username, const std::string& password,
                                           const std::string& address)
{
    auto now = m_clock();
    // Counted by the name's key, so that "ADA" and "ada" are guesses at the same account, and by
    // the name as typed rather than by the account, so that names nobody has count alike.
    auto key = username_key(username);
    if (auto wait = TRY(m_login_throttle.retry_after(key, address, now)))
        return LoginOutcome(Throttled{std::max<UnixSeconds>(*wait, 1)});

    auto user = TRY(m_storage.find_user_by_username(username));
    if (!user) {
        m_hasher.verify_against_decoy(password);
        TRY(m_login_throttle.record_failure(key, address, now));
        return LoginOutcome(LoginRefused{});
    }
    auto check = TRY(m_hasher.verify(user->password_hash, password));
    if (check.match == PasswordMatch::No) {
        // A failure the throttle did not count would be a free guess: no answer but an error.
        TRY(m_login_throttle.record_failure(key, address, now));
        return LoginOutcome(LoginRefused{});
    }
    TRY(m_login_throttle.record_success(key, address, now));

    // The stored hash was made with older work factors: the password is at hand only now.
    if (check.needs_rehash == NeedsRehash::Yes) {
        if (auto rehashed = m_hasher.hash(password))
            (void)m_storage.update_password_hash(user->id, rehashed.value());
    }

    unsigned char secret[32];
    randombytes_buf(secret, sizeof secret);
    std::string refresh_token = base64url_encode(secret);
    sodium_memzero(secret, sizeof secret);
    (void)m_storage.delete_expired_refresh_tokens(now);
    TRY(m_storage.store_refresh_token(sha256_hex(refresh_token), user->id, now, now + m_lifetimes.refresh_seconds));
    return LoginOutcome(std::move(refresh_token));
}

Result<std::optional<IssuedAccessToken>> AccountService::exchange_refresh_token(const std::string& refresh_token)
{
    auto now = m_clock();
    auto owner = TRY(m_storage.find_refresh_token_owner(sha256_hex(refresh_token), now));
    if (!owner)
        return std::optional<IssuedAccessToken>();
    UserId user = *owner;
    return std::optional(IssuedAccessToken{m_tokens.issue(user, now, m_lifetimes.access_seconds), user});
}

Result<void> AccountService::revoke_refresh_token(const std::string& refresh_token)
{
    TRY(m_storage.revoke_refresh_token(sha256_hex(refresh_token)));
    return {};
}

Result<std::optional<UserRecord>> AccountService::authenticate(std::string_view authorization)
{
    auto token = bearer_token(authorization);
    if (!token)
        return std::optional<UserRecord>();
    auto claims = m_tokens.verify(*token, m_clock());
    if (!claims)
        return std::optional<UserRecord>();
    return m_storage.find_user_by_id(claims.value().user);
}

std::optional<UserId> AccountService::authenticated_user(std::string_view authorization) const
{
    auto token = bearer_token(authorization);
    if (!token)
        return std::nullopt;
    auto now = m_clock();
    if (auto known = m_verified.find(*token, now))
        return known->user;
    auto claims = m_tokens.verify(*token, now);
    if (!claims)
        return std::nullopt;
    m_verified.remember(*token, claims.value());
    return claims.value().user;
}

}
