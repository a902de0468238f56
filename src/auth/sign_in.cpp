#include "auth/sign_in.h"

#include "auth/token_store.h"
#include "services/account_service.h"

namespace velmora::auth {

Result<bool> check_sign_in_status(const ServiceSettings& settings, const std::string& app_data_dir)
{
    auto refresh_token = read_refresh_token(app_data_dir);
    if (!refresh_token)
        return false;
    auto access_token = validate_refresh_token(settings, refresh_token.value());
    if (!access_token)
        return false;
    // Stored only beside the refresh token it was made from: a sign-in meanwhile has its own.
    if (auto stored = store_access_token_made_from(app_data_dir, refresh_token.value(), access_token.value()); !stored)
        return Failure{stored.error().display()};
    return true;
}

Result<void> signin(const ServiceSettings& settings, const std::string& app_data_dir, const std::string& username,
                    const std::string& password)
{
    auto refresh_token = request_login(settings, username, password);
    if (!refresh_token)
        return Failure{refresh_token.error().display()};
    // The login answer is taken as text whatever its status; only the service's acceptance of it
    // as a refresh token shows that it was one.
    auto access_token = validate_refresh_token(settings, refresh_token.value());
    if (!access_token)
        return Failure{access_token.error().display()};
    // All three steps under the account lock, so that a refresh of the previous student's token,
    // answered meanwhile, cannot write its access token between them or after them.
    auto lock = lock_account_files(app_data_dir);
    if (!lock)
        return Failure{AccountServiceError{AccountServiceError::Kind::File, std::move(lock).error()}.display()};
    // The old access token goes first: whatever stops the sign-in part-way then leaves either the
    // previous student's refresh token alone or the new one alone, never the new refresh token
    // beside an access token of another account. A lone refresh token is simply refreshed.
    if (auto removed = remove_access_token(app_data_dir); !removed)
        return Failure{removed.error().display()};
    if (auto stored = store_refresh_token(app_data_dir, refresh_token.value()); !stored)
        return Failure{stored.error().display()};
    if (auto stored = store_access_token(app_data_dir, access_token.value()); !stored)
        return Failure{stored.error().display()};
    return {};
}

}
