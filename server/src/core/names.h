#pragma once

#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::server {

// A name that people choose and other people read, a username or a skill name: on top of
// checked_name's rules, no white space at either end, no control character (C1 included) and no
// character that is invisible or turns the direction of the text around it (zero-width spaces
// and joiners, bidirectional marks, embeddings, overrides and isolates, the BOM). Two names that
// look alike on screen should not be two different names.
Result<std::string> checked_visible_name(std::string_view text, std::size_t max_bytes, std::string_view what);

// The username as compared for uniqueness: in Unicode's composed form (NFC), every character
// upper-cased, then lower-cased, which folds "ADA", "Ada" and "ada" (and "ΣΊΣΥΦΟΣ" and "σίσυφος")
// into one key, and "José" typed with a combining accent into the same key as with a precomposed
// "é". Valid UTF-8 in, UTF-8 out; bytes that are not UTF-8 are kept as they are, ASCII letters
// lower-cased.
std::string username_key(std::string_view username);

struct AssignedUsernameKey {
    std::int64_t account = 0;
    std::string username;
    std::optional<std::string> key;  // none: an earlier account holds this name's key
};

// Keys for existing accounts, given oldest first, when the rules that make keys change: where two
// accounts' names now make one key, the older keeps it and the younger gets none, so that it
// still signs in by its exact name while no new account can take any spelling of it. Says on
// stderr which accounts got none.
std::vector<AssignedUsernameKey>
assign_username_keys(const std::vector<std::pair<std::int64_t, std::string>>& accounts);

// What the username looks like, as Unicode's confusables table reduces it (UTS #39 skeleton of
// its key): "paypal" with a Cyrillic "а" has the skeleton of "paypal". Equal skeletons are what
// to look for before calling two names look-alikes.
std::string username_skeleton(std::string_view username);

// Whether two usernames look alike on screen while written in different scripts (Latin "adam"
// and "аdam" with a Cyrillic "а"), the kind of look-alike made to impersonate. Look-alikes within
// one script ("sam1" and "saml") are not: students pick such names honestly.
bool are_mixed_script_look_alikes(std::string_view first, std::string_view second);

// Whether the C.UTF-8 locale, whose tables username_key folds with, is installed. Without it the
// keys would fold ASCII letters only, and uniqueness would depend on the machine.
bool case_folding_available();

}
