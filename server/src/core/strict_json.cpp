/*
 * Parses a JSON text with nlohmann's parser while a callback watches the events for repeated
 * member names and deep nesting. The callback only records what it finds in locals; the verdict
 * comes after parsing, with broken syntax reported first, then depth, then the repeated name.
 */
#include "core/strict_json.h"

#include <set>
#include <string>
#include <vector>

namespace velmora::server {

using nlohmann::json;

Result<json> parse_strict_json(std::string_view text)
{
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> repeated_key;
    bool too_deep = false;
    auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case json::parse_event_t::object_end:
            if (!open_objects.empty())
                open_objects.pop_back();
            break;
        case json::parse_event_t::key:
            // One set per open object, so {"a":1,"b":{"a":2}} passes while {"a":1,"a":2} is
            // refused. The first repeat found is the one reported.
            if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second && !repeated_key)
                repeated_key = parsed.get<std::string>();
            break;
        default:
            break;
        }
        // depth counts the arrays and objects around the one that starts here.
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)
            && depth + 1 > kMaxJsonDepth)
            too_deep = true;
        // False would make the parser discard the value.
        return true;
    };
    auto value = json::parse(text.begin(), text.end(), watch, false);
    if (value.is_discarded())
        return Error::invalid("the body is not valid JSON");
    // The 32nd level starts at depth 31 and passes; a 33rd sets the flag.
    if (too_deep)
        return Error::invalid("the body nests arrays and objects more than " + std::to_string(kMaxJsonDepth) + " deep");
    if (repeated_key)
        return Error::invalid("the body names member " + *repeated_key + " twice");
    return value;
}

}
