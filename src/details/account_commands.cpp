#include "details/account_commands.h"

#include "auth/token_store.h"
#include "files/file_io.h"

#include <base/try.h>

namespace velmora::details {

Result<void> handle_sign_up(const ServiceSettings& settings, const std::string& first_name,
                            const std::string& last_name, const std::string& username, const std::string& password)
{
    if (auto registered = request_registration(settings, first_name, last_name, username, password); !registered)
        return Failure{registered.error().display()};
    return {};
}

Result<Info> get_account_details(const ServiceSettings& settings, const std::string& app_data_dir)
{
    auto access_token = TRY(auth::get_access_token(settings, app_data_dir));
    auto info = fetch_account_info(settings, access_token);
    if (!info)
        return Failure{info.error().display()};
    return std::move(info).value();
}

Result<void> handle_sign_out(const ServiceSettings& settings, const std::string& app_data_dir)
{
    TRY(files::create_directories(files::path_from_utf8(app_data_dir)));
    // Told before the files go, since the token is read from them. Its outcome is not waited for
    // beyond the limit and never stops the sign-out: the files are deleted regardless.
    if (auto refresh_token = auth::read_refresh_token(app_data_dir))
        (void)request_logout(settings, refresh_token.value(), kSignOutRevocationLimit);
    // Under the account lock, so that a refresh answered meanwhile cannot write jwt.txt back.
    auto lock = TRY(auth::lock_account_files(app_data_dir));
    TRY(files::remove_file(files::path_in(app_data_dir, auth::kRefreshTokenFile)));
    return files::remove_file(files::path_in(app_data_dir, auth::kAccessTokenFile));
}

}
