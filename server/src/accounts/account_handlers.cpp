#include "accounts/account_handlers.h"

#include "core/names.h"
#include "http/failure_response.h"
#include "http/json_body.h"

#include <base/try.h>

#include <cstdio>
#include <optional>

namespace velmora::server {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxNameBytes = 100;
constexpr std::size_t kMaxUsernameBytes = 64;
// Argon2 takes any length, but a megabyte "password" is only a way to burn our CPU.
constexpr std::size_t kMaxPasswordBytes = 1024;
constexpr std::size_t kMaxTokenBytes = 512;

Response bad_request(const Error& error) { return Response::error(http::status::bad_request, error.message); }

Response handle_register(AccountService& accounts, const Request& request)
{
    auto body = parse_json_object(request.body);
    if (!body)
        return bad_request(body.error());
    auto first_name = string_member(body.value(), "first_name", kMaxNameBytes, EmptyAllowed::Yes);
    auto last_name = string_member(body.value(), "last_name", kMaxNameBytes, EmptyAllowed::Yes);
    auto username = string_member(body.value(), "username", kMaxUsernameBytes, EmptyAllowed::No);
    if (username)
        username = checked_visible_name(username.value(), kMaxUsernameBytes, "member username");
    auto password = string_member(body.value(), "password", kMaxPasswordBytes, EmptyAllowed::No);
    for (const Error* error : {first_name ? nullptr : &first_name.error(), last_name ? nullptr : &last_name.error(),
                               username ? nullptr : &username.error(), password ? nullptr : &password.error()}) {
        if (error)
            return bad_request(*error);
    }
    auto created = accounts.register_account(
        {first_name.value(), last_name.value(), username.value(), password.value()}, request.client_network);
    if (!created) {
        if (created.error().kind == ErrorKind::Conflict)
            return Response::error(http::status::conflict, created.error().message);
        return failure_response(created.error());
    }
    if (auto* throttled = std::get_if<Throttled>(&created.value()))
        return Response::error(http::status::too_many_requests,
                               "too many registrations from this address; try again later")
            .with_header("Retry-After", std::to_string(throttled->retry_after_seconds));
    auto user = std::get<UserId>(created.value());
    return Response::json(http::status::created,
                          json{{"user_id", std::to_string(user)}, {"username", username.value()}});
}

Response handle_login(AccountService& accounts, const Request& request)
{
    // Every refusal here is plain text, never a token-shaped answer: the client validates
    // whatever text a login returns, and a refusal must fail that validation.
    auto body = parse_json_object(request.body);
    if (!body)
        return Response::text(http::status::bad_request, body.error().message);
    auto username = string_member(body.value(), "username", kMaxUsernameBytes, EmptyAllowed::Yes);
    auto password = string_member(body.value(), "password", kMaxPasswordBytes, EmptyAllowed::Yes);
    if (!username)
        return Response::text(http::status::bad_request, username.error().message);
    if (!password)
        return Response::text(http::status::bad_request, password.error().message);
    // The name is not held to the rules of registration here: accounts made before those rules
    // must still sign in, and any other name is simply not one that exists.
    auto outcome = accounts.login(username.value(), password.value(), request.client_network);
    if (!outcome) {
        // Plain text like every other answer of this route: the client shows a sign-in's answer
        // as it comes.
        if (outcome.error().kind == ErrorKind::Unavailable)
            return Response::text(http::status::service_unavailable, outcome.error().message)
                .with_header("Retry-After", std::to_string(kUnavailableRetryAfterSeconds));
        std::fprintf(stderr, "velmora-server: %s\n", outcome.error().message.c_str());
        return Response::text(http::status::internal_server_error, "internal error");
    }
    if (auto* token = std::get_if<std::string>(&outcome.value()))
        return Response::text(http::status::ok, *token);
    if (auto* throttled = std::get_if<Throttled>(&outcome.value()))
        return Response::text(http::status::too_many_requests, "too many failed sign-in attempts; try again later")
            .with_header("Retry-After", std::to_string(throttled->retry_after_seconds));
    return Response::text(http::status::unauthorized, "invalid username or password");
}

// The refresh token of a validate or logout body, `{"token": "..."}`. Nothing when the member is
// a string that cannot be one of ours (over-long or odd): that is no malformed request, just a
// token that signs nobody in. An error for a malformed body.
Result<std::optional<std::string>> refresh_token_in(const Request& request)
{
    auto body = TRY(parse_json_object(request.body));
    auto token = string_member(body, "token", kMaxTokenBytes, EmptyAllowed::Yes);
    if (token)
        return std::optional<std::string>(std::move(token).value());
    if (body.contains("token") && body["token"].is_string())
        return std::optional<std::string>();
    return token.error();
}

Response handle_validate(AccountService& accounts, const Request& request)
{
    auto token = refresh_token_in(request);
    if (!token)
        return bad_request(token.error());
    if (!token.value())
        return unauthorized("invalid or expired refresh token");
    auto issued = accounts.exchange_refresh_token(*token.value());
    if (!issued)
        return failure_response(issued.error());
    // A refusal must never carry jwt_token, user_id and valid: the client counts any object of
    // that shape as a successful validation, whatever `valid` says.
    if (!issued.value())
        return unauthorized("invalid or expired refresh token");
    return Response::json(http::status::ok,
                          json{
                              {"jwt_token", issued.value()->token},
                              {"user_id", std::to_string(issued.value()->user)},
                              {"valid", true},
                          });
}

// Sign-out. The token comes as validate takes it; whatever it is, once this answers 204 it signs
// nobody in, so an unknown, expired or already revoked token is answered alike: the client
// only needs to know it is done.
Response handle_logout(AccountService& accounts, const Request& request)
{
    auto token = refresh_token_in(request);
    if (!token)
        return bad_request(token.error());
    // None of ours, so nothing is left to revoke.
    if (!token.value())
        return Response::empty(http::status::no_content);
    if (auto revoked = accounts.revoke_refresh_token(*token.value()); !revoked)
        return failure_response(revoked.error());
    return Response::empty(http::status::no_content);
}

Response handle_fetch(AccountService& accounts, const Request& request)
{
    auto user = accounts.authenticate(request.authorization);
    if (!user)
        return failure_response(user.error());
    if (!user.value())
        return unauthorized("missing, invalid or expired access token");
    return Response::json(http::status::ok,
                          json{
                              {"first_name", user.value()->first_name},
                              {"last_name", user.value()->last_name},
                              {"username", user.value()->username},
                          });
}

}

