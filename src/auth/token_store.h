#pragma once

#include "files/file_io.h"
#include "result.h"
#include "services/account_service.h"
#include "services/service_settings.h"

#include <chrono>
#include <optional>
#include <string>

namespace velmora::auth {

// The signed-in state lives in two files of the app data directory: refresh.txt (the refresh token
// of the last sign-in) and jwt.txt (the current access token). Each holds the token text alone.
inline constexpr const char* kRefreshTokenFile = "refresh.txt";
inline constexpr const char* kAccessTokenFile = "jwt.txt";
// Locked while the files that belong to the signed-in student are checked and rewritten together:
// the token files, and the results kept for a later grading.
inline constexpr const char* kAccountLockFile = "account.lock";

// The access token to send as "Bearer ...": the stored one while it has not expired, otherwise a
// new one from the service (stored before it is returned). The error is one line of text that
// callers pass on unchanged.
Result<std::string> get_access_token(const ServiceSettings&, const std::string& app_data_dir);

// Exchanges the stored refresh token for a new access token and stores it, unless refresh.txt has
// changed while the service answered (another student signed in, or this one out): the token is
// then still returned to the caller, whose command began under the old refresh token, but not
// stored beside a refresh token it was not made from.
Result<std::string> refresh_access_token(const ServiceSettings&, const std::string& app_data_dir);

// Stores the access token made from `refresh_token` only if refresh.txt still holds that refresh
// token, checked and written under the account lock. Whether it was stored; an error only when
// the lock or the write fails.
Result<bool, AccountServiceError> store_access_token_made_from(const std::string& app_data_dir,
                                                               const std::string& refresh_token,
                                                               const std::string& access_token);

// Takes the account lock of the app data directory, creating the directory (and its parents) and
// the lock file if missing. Every writer of the token files holds it, and so does whoever reads or
// rewrites the kept results; it is held for local file work only, never across a request. The
// error is the operating system's description.
Result<files::FileLock> lock_account_files(const std::string& app_data_dir);

// The student an access token was issued to: its `sub` claim, read as the expiry is (no signature
// check, expired or not). Nothing when the token is unreadable or names no subject as a string.
std::optional<std::string> token_subject(const std::string& token);

// The subject of the stored jwt.txt, expired or not: the student the stored tokens belong to.
std::optional<std::string> stored_token_subject(const std::string& app_data_dir);

// The content of refresh.txt; the error is the operating system's or the UTF-8 check's text.
Result<std::string> read_refresh_token(const std::string& app_data_dir);

// Writes jwt.txt (owner-only, replaced as a whole), creating the directory and its parents.
Result<void, AccountServiceError> store_access_token(const std::string& app_data_dir, const std::string& token);

// Deletes jwt.txt. No file there (missing, a directory in its place, or a path through a file)
// holds no token, so is no failure.
Result<void, AccountServiceError> remove_access_token(const std::string& app_data_dir);

// Writes refresh.txt (owner-only, replaced as a whole), creating the directory and its parents.
Result<void, AccountServiceError> store_refresh_token(const std::string& app_data_dir, const std::string& token);

enum class TokenExpiry {
    NotExpired,
    Expired,
    // Not a JWT whose claims hold an integer `exp`; treated as expired.
    Unreadable,
};

// Reads the `exp` claim (no signature check) and compares it with the clock in whole seconds. A
// token is already expired during the second that `exp` names.
TokenExpiry is_token_expired(const std::string& token,
                             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}
