/*
 * Turns the JSON arguments of one command call into typed values, or into an error text that names
 * the command and the key. Each typed getter passes its reader to one shared lookup, which
 * separates a missing key from a value of the wrong kind. The object keeps only a view of the
 * command name and a reference to the parsed arguments, so both must outlive it.
 */
#include "command_arguments.h"

#include <base/try.h>

namespace velmora {

CommandArguments::CommandArguments(std::string_view command, const json::Value& arguments)
    : m_command(command),
      m_arguments(arguments)
{
}

template <typename T, typename Read> Result<T> CommandArguments::decode(std::string_view key, Read read) const
{
    // Members are looked up only in an object; any other JSON value is reported as lacking the
    // key. A key that is present with null is not missing: it goes to the reader, which decides.
    auto found = m_arguments.is_object() ? m_arguments.find(key) : m_arguments.end();
    if (!m_arguments.is_object() || found == m_arguments.end())
        return Failure{"command `" + std::string(m_command) + "` is missing required key `" + std::string(key) + "`"};
    auto value = read(json::Cursor(*found));
    if (!value)
        return Failure{"invalid args `" + std::string(key) + "` for command `" + std::string(m_command)
                       + "`: " + value.error()};
    return std::move(value).value();
}

std::string CommandArguments::unreadable(std::string_view command, const json::ParseFailure& failure)
{
    // With a member `amount` and the command `generate_assessment`, the text begins "invalid args
    // `amount` for command `generate_assessment`: ".
    if (failure.member)
        return "invalid args `" + *failure.member + "` for command `" + std::string(command) + "`: " + failure.reason;
    return "invalid args for command `" + std::string(command) + "`: " + failure.reason;
}

Result<std::string> CommandArguments::string(std::string_view key) const
{
    return decode<std::string>(key, json::read_string);
}

Result<std::uint64_t> CommandArguments::unsigned_integer(std::string_view key) const
{
    return decode<std::uint64_t>(key, json::read_u64);
}

Result<std::int32_t> CommandArguments::signed_integer(std::string_view key) const
{
    return decode<std::int32_t>(key, json::read_i32);
}

Result<bool> CommandArguments::boolean(std::string_view key) const { return decode<bool>(key, json::read_bool); }

Result<std::vector<AssesmentResult>> CommandArguments::results(std::string_view key) const
{
    return decode<std::vector<AssesmentResult>>(
        key, [](const json::Cursor& cursor) -> Result<std::vector<AssesmentResult>> {
            auto const& value = cursor.value();
            if (!value.is_array())
                return Failure{"invalid type: " + json::describe(value) + ", expected a sequence"};
            std::vector<AssesmentResult> results;
            results.reserve(value.size());
            for (std::size_t i = 0; i < value.size(); ++i) {
                // The first bad record ends the loop and its error becomes the error for the whole
                // key, so a partial list is never returned. An empty array gives an empty list.
                results.push_back(TRY(AssesmentResult::from_json(cursor.element(i, value[i]))));
            }
            return results;
        });
}

}
