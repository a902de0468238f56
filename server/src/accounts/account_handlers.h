#pragma once

#include "accounts/account_service.h"
#include "http/router.h"

namespace velmora::server {

// POST /accounts/register, /accounts/login, /accounts/validate and GET /accounts/fetch.
void add_account_routes(Router& router, AccountService& accounts);

// Answers a request whose bearer token is missing or refused.
Response unauthorized(std::string message);

}
