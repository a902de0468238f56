#pragma once

#include "http/message.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::server {

// The decoded values of a route's {placeholders}, in pattern order.
using PathParameters = std::vector<std::string>;
using Handler = std::function<Response(const Request&, const PathParameters&)>;

// Routes by method and path. A pattern is a path whose segments are literals or "{name}"; a
// placeholder matches exactly one segment, which is percent-decoded and handed to the handler,
// so an encoded '/' stays inside the name and can never select another route.
class Router {
public:
    void add(http::verb method, std::string_view pattern, Handler handler);

    // Never throws: a handler's exception becomes a 500 here, the one place that catches them.
    Response dispatch(const Request& request) const noexcept;

private:
    struct Route {
        http::verb method;
        std::vector<std::string> segments;
        Handler handler;
    };
    std::vector<Route> m_routes;
};

// Splits "/a/b/" into {"a", "b", ""}; the path must start with '/'.
std::vector<std::string_view> split_path(std::string_view path);

}
