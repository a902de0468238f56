#pragma once

#include "result.h"

#include <string>
#include <string_view>

namespace velmora {

// Strict base64 with the URL-safe alphabet ("-" and "_"): the length must be a multiple of four,
// "=" may only pad the end in the canonical amount, and the bits left over by the last character
// must be zero, so every byte string has exactly one accepted encoding.
Result<std::string> decode_base64url(std::string_view text);

}
