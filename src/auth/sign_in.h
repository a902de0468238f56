#pragma once

#include "result.h"
#include "services/service_settings.h"

#include <string>

namespace velmora::auth {

// Command check_sign_in_status: validates the stored refresh token afresh and stores the access
// token that comes back. false when there is no usable refresh token or the service refuses it;
// an error only when the new access token cannot be stored.
Result<bool> check_sign_in_status(const ServiceSettings&, const std::string& app_data_dir);

// Command signin: login, then validation of the login's answer, then both token files. Nothing is
// written unless the login and its validation both succeeded.
Result<void> signin(const ServiceSettings&, const std::string& app_data_dir, const std::string& username,
                    const std::string& password);

}
