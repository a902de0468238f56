#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace velmora::server {

namespace http = boost::beast::http;

// What a handler sees of a request: no transport details, only what routes need.
struct Request {
    http::verb method = http::verb::get;
    std::string path;   // still percent-encoded; the router decodes captured segments
    std::string query;  // the text after '?', if any
    std::string authorization;
    std::string body;
    // The client as throttles and limits count it (see client_network).
    std::string client_network;
};

struct Response {
    http::status status = http::status::ok;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    static Response json(http::status status, const nlohmann::json& value);
    static Response text(http::status status, std::string text);
    static Response empty(http::status status);
    // Every JSON error answer has this one shape: {"error": "..."}.
    static Response error(http::status status, std::string message);

    Response& with_header(std::string name, std::string value)
    {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

// A parsed request as handlers see it: the target split at '?', the authorization header and
// the body.
Request request_from_message(const http::request<http::string_body>& message, std::string client_network);

// The address that counts as one client: an IPv4 address as such (IPv4-mapped IPv6 included),
// an IPv6 address by its /64 network ("2001:db8:1:2::/64"), since one IPv6 host commonly has a
// whole /64 to choose its addresses from.
std::string client_network(const boost::asio::ip::address& address);

}
