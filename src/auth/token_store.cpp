/*
 * Keeps the access token and the refresh token as text files in the app data directory and decides
 * when a stored access token can still be used. A request for an access token reads the stored
 * one, judges it by its expiry claim and otherwise falls through to a refresh, which sends the
 * refresh token to the service and stores the answer under the account lock. The plain store and
 * remove functions do not take that lock themselves, so a caller that must keep the two files
 * consistent has to hold it around them.
 */
#include "auth/token_store.h"

#include "files/file_io.h"
#include "text/base64.h"
#include "text/utf8.h"
#include "json/json_reader.h"

#include <base/try.h>

namespace velmora::auth {

namespace {

// Shared by both token files. The caller supplies one prefix for a failed create and one for a
// failed write, so the error text names the token concerned while the steps stay the same.
Result<void, AccountServiceError> store_token(const std::string& app_data_dir, const char* file_name,
                                              std::string_view create_prefix, std::string_view write_prefix,
                                              const std::string& token)
{
    auto file_error = [](std::string_view prefix, const std::string& description) {
        return Failure{AccountServiceError{AccountServiceError::Kind::File, std::string(prefix) + description}};
    };
    if (auto created = files::create_directories(files::path_from_utf8(app_data_dir)); !created)
        return file_error("Failed to create directory: ", created.error());
    auto written = files::replace_file(files::path_in(app_data_dir, file_name), token, files::FileAccess::OwnerOnly);
    if (!written) {
        const auto& failure = written.error();
        // The prefix follows the step that failed: a file that could not be created is reported
        // differently from one that could not be filled.
        return file_error(failure.step == files::WriteFailure::Step::Create ? create_prefix : write_prefix,
                          failure.description);
    }
    return {};
}

// The claims part of a compact JWT, decoded and parsed; nothing unless the token is exactly three
// dot-separated parts whose middle one is canonical base64url of one JSON value in UTF-8.
std::optional<json::Document> read_claims(const std::string& token)
{
    // Three searches enforce exactly two dots: "a.b" fails at the second search, and "a.b.c.d"
    // fails because the third one finds another dot.
    auto first_dot = token.find('.');
    if (first_dot == std::string::npos)
        return std::nullopt;
    auto second_dot = token.find('.', first_dot + 1);
    if (second_dot == std::string::npos || token.find('.', second_dot + 1) != std::string::npos)
        return std::nullopt;

    std::string claims_part = token.substr(first_dot + 1, second_dot - first_dot - 1);
    // A JWT drops the base64 padding, so it is put back up to a multiple of four: 6 characters
    // give (4 - 2) % 4 = 2 signs, and 8 give (4 - 0) % 4 = 0. The outer modulo is what prevents
    // four signs being added to a part that is already complete.
    claims_part.append((4 - claims_part.size() % 4) % 4, '=');
    auto claims_bytes = decode_base64url(claims_part);
    if (!claims_bytes || !is_valid_utf8(claims_bytes.value()))
        return std::nullopt;

    auto claims = json::Document::parse(claims_bytes.value());
    if (!claims)
        return std::nullopt;
    return std::move(claims).value();
}

}

Result<std::string> get_access_token(const ServiceSettings& settings, const std::string& app_data_dir)
{
    auto stored = files::read_text_file(files::path_in(app_data_dir, kAccessTokenFile));
    if (stored) {
        // Expired and Unreadable both fall through to the refresh below, so a damaged token file
        // is replaced by a new token instead of failing the command.
        if (is_token_expired(stored.value()) == TokenExpiry::NotExpired)
            return std::move(stored).value();
    } else if (stored.error().step == files::ReadFailure::Step::Read) {
        // A token file that exists but cannot be read is reported, not papered over by a refresh.
        return Failure{std::move(stored).error().description};
    }
    return refresh_access_token(settings, app_data_dir);
}

Result<std::string> refresh_access_token(const ServiceSettings& settings, const std::string& app_data_dir)
{
    auto refresh_token = TRY(read_refresh_token(app_data_dir));
    // Runs without the account lock, which must not be held across a request. The refresh token is
    // kept in a local so that it can be compared with the file afterwards.
    auto access_token = validate_refresh_token(settings, refresh_token);
    if (!access_token)
        return Failure{access_token.error().display()};
    // Tests whether the store failed, not the bool inside: a result of false, meaning the refresh
    // token had changed, still lets the new access token be returned.
    if (auto stored = store_access_token_made_from(app_data_dir, refresh_token, access_token.value()); !stored)
        return Failure{stored.error().display()};
    return std::move(access_token).value();
}

Result<bool, AccountServiceError> store_access_token_made_from(const std::string& app_data_dir,
                                                               const std::string& refresh_token,
                                                               const std::string& access_token)
{
    // The validation took a round trip, in which a sign-in may have replaced refresh.txt. Checked
    // and written under the lock that sign-in and sign-out also hold, so nobody replaces it
    // between the check and the write.
    auto lock = lock_account_files(app_data_dir);
    if (!lock)
        return Failure{AccountServiceError{AccountServiceError::Kind::File, std::move(lock).error()}};
    auto current = read_refresh_token(app_data_dir);
    // A refresh.txt that can no longer be read, as after a sign-out, counts as changed: the answer
    // is false and not an error, and jwt.txt is left alone.
    if (!current || current.value() != refresh_token)
        return false;
    TRY(store_access_token(app_data_dir, access_token));
    return true;
}

Result<files::FileLock> lock_account_files(const std::string& app_data_dir)
{
    // The lock file lies inside this directory, so the directory has to exist before the lock can
    // be acquired.
    if (auto created = files::create_directories(files::path_from_utf8(app_data_dir)); !created)
        return Failure{"Failed to create directory: " + created.error()};
    auto lock = files::FileLock::acquire(files::path_in(app_data_dir, kAccountLockFile));
    if (!lock)
        return Failure{"Failed to lock the account files: " + lock.error()};
    return std::move(lock).value();
}

Result<std::string> read_refresh_token(const std::string& app_data_dir)
{
    auto content = files::read_text_file(files::path_in(app_data_dir, kRefreshTokenFile));
    if (!content)
        return Failure{std::move(content).error().description};
    return std::move(content).value();
}

// Expects the caller to hold the account lock where it matters, as store_access_token_made_from
// does when it calls this.
Result<void, AccountServiceError> store_access_token(const std::string& app_data_dir, const std::string& token)
{
    return store_token(app_data_dir, kAccessTokenFile,
                       "Failed to create file for jwt token: ", "Failed to write to jwt token file: ", token);
}

Result<void, AccountServiceError> remove_access_token(const std::string& app_data_dir)
{
    auto removed = files::remove_file_if_present(files::path_in(app_data_dir, kAccessTokenFile));
    if (removed)
        return {};
    return Failure{AccountServiceError{AccountServiceError::Kind::File,
                                       "Failed to create file for jwt token: " + removed.error()}};
}

Result<void, AccountServiceError> store_refresh_token(const std::string& app_data_dir, const std::string& token)
{
    return store_token(app_data_dir, kRefreshTokenFile,
                       "Failed to create file for refresh token: ", "Failed to write to refresh token file: ", token);
}

TokenExpiry is_token_expired(const std::string& token, std::chrono::system_clock::time_point now)
{
    auto claims = read_claims(token);
    // The claims may be any JSON value, such as an array or a number, so the object check has to
    // precede the lookup of a member.
    if (!claims || !claims->root().is_object())
        return TokenExpiry::Unreadable;
    const auto& root = claims->root();
    auto exp_member = root.find("exp");
    if (exp_member == root.end())
        return TokenExpiry::Unreadable;
    auto exp = json::read_i64(json::Cursor(*exp_member));
    if (!exp)
        return TokenExpiry::Unreadable;

    // Rounds down to whole seconds: with an `exp` of 1000, a clock at 999.9 gives 999 and the
    // token is still valid, while 1000.0 gives 1000 and it is expired.
    auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    // A clock set before 1970 cannot be compared sensibly, so the token is not accepted as
    // current.
    if (seconds < 0)
        return TokenExpiry::Unreadable;
    return seconds >= exp.value() ? TokenExpiry::Expired : TokenExpiry::NotExpired;
}

std::optional<std::string> token_subject(const std::string& token)
{
    auto claims = read_claims(token);
    if (!claims || !claims->root().is_object())
        return std::nullopt;
    const auto& root = claims->root();
    auto subject = root.find("sub");
    // An empty subject is treated like a missing one, so a returned value always names somebody.
    if (subject == root.end() || !subject->is_string() || subject->get<std::string>().empty())
        return std::nullopt;
    return subject->get<std::string>();
}

std::optional<std::string> stored_token_subject(const std::string& app_data_dir)
{
    auto stored = files::read_text_file(files::path_in(app_data_dir, kAccessTokenFile));
    // Every read failure gives the same empty answer, so a caller cannot tell a missing file from
    // an unreadable one.
    if (!stored)
        return std::nullopt;
    return token_subject(stored.value());
}

}
