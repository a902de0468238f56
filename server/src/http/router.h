#pragma once

#include "http/message.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::server {

// The decoded values of a route's {placeholders}, in pattern order.
using PathParameters = std::vector<std::string>;
using Handler = std::function<Response(const Request&, const PathParameters&)>;
// Answers a request; called exactly once, from any thread.
using Reply = std::function<void(Response)>;
// A handler that answers through reply, at once or later from another thread. It must copy what
// it keeps of the request: the request lives only until reply is called.
using DeferredHandler = std::function<void(const Request&, const PathParameters&, Reply)>;

// Where a route's handler runs. Quick handlers share the worker pool; handlers that hash a
// password take tens of milliseconds and tens of megabytes each and run on a small pool of their
// own, so that a burst of them never holds up a quick request. Inline handlers run on the I/O
// thread that read the request and never block: they check the request and hand slow work to a
// thread of their own, which answers (see add_deferred).
enum class Lane { Quick, PasswordHashing, Inline };

// Routes by method and path. A pattern is a path whose segments are literals or "{name}"; a
// placeholder matches exactly one segment, which is percent-decoded and handed to the handler,
// so an encoded '/' stays inside the name and can never select another route.
class Router {
public:
    // busy answers a request of this route that its lane has no room for; by default a JSON 503.
    void add(http::verb method, std::string_view pattern, Handler handler, Lane lane = Lane::Quick, Handler busy = {});
    // A route of Lane::Inline.
    void add_deferred(http::verb method, std::string_view pattern, DeferredHandler handler);

    // Never throws: a handler's exception becomes a 500 here, the one place that catches them.
    // Waits for a deferred handler's reply, so never on an I/O thread.
    Response dispatch(const Request& request) const noexcept;
    // Runs the handler of an Inline route, or answers at once when the request has none; reply is
    // called exactly once. Never throws.
    void dispatch_deferred(const Request& request, Reply reply) const noexcept;
    // The lane of the route that takes the request; Quick when none does (the answer is an error).
    Lane lane_for(const Request& request) const noexcept;
    // What to answer, at once, when the request's lane has no room for it: 503 with Retry-After.
    Response busy_response(const Request& request) const noexcept;

private:
    struct Route {
        http::verb method;
        std::vector<std::string> segments;
        Handler handler;
        Lane lane;
        Handler busy;
        DeferredHandler deferred;  // set for Lane::Inline, instead of handler
    };
    struct Match {
        const Route* route = nullptr;
        PathParameters parameters;
        std::optional<Response> refusal;  // 400, 404 or 405 when no route takes the request
    };
    Match match(const Request& request) const;

    std::vector<Route> m_routes;
};

// Splits "/a/b/" into {"a", "b", ""}; the path must start with '/'.
std::vector<std::string_view> split_path(std::string_view path);

// The 503 a full lane answers with, and the seconds it asks the client to wait.
constexpr int kBusyRetryAfterSeconds = 1;
Response busy_json_response();

}
