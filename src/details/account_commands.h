#pragma once

#include "result.h"
#include "services/account_service.h"
#include "services/service_settings.h"

#include <string>

namespace velmora::details {

// Command handle_sign_up: creates the account at the service; stores nothing locally.
Result<void> handle_sign_up(ServiceSettings const&, std::string const& first_name, std::string const& last_name,
    std::string const& username, std::string const& password);

// Command get_account_details: the signed-in user's names.
Result<Info> get_account_details(ServiceSettings const&, std::string const& app_data_dir);

// Command handle_sign_out: deletes refresh.txt, then jwt.txt. The service is not told.
Result<void> handle_sign_out(std::string const& app_data_dir);

}
