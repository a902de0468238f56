#pragma once

#include <string>
#include <string_view>

namespace velmora {

// A topic or skill name as exactly one path segment: its UTF-8 bytes with A-Z, a-z, 0-9 and
// "-" "." "_" "~" kept and every other byte written as %XX (uppercase hex). Without it a name
// holding "/", "?", "#" or "%" would address another path, or start a query or a fragment.
std::string encode_path_segment(std::string_view name);

}
