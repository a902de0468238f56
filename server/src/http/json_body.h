#pragma once

#include "core/result.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace velmora::server {

enum class EmptyAllowed { Yes, No };

// The request body as one JSON object; never throws.
Result<nlohmann::json> parse_json_object(std::string_view body);

// A required string member, valid UTF-8, free of control characters, at most max_bytes long.
Result<std::string> string_member(const nlohmann::json& object, std::string_view key, std::size_t max_bytes,
                                  EmptyAllowed empty_allowed);
Result<bool> bool_member(const nlohmann::json& object, std::string_view key);

}
