#pragma once

#include "result.h"
#include "services/service_settings.h"

#include <chrono>
#include <string>

namespace velmora {

// The failure of an account operation or of a token-file write. It leaves its operation as its
// display form, e.g. "Post error: Failed to signin: error sending request for url (...)".
struct AccountServiceError {
    enum class Kind {
        // Sending failed or no answer came; also a refusing status where the status is tested.
        Post,
        // The answer's body could not be read, or is not the expected record.
        Parse,
        // Creating the app data directory or writing a token file failed.
        File,
    };
    Kind kind;
    std::string message;

    std::string display() const;
};

// The account details record, as the service sends it and as the UI receives it.
struct Info {
    std::string first_name;
    std::string last_name;
    std::string username;
};

// POST /accounts/validate: the refresh token for a new access token (the answer's `jwt_token`).
// The status is not looked at: any answer that is a JwtToken record counts, whatever its `valid`.
Result<std::string, AccountServiceError> validate_refresh_token(const ServiceSettings&,
                                                                const std::string& refresh_token);

// POST /accounts/login: the whole answer body as text, whatever the status. Whether it is a refresh
// token is decided by validating it.
Result<std::string, AccountServiceError> request_login(const ServiceSettings&, const std::string& username,
                                                       const std::string& password);

// POST /accounts/register: succeeds on 201 only.
Result<void, AccountServiceError> request_registration(const ServiceSettings&, const std::string& first_name,
                                                       const std::string& last_name, const std::string& username,
                                                       const std::string& password);

// POST /accounts/logout with {"token": <refresh token>}: asks the service to revoke the refresh
// token. The service answers 204; any answer counts as heard, since nothing here can do more about
// a refusal. Only a request not sent, or unanswered within `time_limit`, fails.
Result<void, AccountServiceError> request_logout(const ServiceSettings&, const std::string& refresh_token,
                                                 std::chrono::milliseconds time_limit);

// GET /accounts/fetch with the access token. The status is not looked at; the body decides.
Result<Info, AccountServiceError> fetch_account_info(const ServiceSettings&, const std::string& access_token);

}
