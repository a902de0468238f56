#pragma once

#include "result.h"
#include "structs/assesment_result.h"
#include "json/json_reader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Decodes the named arguments of one call, one key at a time, in the order the command lists
// them. Errors name the key and the command and end with the reader's reason.
class CommandArguments {
public:
    CommandArguments(std::string_view command, const json::Value& arguments);

    Result<std::string> string(std::string_view key) const;
    Result<std::uint64_t> unsigned_integer(std::string_view key) const;
    Result<std::int32_t> signed_integer(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::vector<AssesmentResult>> results(std::string_view key) const;

    // The error for an argument text that is not JSON at all: it names the argument whose value
    // holds the fault, as for any invalid argument, or, when the fault is in no argument's value,
    // the arguments as a whole. Either way with the reader's reason.
    static std::string unreadable(std::string_view command, const json::ParseFailure&);

private:
    template <typename T, typename Read> Result<T> decode(std::string_view key, Read read) const;

    std::string_view m_command;
    const json::Value& m_arguments;
};

}
