#include "http/message.h"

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

Response Response::empty(http::status status)
{
    return {status, {}, {}, {}};
}

Response Response::error(http::status status, std::string message)
{
    return json(status, nlohmann::json {{"error", std::move(message)}});
}

}
