#include "services/service_requests.h"

#include "json/json_writer.h"

namespace velmora {

HttpRequest json_request(HttpMethod method, std::string url, std::initializer_list<std::pair<std::string_view, std::string_view>> members)
{
    json::Value body = json::Value::object();
    for (auto const& [name, value] : members)
        body[std::string(name)] = std::string(value);
    HttpRequest request;
    request.method = method;
    request.url = std::move(url);
    request.headers.emplace_back("content-type", "application/json");
    request.body = json::write_compact(body);
    return request;
}

void add_bearer_token(HttpRequest& request, std::string_view access_token)
{
    request.headers.emplace_back("authorization", "Bearer " + std::string(access_token));
}

Result<json::Document> decode_json_body(HttpResponse const& response)
{
    auto document = json::Document::parse(response.body);
    if (!document)
        return Failure { std::string(kBodyDecodingError) };
    return std::move(document).value();
}

}