Response unauthorized(std::string message)
{
    return Response::error(http::status::unauthorized, std::move(message)).with_header("WWW-Authenticate", "Bearer");
}

void add_account_routes(Router& router, AccountService& accounts)
{
    // Both hash a password: they run on the password-hashing lane, and a full lane answers 503.
    router.add(
        http::verb::post, "/accounts/register",
        [&accounts](const Request& request, const PathParameters&) { return handle_register(accounts, request); },
        Lane::PasswordHashing);
    router.add(
        http::verb::post, "/accounts/login",
        [&accounts](const Request& request, const PathParameters&) { return handle_login(accounts, request); },
        Lane::PasswordHashing,
        [](const Request&, const PathParameters&) {
            // Plain text, as every refusal of a login.
            return Response::text(http::status::service_unavailable, "the service is busy; try again in a moment")
                .with_header("Retry-After", std::to_string(kBusyRetryAfterSeconds));
        });
    router.add(http::verb::post, "/accounts/validate", [&accounts](const Request& request, const PathParameters&) {
        return handle_validate(accounts, request);
    });
    router.add(http::verb::post, "/accounts/logout",
               [&accounts](const Request& request, const PathParameters&) { return handle_logout(accounts, request); });
    router.add(http::verb::get, "/accounts/fetch",
               [&accounts](const Request& request, const PathParameters&) { return handle_fetch(accounts, request); });
}

}
