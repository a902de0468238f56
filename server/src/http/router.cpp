/*
 * Keeps a table of routes and turns a request into an answer by scanning it in order of
 * registration. Both dispatch forms, the lane lookup and the busy answer go through the same
 * match(), so they agree on which route a request belongs to. A match holds either a route or a
 * ready refusal, never neither, and callers rely on that when they dereference the refusal. The
 * handler then runs on the calling thread, and exceptions become a 500 at this level. The const
 * methods read the table without a lock, so routes have to be added before requests are served.
 */
#include "http/router.h"

#include "core/encoding.h"

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>

namespace velmora::server {

// The pieces are views into the argument, which must outlive them. Empty segments are kept: "/"
// gives one empty segment and "/a//b" gives "a", "", "b", so a trailing or doubled slash changes
// the count and with it the routes that fit.
std::vector<std::string_view> split_path(std::string_view path)
{
    std::vector<std::string_view> segments;
    if (path.empty() || path.front() != '/')
        return segments;
    std::size_t start = 1;
    while (true) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            segments.push_back(path.substr(start));
            break;
        }
        segments.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return segments;
}

static bool is_placeholder(std::string_view segment)
{
    return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

Response busy_json_response()
{
    return Response::error(http::status::service_unavailable, "the service is busy; try again in a moment")
        .with_header("Retry-After", std::to_string(kBusyRetryAfterSeconds));
}

// Segments are copied into strings because split_path only returns views of the pattern. A pattern
// without a leading '/' yields no segments and can match no request.
void Router::add(http::verb method, std::string_view pattern, Handler handler, Lane lane, Handler busy)
{
    std::vector<std::string> segments;
    for (auto segment : split_path(pattern))
        segments.emplace_back(segment);
    m_routes.push_back({method, std::move(segments), std::move(handler), lane, std::move(busy), {}});
}

void Router::add_deferred(http::verb method, std::string_view pattern, DeferredHandler handler)
{
    std::vector<std::string> segments;
    for (auto segment : split_path(pattern))
        segments.emplace_back(segment);
    m_routes.push_back({method, std::move(segments), {}, Lane::Inline, {}, std::move(handler)});
}

// The first registered route that fits path and method wins, so a literal route must be added
// before a placeholder route of the same shape. Literals are compared with the raw segment, before
// any decoding.
Router::Match Router::match(const Request& request) const
{
    if (request.path.empty() || request.path.front() != '/')
        return {nullptr, {}, Response::error(http::status::bad_request, "the request target must be a path")};
    auto segments = split_path(request.path);
    bool path_matched = false;
    std::string allowed;
    for (const auto& route : m_routes) {
        if (route.segments.size() != segments.size())
            continue;
        PathParameters parameters;
        bool matches = true;
        std::optional<Error> decode_error;
        for (std::size_t i = 0; i < segments.size() && matches; ++i) {
            if (is_placeholder(route.segments[i])) {
                // A failed decode is only remembered, because a later literal may still rule this
                // route out.
                auto decoded = percent_decode_segment(segments[i]);
                if (!decoded)
                    decode_error = decoded.error();
                else
                    parameters.push_back(std::move(decoded.value()));
            } else {
                matches = route.segments[i] == segments[i];
            }
        }
        if (!matches)
            continue;
        path_matched = true;
        // The path exists under another method. The scan goes on, since a later route may take
        // this method; if none does, the methods gathered here become the Allow field of the 405.
        if (route.method != request.method) {
            if (!allowed.empty())
                allowed += ", ";
            allowed += std::string(http::to_string(route.method));
            continue;
        }
        if (decode_error)
            return {
                nullptr, {}, Response::error(http::status::bad_request, "bad path segment: " + decode_error->message)};
        return {&route, std::move(parameters), std::nullopt};
    }
    if (path_matched)
        return {nullptr,
                {},
                Response::error(http::status::method_not_allowed, "method not allowed").with_header("Allow", allowed)};
    return {nullptr, {}, Response::error(http::status::not_found, "no such endpoint")};
}

// Blocks in get() until a deferred handler replies, which also keeps the request alive for that
// handler.
Response Router::dispatch(const Request& request) const noexcept
{
    try {
        auto found = match(request);
        if (!found.route)
            return std::move(*found.refusal);
        if (found.route->deferred) {
            auto answer = std::make_shared<std::promise<Response>>();
            auto answered = answer->get_future();
            dispatch_deferred(request, [answer](Response response) { answer->set_value(std::move(response)); });
            return answered.get();
        }
        return found.route->handler(request, found.parameters);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora-server: handler failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "velmora-server: handler failed\n");
    }
    return Response::error(http::status::internal_server_error, "internal error");
}

// A reply that goes out once: a handler that throws after handing its reply on may still call it.
static Reply once(Reply reply)
{
    // The flag is shared because std::function copies its target: all copies of the reply must see
    // the same flag. The atomic exchange lets one caller through even when two threads answer
    // together.
    auto sent = std::make_shared<std::atomic<bool>>(false);
    return [sent, reply = std::move(reply)](Response response) {
        if (!sent->exchange(true))
            reply(std::move(response));
    };
}

void Router::dispatch_deferred(const Request& request, Reply given) const noexcept
{
    Reply reply = once(std::move(given));
    try {
        auto found = match(request);
        if (!found.route) {
            reply(std::move(*found.refusal));
            return;
        }
        if (!found.route->deferred) {
            reply(found.route->handler(request, found.parameters));
            return;
        }
        // Passes a copy of the reply, so the 500 below can still be sent if the handler throws.
        // The parameters belong to this call and are gone once it returns, so a handler that
        // answers later needs its own copy of them.
        found.route->deferred(request, found.parameters, reply);
        return;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora-server: handler failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "velmora-server: handler failed\n");
    }
    reply(Response::error(http::status::internal_server_error, "internal error"));
}

Lane Router::lane_for(const Request& request) const noexcept
{
    try {
        auto found = match(request);
        return found.route ? found.route->lane : Lane::Quick;
    } catch (...) {
        return Lane::Quick;
    }
}

// Matches again so that the route's own busy handler gets its path parameters.
Response Router::busy_response(const Request& request) const noexcept
{
    try {
        auto found = match(request);
        if (found.route && found.route->busy)
            return found.route->busy(request, found.parameters);
        return busy_json_response();
    } catch (...) {
        return Response::error(http::status::internal_server_error, "internal error");
    }
}

}
