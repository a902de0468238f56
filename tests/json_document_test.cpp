// Strict JSON reading: what the reader accepts, and where its errors point. How commands decode
// their arguments from it is in command_arguments_test.cpp.

#include "command_arguments.h"
#include "support/command_call.h"
#include "json/json_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

using testing::ContainsRegex;

namespace {

using test_support::parsed;
using velmora::json::Document;

TEST(JsonDocument, AcceptsExactlyOneValueWithWhitespaceAround)
{
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"a":1})", true},
        {" \n\t\r{\"a\":1} \r\n\t ", true},
        {R"([{"a":1},{"a":2}])", true},  // the same key in two objects is no duplicate
        {R"("text")", true},
        {"", false},
        {"   ", false},
        {R"({"a":1} x)", false},
        {R"({"a":1}{"b":2})", false},
        {R"({"a":1},)", false},
        {R"({"a":1,})", false},
        {R"({'a':1})", false},
        {R"({"a":1,"a":2})", false},
        {R"({"x":{"a":1,"a":1}})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Document::parse(c.text).has_value(), c.accepted) << c.text;
}

TEST(JsonDocument, ErrorsNameTheLineAndColumn)
{
    auto trailing = Document::parse("{\"ai\": true}\nnot json");
    ASSERT_FALSE(trailing);
    EXPECT_THAT(trailing.error(), ContainsRegex("line 2, column [0-9]+"));

    auto duplicate = Document::parse(R"({"ai":true,"ai":false})");
    ASSERT_FALSE(duplicate);
    EXPECT_THAT(duplicate.error(), ContainsRegex("^duplicate field `ai` at line 1, column [0-9]+$"));

    // Whatever the parser reports, its internal exception tag is not part of the text.
    auto empty = Document::parse("");
    ASSERT_FALSE(empty);
    EXPECT_THAT(empty.error(), ContainsRegex("^parse error at line 1, column [0-9]+"));
}

TEST(JsonDocument, NumbersBeyondADoubleAreParseErrorsNotExceptions)
{
    // The parser reports these through another exception type than its syntax errors; they must
    // still come back as a failed parse with a position, never as a stray exception.
    for (const auto* text : {"1e400", "{\"exp\": -1e400}", "[0, 2.5e999]"}) {
        std::optional<velmora::Result<Document>> parsed_text;
        EXPECT_NO_THROW(parsed_text.emplace(Document::parse(text))) << text;
        ASSERT_TRUE(parsed_text) << text;
        ASSERT_FALSE(*parsed_text) << text;
        EXPECT_THAT(parsed_text->error(), ContainsRegex("line 1, column [0-9]+")) << text;
    }
}

TEST(JsonDocument, RecordErrorsPointAtTheOffendingValue)
{
    auto document = parsed("[\n  {\"topic\": \"a\"}\n]");
    velmora::json::Cursor root(document);
    auto result = velmora::AssesmentResult::from_json(root.element(0, document.root()[0]));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "missing field `correct` at line 2, column 16");
}

}
