#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Text in the character set `charset` (a lower-case label such as "windows-1252") as UTF-8, each
// undecodable byte or cut-off sequence as U+FFFD; nullopt when the system knows no such set.
// iconv on POSIX, the Win32 code page converters on Windows.
std::optional<std::string> convert_to_utf8(std::string_view bytes, const std::string& charset);

}
