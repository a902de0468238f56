/*
 * Turns an Error into an HTTP response by its kind alone.
 */
#include "http/failure_response.h"

#include <cstdio>
#include <string>

namespace velmora::server {

Response failure_response(const Error& error)
{
    if (error.kind == ErrorKind::Unavailable)
        return Response::error(http::status::service_unavailable, error.message)
            .with_header("Retry-After", std::to_string(kUnavailableRetryAfterSeconds));
    if (error.kind == ErrorKind::LimitReached)
        return Response::error(http::status::forbidden, error.message);
    // Invalid, Conflict and NotFound also end here as a 500, so a handler that wants another
    // status for them has to answer before calling this.
    std::fprintf(stderr, "velmora-server: %s\n", error.message.c_str());
    return Response::error(http::status::internal_server_error, "internal error");
}

}
