/*
 * Holds the steps the service calls share: building a JSON request, adding the token, sending, and
 * sorting the outcome into an answer or a described failure. The functions keep no state between
 * calls.
 */
#include "services/service_requests.h"

#include "json/json_writer.h"

namespace velmora {

HttpRequest json_request(HttpMethod method, std::string url,
                         std::initializer_list<std::pair<std::string_view, std::string_view>> members)
{
    json::Value body = json::Value::object();
    for (const auto& [name, value] : members)
        body[std::string(name)] = std::string(value);
    HttpRequest request;
    request.method = method;
    request.url = std::move(url);
    request.headers.emplace_back("content-type", "application/json");
    request.body = json::write_compact(body);
    return request;
}

// Appends without looking for an existing authorization header, so call it once per request.
void add_bearer_token(HttpRequest& request, std::string_view access_token)
{
    request.headers.emplace_back("authorization", "Bearer " + std::string(access_token));
}

Result<json::Document> decode_json_body(const HttpResponse& response)
{
    // The parser's own reason is dropped, so callers see one fixed text for any malformed body.
    auto document = json::Document::parse(response.body);
    if (!document)
        return Failure{std::string(kBodyDecodingError)};
    return std::move(document).value();
}

bool is_success_status(long status) { return status >= 200 && status <= 299; }

Result<HttpResponse> send_expecting_success(const HttpRequest& request, const FailurePrefixes& prefixes)
{
    auto response = send_request(request);
    // The order of the three checks decides the message: no answer, then a bad status, then a
    // broken body. A 404 whose body broke off is reported as a refusal with empty body text, while
    // a 200 in the same state gets the body prefix.
    if (!response && response.error().kind == HttpError::Kind::Send)
        return Failure{std::string(prefixes.send) + response.error().description};
    // A refusal is reported even when its body broke off: the status is what matters there.
    long status = response ? response.value().status : response.error().status;
    if (!is_success_status(status))
        return Failure{std::string(prefixes.refusal) + status_text(status) + ": "
                       + (response ? response.value().text() : std::string())};
    if (!response)
        return Failure{std::string(prefixes.body) + response.error().description};
    return std::move(response).value();
}

}
