#pragma once

#include <boost/beast/http/status.hpp>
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
    std::string remote_address;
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

}
