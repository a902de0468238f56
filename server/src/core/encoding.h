#pragma once

#include "core/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::server {

// base64url without padding, as JWTs and our refresh tokens use it.
std::string base64url_encode(std::span<const unsigned char> bytes);
// Strict: the URL-safe alphabet only, no padding, no whitespace, no stray bits.
Result<std::vector<unsigned char>> base64url_decode(std::string_view text);

std::string hex_encode(std::span<const unsigned char> bytes);
Result<std::vector<unsigned char>> hex_decode(std::string_view text);

// Decodes one percent-encoded path segment. Refuses a '%' not followed by two hex digits rather
// than guessing, so one name never has two spellings.
Result<std::string> percent_decode_segment(std::string_view segment);

bool is_valid_utf8(std::string_view text);
bool has_control_characters(std::string_view text);

// A name that arrives from a client and ends up in storage and in JSON answers: valid UTF-8,
// no control characters, at most max_bytes long.
Result<std::string> checked_name(std::string_view text, std::size_t max_bytes, std::string_view what);

}
