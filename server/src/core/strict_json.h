#pragma once

#include "core/result.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace velmora::server {

// Arrays and objects inside one another, the outermost counted: far more than any document the
// services exchange, and few enough that a hostile one costs nothing to refuse.
constexpr int kMaxJsonDepth = 32;

// Parses a JSON text that names no member twice in one object and nests at most kMaxJsonDepth
// arrays and objects. Never throws. nlohmann keeps the last of two equal keys where other readers keep the
// first, so a repeated key could mean one thing to a proxy or a log and another to us.
Result<nlohmann::json> parse_strict_json(std::string_view text);

}
