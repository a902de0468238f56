#pragma once

#include "core/result.h"

#include <string>
#include <string_view>

namespace velmora::server {

// A name that people choose and other people read, a username or a skill name: on top of
// checked_name's rules, no white space at either end, no control character (C1 included) and no
// character that is invisible or turns the direction of the text around it (zero-width spaces
// and joiners, bidirectional marks, embeddings, overrides and isolates, the BOM). Two names that
// look alike on screen should not be two different names.
Result<std::string> checked_visible_name(std::string_view text, std::size_t max_bytes, std::string_view what);

// The username as compared for uniqueness: every character upper-cased, then lower-cased, which
// folds "ADA", "Ada" and "ada" (and "ΣΊΣΥΦΟΣ" and "σίσυφος") into one key. Valid UTF-8 in, UTF-8
// out; bytes that are not UTF-8 are kept as they are.
std::string username_key(std::string_view username);

// Whether the C.UTF-8 locale, whose tables username_key folds with, is installed. Without it the
// keys would fold ASCII letters only, and uniqueness would depend on the machine.
bool case_folding_available();

}
