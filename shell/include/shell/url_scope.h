#pragma once

#include <span>
#include <string>
#include <string_view>

namespace shell {

// Whether `text` matches the glob `pattern`, where "*" stands for any run of characters.
bool glob_matches(std::string_view pattern, std::string_view text);

// Whether `url` matches one of `patterns`. The scheme is compared case-insensitively, as URL
// schemes are, so "HTTPS://x" is not a way around a pattern written in lower case.
bool url_in_scope(std::string_view url, std::span<std::string const> patterns);

}
