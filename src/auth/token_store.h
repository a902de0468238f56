#pragma once

#include "result.h"
#include "services/account_service.h"
#include "services/service_settings.h"

#include <chrono>
#include <string>

namespace velmora::auth {

// The signed-in state lives in two files of the app data directory: refresh.txt (the refresh token
// of the last sign-in) and jwt.txt (the current access token). Each holds the token text alone.
inline constexpr char const* kRefreshTokenFile = "refresh.txt";
inline constexpr char const* kAccessTokenFile = "jwt.txt";

// The access token to send as "Bearer ...": the stored one while it has not expired, otherwise a
// new one from the service (stored before it is returned). The error is one line of text that
// callers pass on unchanged.
Result<std::string> get_access_token(ServiceSettings const&, std::string const& app_data_dir);

// Exchanges the stored refresh token for a new access token and stores it.
Result<std::string> refresh_access_token(ServiceSettings const&, std::string const& app_data_dir);

// The content of refresh.txt; the error is the operating system's or the UTF-8 check's text.
Result<std::string> read_refresh_token(std::string const& app_data_dir);

// Writes jwt.txt (owner-only, replaced as a whole), creating the directory and its parents.
Result<void, AccountServiceError> store_access_token(std::string const& app_data_dir, std::string const& token);

// Deletes jwt.txt. No file there (missing, a directory in its place, or a path through a file)
// holds no token, so is no failure.
Result<void, AccountServiceError> remove_access_token(std::string const& app_data_dir);

// Writes refresh.txt (owner-only, replaced as a whole), creating the directory and its parents.
Result<void, AccountServiceError> store_refresh_token(std::string const& app_data_dir, std::string const& token);

enum class TokenExpiry {
    NotExpired,
    Expired,
    // Not a JWT whose claims hold an integer `exp`; treated as expired.
    Unreadable,
};

// Reads the `exp` claim (no signature check) and compares it with the clock in whole seconds. A
// token is already expired during the second that `exp` names.
TokenExpiry is_token_expired(std::string const& token, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}
