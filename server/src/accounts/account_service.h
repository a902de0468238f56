#pragma once

#include "accounts/access_tokens.h"
#include "accounts/login_throttle.h"
#include "accounts/password_hasher.h"
#include "accounts/registration_throttle.h"
#include "accounts/verified_token_cache.h"
#include "storage/storage.h"

#include <optional>
#include <string>
#include <variant>

namespace velmora::server {

struct TokenLifetimes {
    UnixSeconds access_seconds = 15 * 60;
    UnixSeconds refresh_seconds = 30 * 24 * 60 * 60;
};

struct Registration {
    std::string first_name;
    std::string last_name;
    std::string username;
    std::string password;
};

// Too many attempts: the client may try again after this many seconds.
struct Throttled {
    UnixSeconds retry_after_seconds = 0;
};
using RegistrationOutcome = std::variant<UserId, Throttled>;

struct LoginRefused { };
using LoginOutcome = std::variant<std::string /* refresh token */, LoginRefused, Throttled>;

struct IssuedAccessToken {
    std::string token;
    UserId user = 0;
};

// Accounts, passwords and the two kinds of token. Knows nothing of HTTP.
class AccountService {
public:
    AccountService(Storage& storage, PasswordHasher& hasher, const AccessTokens& tokens, LoginThrottle& login_throttle,
                   RegistrationThrottle& registration_throttle, Clock clock, TokenLifetimes lifetimes);

    // address is the client's, as the throttles count it (see client_network). ErrorKind::Conflict
    // when the username is taken in any letter case or encoding of its accents, or looks like a
    // taken name written in another script.
    Result<RegistrationOutcome> register_account(const Registration& registration, const std::string& address);
    // username as typed: the account is the one of that exact name, else the one whose name
    // matches it regardless of letter case.
    Result<LoginOutcome> login(const std::string& username, const std::string& password, const std::string& address);
    // Nothing when the refresh token is unknown or expired. The refresh token is not rotated:
    // the client keeps one until it signs in again.
    Result<std::optional<IssuedAccessToken>> exchange_refresh_token(const std::string& refresh_token);
    // Signing out: the refresh token is refused from now on, by every instance on the database.
    // A token that is unknown, expired or already revoked needs nothing more, and is no error.
    // Access tokens already issued from it run out within their own short lifetime.
    Result<void> revoke_refresh_token(const std::string& refresh_token);
    // The account behind an "authorization: Bearer <access token>" header, or nothing.
    Result<std::optional<UserRecord>> authenticate(std::string_view authorization);
    // The account id a valid access token names, from the token alone: accounts are never
    // deleted, so a token we signed proves its account without asking storage. Writes that name
    // the account still meet its foreign key.
    std::optional<UserId> authenticated_user(std::string_view authorization) const;

    const AccessTokens& access_tokens() const { return m_tokens; }
    UnixSeconds now() const { return m_clock(); }

private:
    Storage& m_storage;
    PasswordHasher& m_hasher;
    const AccessTokens& m_tokens;
    LoginThrottle& m_login_throttle;
    RegistrationThrottle& m_registration_throttle;
    Clock m_clock;
    TokenLifetimes m_lifetimes;
    mutable VerifiedTokenCache m_verified;
};

// The access token of a "Bearer <token>" header value (scheme case-insensitive), or nothing.
std::optional<std::string_view> bearer_token(std::string_view authorization);
std::string sha256_hex(std::string_view text);

}
