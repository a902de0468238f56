/*
 * Builds the responses that handlers return, and turns a parsed HTTP message into the Request they
 * receive. The caller supplies the client's name, which client_network() can derive from an
 * address.
 */
#include "http/message.h"

#include <algorithm>

namespace velmora::server {

Response Response::json(http::status status, const nlohmann::json& value)
{
    // Replace rather than throw on invalid UTF-8: inputs are checked on the way in, so this only
    // guards against a bug turning into a dropped connection.
    return {status, "application/json", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
}

Response Response::text(http::status status, std::string text)
{
    return {status, "text/plain; charset=utf-8", std::move(text), {}};
}

Response Response::empty(http::status status) { return {status, {}, {}, {}}; }

Response Response::error(http::status status, std::string message)
{
    return json(status, nlohmann::json{{"error", std::move(message)}});
}

Request request_from_message(const http::request<http::string_body>& message, std::string client_network)
{
    Request request;
    request.method = message.method();
    std::string_view target(message.target().data(), message.target().size());
    auto question = target.find('?');
    // Without a '?' the position is npos and substr takes the whole target. Only the first one
    // splits: "/a?b=1?c" gives path "/a" and query "b=1?c".
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos)
        request.query = std::string(target.substr(question + 1));
    // A missing field reads as an empty string, just like one sent empty; of repeated fields the
    // first counts.
    auto authorization = message[http::field::authorization];
    request.authorization = std::string(authorization.data(), authorization.size());
    request.body = message.body();
    request.client_network = std::move(client_network);
    return request;
}

std::string client_network(const boost::asio::ip::address& address)
{
    if (address.is_v4())
        return address.to_v4().to_string();
    auto v6 = address.to_v6();
    // This has to come before the masking below: mapped addresses all begin with eight zero bytes
    // and would otherwise count as one client, "::/64".
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

}
