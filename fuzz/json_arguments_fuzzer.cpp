// The JSON reader and the decoding of command arguments: any text the page could send. Nothing may
// crash, leak or overflow, a parsed value stays within the nesting limit, and what parses once
// parses again when written back.

#include "command_arguments.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

std::size_t depth_of(const velmora::json::Value& value)
{
    std::size_t deepest = 0;
    if (value.is_structured()) {
        for (const auto& child : value)
            deepest = std::max(deepest, depth_of(child));
        return deepest + 1;
    }
    return 0;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<const char*>(data), size);
    auto document = velmora::json::Document::parse(text);
    if (!document)
        return 0;
    const auto& root = document.value().root();
    if (depth_of(root) > velmora::json::kMaxNestingDepth)
        std::abort();

    const auto written = velmora::json::write_compact(root);
    if (!velmora::json::Document::parse(written))
        std::abort();

    // Every argument kind, under the keys the commands use, with positions for the errors.
    velmora::CommandArguments const arguments("grade_assessment", root);
    (void)arguments.string("app_data_dir");
    (void)arguments.unsigned_integer("amount");
    (void)arguments.signed_integer("amount");
    (void)arguments.boolean("correct");
    (void)arguments.results("results");
    if (root.is_object()) {
        velmora::json::Cursor const cursor(document.value());
        for (const auto& [key, value] : root.items())
            (void)velmora::json::read_record(cursor.member(key, value), "AssesmentResult", {"topic", "correct"},
                                             velmora::json::PositionalForm::Accepted);
    }
    return 0;
}
