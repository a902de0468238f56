/*
 * Turns a request body into a JSON object and reads required members out of it by type. Failures
 * come back as error results, with the member's name in the message where one is at fault.
 */
#include "http/json_body.h"

#include "core/encoding.h"
#include "core/strict_json.h"

#include <base/try.h>

namespace velmora::server {

using nlohmann::json;

Result<json> parse_json_object(std::string_view body)
{
    auto value = TRY(parse_strict_json(body));
    if (!value.is_object())
        return Error::invalid("the body must be a JSON object");
    return value;
}

Result<std::string> string_member(const json& object, std::string_view key, std::size_t max_bytes,
                                  EmptyAllowed empty_allowed)
{
    // On a value that is not an object, find() gives end(), so that too is reported as a missing
    // member. A member set to null is present and fails the type check instead.
    auto member = object.find(key);
    if (member == object.end())
        return Error::invalid("missing member " + std::string(key));
    if (!member->is_string())
        return Error::invalid("member " + std::string(key) + " must be a string");
    const auto& text = member->get_ref<const std::string&>();
    if (text.empty() && empty_allowed == EmptyAllowed::No)
        return Error::invalid("member " + std::string(key) + " must not be empty");
    return checked_name(text, max_bytes, "member " + std::string(key));
}

Result<bool> bool_member(const json& object, std::string_view key)
{
    auto member = object.find(key);
    if (member == object.end())
        return Error::invalid("missing member " + std::string(key));
    if (!member->is_boolean())
        return Error::invalid("member " + std::string(key) + " must be true or false");
    // get<bool>() throws on any other type, so the check above has to stay ahead of it.
    return member->get<bool>();
}

}
