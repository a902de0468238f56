#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Replaces every invalid UTF-8 sequence with U+FFFD (one per maximal invalid subpart).
std::string sanitize_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}
