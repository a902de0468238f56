#pragma once

#include "result.h"
#include "services/account_service.h"
#include "services/service_settings.h"

#include <chrono>
#include <string>

namespace velmora::details {

// Command handle_sign_up: creates the account at the service; stores nothing locally.
Result<void> handle_sign_up(const ServiceSettings&, const std::string& first_name, const std::string& last_name,
                            const std::string& username, const std::string& password);

// Command get_account_details: the signed-in user's names.
Result<Info> get_account_details(const ServiceSettings&, const std::string& app_data_dir);

// How long a sign-out waits for the service to hear of it. The revocation is a courtesy to the
// account's safety, not a condition of signing out: a service that is down or slow must not keep
// the student signed in, nor hold the window on the menu for long.
inline constexpr std::chrono::milliseconds kSignOutRevocationLimit{2000};

// Command handle_sign_out: asks the service to revoke the stored refresh token (POST
// /accounts/logout, waiting at most kSignOutRevocationLimit, whatever comes of it), then deletes
// refresh.txt and jwt.txt. Results kept for a later grading stay: they wait for their student.
Result<void> handle_sign_out(const ServiceSettings&, const std::string& app_data_dir);

}
