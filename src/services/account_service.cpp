#include "services/account_service.h"

#include "services/service_requests.h"

namespace velmora {

namespace {

using Kind = AccountServiceError::Kind;

Failure<AccountServiceError> fail(Kind kind, std::string_view prefix, std::string const& description)
{
    return Failure { AccountServiceError { kind, std::string(prefix) + description } };
}

constexpr std::string_view kParsePrefix = "Failed to parse response: ";

// Sends the request; a failure to send becomes a Post error with `post_prefix`, a failure to read
// the body a Parse error.
Result<HttpResponse, AccountServiceError> exchange(HttpRequest const& request, std::string_view post_prefix)
{
    auto response = send_request(request);
    if (!response) {
        auto const& error = response.error();
        if (error.kind == HttpError::Kind::Send)
            return fail(Kind::Post, post_prefix, error.description);
        return fail(Kind::Parse, kParsePrefix, error.description);
    }
    return std::move(response).value();
}

// The body as a record with the given string/boolean members; any mismatch is one Parse error.
Result<json::Document, AccountServiceError> decode_record(HttpResponse const& response)
{
    auto document = decode_json_body(response);
    if (!document)
        return fail(Kind::Parse, kParsePrefix, document.error());
    return std::move(document).value();
}

}

std::string AccountServiceError::display() const
{
    switch (kind) {
    case Kind::Post:
        return "Post error: " + message;
    case Kind::Parse:
        return "Parse error: " + message;
    case Kind::File:
        return "File error: " + message;
    }
    return message;
}

Result<std::string, AccountServiceError> validate_refresh_token(ServiceSettings const& settings, std::string const& refresh_token)
{
    auto request = json_request(HttpMethod::Post, settings.knowledge_tracing_url + "/accounts/validate", { { "token", refresh_token } });
    auto response = exchange(request, "Failed to request a JWT Token: ");
    if (!response)
        return Failure { std::move(response).error() };
    auto document = decode_record(response.value());
    if (!document)
        return Failure { std::move(document).error() };

    // JwtToken { jwt_token: string, user_id: string, valid: bool }: all three must be there with
    // their types, though only jwt_token is used.
    json::Cursor root(document.value());
    auto members = json::read_record(root, "JwtToken", { "jwt_token", "user_id", "valid" }, json::PositionalForm::Refused);
    if (!members)
        return fail(Kind::Parse, kParsePrefix, kBodyDecodingError);
    auto jwt_token = json::read_string(members.value()[0]);
    if (!jwt_token || !json::read_string(members.value()[1]) || !json::read_bool(members.value()[2]))
        return fail(Kind::Parse, kParsePrefix, kBodyDecodingError);
    return std::move(jwt_token).value();
}

Result<std::string, AccountServiceError> request_login(ServiceSettings const& settings, std::string const& username, std::string const& password)
{
    auto request = json_request(HttpMethod::Post, settings.knowledge_tracing_url + "/accounts/login",
        { { "username", username }, { "password", password } });
    auto response = exchange(request, "Failed to signin: ");
    if (!response)
        return Failure { std::move(response).error() };
    return response.value().text();
}

Result<void, AccountServiceError> request_registration(ServiceSettings const& settings, std::string const& first_name,
    std::string const& last_name, std::string const& username, std::string const& password)
{
    auto request = json_request(HttpMethod::Post, settings.knowledge_tracing_url + "/accounts/register",
        { { "first_name", first_name }, { "last_name", last_name }, { "username", username }, { "password", password } });
    auto response = send_request(request);
    // Only the status matters here, so an answer whose body breaks off after the head still counts.
    long status = 0;
    if (response)
        status = response.value().status;
    else if (response.error().kind == HttpError::Kind::Body)
        status = response.error().status;
    else
        return fail(Kind::Post, "Failed to send new account request: ", response.error().description);
    if (status != 201)
        return fail(Kind::Post, "Failed to create account error code: ", status_text(status));
    return {};
}

Result<Info, AccountServiceError> fetch_account_info(ServiceSettings const& settings, std::string const& access_token)
{
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = settings.knowledge_tracing_url + "/accounts/fetch";
    add_bearer_token(request, access_token);
    auto response = exchange(request, "Failed to recieve account information: ");
    if (!response)
        return Failure { std::move(response).error() };
    auto document = decode_record(response.value());
    if (!document)
        return Failure { std::move(document).error() };

    json::Cursor root(document.value());
    auto members = json::read_record(root, "Info", { "first_name", "last_name", "username" }, json::PositionalForm::Refused);
    if (!members)
        return fail(Kind::Parse, kParsePrefix, kBodyDecodingError);
    auto first_name = json::read_string(members.value()[0]);
    auto last_name = json::read_string(members.value()[1]);
    auto username = json::read_string(members.value()[2]);
    if (!first_name || !last_name || !username)
        return fail(Kind::Parse, kParsePrefix, kBodyDecodingError);
    return Info { std::move(first_name).value(), std::move(last_name).value(), std::move(username).value() };
}

}
