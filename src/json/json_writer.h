#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace velmora::json {

// Compact text for request bodies and command replies. Non-finite numbers become null; text that is
// not valid UTF-8 is written with replacement characters instead of failing.
inline std::string write_compact(const nlohmann::ordered_json& value)
{
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Two-space pretty text with no trailing newline, as kept in settings files.
inline std::string write_pretty(const nlohmann::ordered_json& value)
{
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}
