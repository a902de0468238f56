/*
 * Builds the account requests to the service, sends them and turns the outcome into a value or an
 * AccountServiceError. Operations whose body matters go through exchange, which sorts transport
 * failures into Post and Parse errors; those expecting a record then pass the response to
 * decode_record, with a small function that picks out the members. Registration and logout call
 * send_request themselves, because for them an answer with an unreadable body can still be a
 * success. No state is kept between calls, so tokens come in as arguments and go out as results.
 */
#include "services/account_service.h"

#include "services/service_requests.h"

#include <base/try.h>

#include <optional>
#include <vector>

namespace velmora {

namespace {

using Kind = AccountServiceError::Kind;

// Joins prefix and description with nothing between them, so each prefix has to bring its own
// trailing ": ".
Failure<AccountServiceError> fail(Kind kind, std::string_view prefix, const std::string& description)
{
    return Failure{AccountServiceError{kind, std::string(prefix) + description}};
}

constexpr std::string_view kParsePrefix = "Failed to parse response: ";

// Sends the request; a failure to send becomes a Post error with `post_prefix`, a failure to read
// the body a Parse error.
Result<HttpResponse, AccountServiceError> exchange(const HttpRequest& request, std::string_view post_prefix)
{
    auto response = send_request(request);
    if (!response) {
        const auto& error = response.error();
        // Only a failed send takes the caller's prefix. Once an answer has begun, the failure
        // concerns its body and is worded like any other parse failure.
        if (error.kind == HttpError::Kind::Send)
            return fail(Kind::Post, post_prefix, error.description);
        return fail(Kind::Parse, kParsePrefix, error.description);
    }
    return std::move(response).value();
}

// Reads the body as the named record and builds it from the members' cursors (in field order);
// `build` gives nothing when a member has the wrong type. Every mismatch is the one Parse error of
// a body that does not decode.
template <typename Record, typename Build>
Result<Record, AccountServiceError> decode_record(const HttpResponse& response, std::string_view record_name,
                                                  std::initializer_list<std::string_view> fields, Build build)
{
    // A body that is not JSON keeps the decoder's own error text, while the two later checks, for
    // the record's shape and its member types, both report kBodyDecodingError.
    auto document = decode_json_body(response);
    if (!document)
        return fail(Kind::Parse, kParsePrefix, document.error());
    auto members
        = json::read_record(json::Cursor(document.value()), record_name, fields, json::PositionalForm::Refused);
    if (!members)
        return fail(Kind::Parse, kParsePrefix, kBodyDecodingError);
    std::optional<Record> record = build(members.value());
    if (!record)
        return fail(Kind::Parse, kParsePrefix, kBodyDecodingError);
    return std::move(*record);
}

}

std::string AccountServiceError::display() const
{
    // There is no default case, so compilers can warn here when a Kind is added. The return after
    // the switch covers a value outside the enumerators.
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

Result<std::string, AccountServiceError> validate_refresh_token(const ServiceSettings& settings,
                                                                const std::string& refresh_token)
{
    auto request = json_request(HttpMethod::Post, settings.knowledge_tracing_url + "/accounts/validate",
                                {{"token", refresh_token}});
    auto response = TRY(exchange(request, "Failed to request a JWT Token: "));
    // JwtToken { jwt_token: string, user_id: string, valid: bool }: all three must be there with
    // their types, though only jwt_token is used.
    return decode_record<std::string>(response, "JwtToken", {"jwt_token", "user_id", "valid"},
                                      [](const std::vector<json::Cursor>& members) -> std::optional<std::string> {
                                          auto jwt_token = json::read_string(members[0]);
                                          // The negations test whether each read succeeded, not
                                          // what was read, so an answer with "valid": false still
                                          // passes while "valid": "yes" is a type mismatch.
                                          if (!jwt_token || !json::read_string(members[1])
                                              || !json::read_bool(members[2]))
                                              return std::nullopt;
                                          return std::move(jwt_token).value();
                                      });
}

Result<std::string, AccountServiceError> request_login(const ServiceSettings& settings, const std::string& username,
                                                       const std::string& password)
{
    auto request = json_request(HttpMethod::Post, settings.knowledge_tracing_url + "/accounts/login",
                                {{"username", username}, {"password", password}});
    // TRY lets only transport failures out here. A refusal such as a 401 with a message therefore
    // returns as a success holding that message, and the caller must not take the text for a token
    // before validating it.
    return TRY(exchange(request, "Failed to signin: ")).text();
}

Result<void, AccountServiceError> request_registration(const ServiceSettings& settings, const std::string& first_name,
                                                       const std::string& last_name, const std::string& username,
                                                       const std::string& password)
{
    auto request = json_request(
        HttpMethod::Post, settings.knowledge_tracing_url + "/accounts/register",
        {{"first_name", first_name}, {"last_name", last_name}, {"username", username}, {"password", password}});
    // Does not use exchange, which would turn a broken-off body into a Parse error and lose the
    // status needed below.
    auto response = send_request(request);
    // Only the status matters here, so an answer whose body breaks off after the head still counts.
    long status = 0;
    if (response)
        status = response.value().status;
    else if (response.error().kind == HttpError::Kind::Body)
        status = response.error().status;
    else
        return fail(Kind::Post, "Failed to send new account request: ", response.error().description);
    // Other success codes are refused too: a 200 gives "Failed to create account error code: 200
    // OK".
    if (status != 201)
        return fail(Kind::Post, "Failed to create account error code: ", status_text(status));
    return {};
}

Result<void, AccountServiceError> request_logout(const ServiceSettings& settings, const std::string& refresh_token,
                                                 std::chrono::milliseconds time_limit)
{
    auto request = json_request(HttpMethod::Post, settings.knowledge_tracing_url + "/accounts/logout",
                                {{"token", refresh_token}});
    // The limit covers the whole exchange, so a silent service cannot hold up a sign-out for
    // longer than the caller allows.
    request.time_limit = time_limit;
    auto response = send_request(request);
    // A Body error means the head of an answer did arrive, so it counts as heard. That includes a
    // time limit that runs out while the body is still being read.
    if (!response && response.error().kind == HttpError::Kind::Send)
        return fail(Kind::Post, "Failed to sign out: ", response.error().description);
    return {};
}

Result<Info, AccountServiceError> fetch_account_info(const ServiceSettings& settings, const std::string& access_token)
{
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = settings.knowledge_tracing_url + "/accounts/fetch";
    add_bearer_token(request, access_token);
    // A refusal is not recognised by its status. It surfaces as a Parse error when its body lacks
    // the three string members read below.
    auto response = TRY(exchange(request, "Failed to recieve account information: "));
    return decode_record<Info>(
        response, "Info", {"first_name", "last_name", "username"},
        [](const std::vector<json::Cursor>& members) -> std::optional<Info> {
            auto first_name = json::read_string(members[0]);
            auto last_name = json::read_string(members[1]);
            auto username = json::read_string(members[2]);
            if (!first_name || !last_name || !username)
                return std::nullopt;
            return Info{std::move(first_name).value(), std::move(last_name).value(), std::move(username).value()};
        });
}

}
