// Strict JSON reading and the argument kinds that commands decode from the page's argument object.

#include "command_arguments.h"
#include "json/json_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using testing::ContainsRegex;
using testing::StartsWith;

namespace {

using velmora::CommandArguments;
using velmora::json::Document;

Document parsed(std::string const& text)
{
    auto document = Document::parse(text);
    if (!document)
        throw std::runtime_error("test arguments do not parse: " + document.error());
    return std::move(document).value();
}

TEST(JsonDocument, AcceptsExactlyOneValueWithWhitespaceAround)
{
    struct Case {
        char const* text;
        bool accepted;
    };
    Case const cases[] = {
        { R"({"a":1})", true },
        { " \n\t\r{\"a\":1} \r\n\t ", true },
        { R"([{"a":1},{"a":2}])", true }, // the same key in two objects is no duplicate
        { R"("text")", true },
        { "", false },
        { "   ", false },
        { R"({"a":1} x)", false },
        { R"({"a":1}{"b":2})", false },
        { R"({"a":1},)", false },
        { R"({"a":1,})", false },
        { R"({'a':1})", false },
        { R"({"a":1,"a":2})", false },
        { R"({"x":{"a":1,"a":1}})", false },
    };
    for (auto const& c : cases)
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
    for (auto const* text : { "1e400", "{\"exp\": -1e400}", "[0, 2.5e999]" }) {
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

// Each kind is decoded from {"<key>": <value>}; `error` empty means it must decode to `value`.
template<typename T>
struct KindCase {
    char const* arguments;
    std::optional<T> value;
    char const* error;
};

template<typename T, typename Decode>
void check_kind(char const* command, char const* key, std::vector<KindCase<T>> const& cases, Decode decode)
{
    for (auto const& c : cases) {
        auto document = parsed(c.arguments);
        CommandArguments arguments(command, document.root());
        auto result = decode(arguments, key);
        if (c.value) {
            ASSERT_TRUE(result) << c.arguments << ": " << result.error();
            EXPECT_EQ(result.value(), *c.value) << c.arguments;
        } else {
            ASSERT_FALSE(result) << c.arguments;
            EXPECT_EQ(result.error(), c.error) << c.arguments;
        }
    }
}

TEST(ArgumentKinds, String)
{
    check_kind<std::string>("signin", "username",
        {
            { R"({"username":"ada"})", "ada", "" },
            { R"({"username":""})", "", "" }, // used as received, empty included
            { R"({"username":" spaced "})", " spaced ", "" },
            { R"({"username":"ada","other":1})", "ada", "" },
            { R"({"username":5})", {}, "invalid args `username` for command `signin`: invalid type: integer `5`, expected a string" },
            { R"({"username":null})", {}, "invalid args `username` for command `signin`: invalid type: null, expected a string" },
            { R"({"username":["ada"]})", {}, "invalid args `username` for command `signin`: invalid type: sequence, expected a string" },
            { R"({"username":{}})", {}, "invalid args `username` for command `signin`: invalid type: map, expected a string" },
            { R"({"user_name":"ada"})", {}, "command `signin` is missing required key `username`" },
            { R"({"Username":"ada"})", {}, "command `signin` is missing required key `username`" },
        },
        [](CommandArguments const& a, char const* key) { return a.string(key); });
}

TEST(ArgumentKinds, UnsignedInteger)
{
    constexpr auto kCommand = "handle_generate_questions";
    check_kind<std::uint64_t>(kCommand, "amount",
        {
            { R"({"amount":5})", 5, "" },
            { R"({"amount":0})", 0, "" },
            { R"({"amount":18446744073709551615})", std::numeric_limits<std::uint64_t>::max(), "" },
            { R"({"amount":-1})", {}, "invalid args `amount` for command `handle_generate_questions`: invalid value: integer `-1`, expected u64" },
            { R"({"amount":2.5})", {}, "invalid args `amount` for command `handle_generate_questions`: invalid type: floating point `2.5`, expected u64" },
            { R"({"amount":5.0})", {}, "invalid args `amount` for command `handle_generate_questions`: invalid type: floating point `5.0`, expected u64" },
            { R"({"amount":5e0})", {}, "invalid args `amount` for command `handle_generate_questions`: invalid type: floating point `5.0`, expected u64" },
            { R"({"amount":"5"})", {}, "invalid args `amount` for command `handle_generate_questions`: invalid type: string \"5\", expected u64" },
            { R"({"amount":null})", {}, "invalid args `amount` for command `handle_generate_questions`: invalid type: null, expected u64" },
            { R"({"amount":true})", {}, "invalid args `amount` for command `handle_generate_questions`: invalid type: boolean `true`, expected u64" },
            { R"({})", {}, "command `handle_generate_questions` is missing required key `amount`" },
        },
        [](CommandArguments const& a, char const* key) { return a.unsigned_integer(key); });

    // One past the largest u64 arrives as a float from the parser; it must still be refused.
    auto document = parsed(R"({"amount":18446744073709551616})");
    auto too_large = CommandArguments(kCommand, document.root()).unsigned_integer("amount");
    ASSERT_FALSE(too_large);
    EXPECT_THAT(too_large.error(), StartsWith("invalid args `amount` for command `handle_generate_questions`: "));
}

TEST(ArgumentKinds, SignedInteger32)
{
    check_kind<std::int32_t>("generate_assessment", "amount",
        {
            { R"({"amount":5})", 5, "" },
            { R"({"amount":-1})", -1, "" },
            { R"({"amount":2147483647})", 2147483647, "" },
            { R"({"amount":-2147483648})", std::numeric_limits<std::int32_t>::min(), "" },
            { R"({"amount":2147483648})", {}, "invalid args `amount` for command `generate_assessment`: invalid value: integer `2147483648`, expected i32" },
            { R"({"amount":-2147483649})", {}, "invalid args `amount` for command `generate_assessment`: invalid value: integer `-2147483649`, expected i32" },
            { R"({"amount":18446744073709551615})", {}, "invalid args `amount` for command `generate_assessment`: invalid value: integer `18446744073709551615`, expected i32" },
            { R"({"amount":2.5})", {}, "invalid args `amount` for command `generate_assessment`: invalid type: floating point `2.5`, expected i32" },
            { R"({"amount":5e0})", {}, "invalid args `amount` for command `generate_assessment`: invalid type: floating point `5.0`, expected i32" },
            { R"({"amount":"5"})", {}, "invalid args `amount` for command `generate_assessment`: invalid type: string \"5\", expected i32" },
        },
        [](CommandArguments const& a, char const* key) { return a.signed_integer(key); });
}

TEST(ArgumentKinds, Boolean)
{
    check_kind<bool>("handle_update_progression", "correct",
        {
            { R"({"correct":true})", true, "" },
            { R"({"correct":false})", false, "" },
            { R"({"correct":"true"})", {}, "invalid args `correct` for command `handle_update_progression`: invalid type: string \"true\", expected a boolean" },
            { R"({"correct":1})", {}, "invalid args `correct` for command `handle_update_progression`: invalid type: integer `1`, expected a boolean" },
            { R"({"correct":null})", {}, "invalid args `correct` for command `handle_update_progression`: invalid type: null, expected a boolean" },
        },
        [](CommandArguments const& a, char const* key) { return a.boolean(key); });
}

TEST(ArgumentKinds, ListOfAssesmentResults)
{
    struct Case {
        char const* arguments;
        std::vector<std::pair<std::string, bool>> results;
        char const* error;
    };
    Case const cases[] = {
        { R"({"results":[]})", {}, "" },
        { R"({"results":[{"topic":"algebra","correct":true}]})", { { "algebra", true } }, "" },
        // Other members are ignored, order does not matter, and the positional form is accepted.
        { R"({"results":[{"correct":false,"extra":[1],"topic":"fractions"},["geometry",true]]})",
            { { "fractions", false }, { "geometry", true } }, "" },
        { R"({"results":[{"topic":"algebra"}]})", {}, "invalid args `results` for command `grade_assessment`: missing field `correct`" },
        { R"({"results":[{"topic":"a","correct":true},{"correct":true}]})", {}, "invalid args `results` for command `grade_assessment`: missing field `topic`" },
        { R"({"results":[{"topic":"a","correct":"yes"}]})", {}, "invalid args `results` for command `grade_assessment`: invalid type: string \"yes\", expected a boolean" },
        { R"({"results":[{"topic":1,"correct":true}]})", {}, "invalid args `results` for command `grade_assessment`: invalid type: integer `1`, expected a string" },
        { R"({"results":[["a"]]})", {}, "invalid args `results` for command `grade_assessment`: invalid length 1, expected struct AssesmentResult with 2 elements" },
        { R"({"results":[["a",true,1]]})", {}, "invalid args `results` for command `grade_assessment`: invalid length 3, expected struct AssesmentResult with 2 elements" },
        { R"({"results":[true]})", {}, "invalid args `results` for command `grade_assessment`: invalid type: boolean `true`, expected struct AssesmentResult" },
        { R"({"results":{"topic":"a","correct":true}})", {}, "invalid args `results` for command `grade_assessment`: invalid type: map, expected a sequence" },
        { R"({"results":null})", {}, "invalid args `results` for command `grade_assessment`: invalid type: null, expected a sequence" },
    };
    for (auto const& c : cases) {
        auto document = parsed(c.arguments);
        auto decoded = CommandArguments("grade_assessment", document.root()).results("results");
        if (*c.error) {
            ASSERT_FALSE(decoded) << c.arguments;
            EXPECT_EQ(decoded.error(), c.error) << c.arguments;
            continue;
        }
        ASSERT_TRUE(decoded) << c.arguments << ": " << decoded.error();
        std::vector<std::pair<std::string, bool>> got;
        for (auto const& result : decoded.value())
            got.emplace_back(result.topic, result.correct);
        EXPECT_EQ(got, c.results) << c.arguments;
    }
}

TEST(ArgumentKinds, NonObjectArgumentsMissEveryKey)
{
    for (auto const* text : { "[]", "null", "\"app_data_dir\"", "5" }) {
        auto document = parsed(text);
        auto decoded = CommandArguments("read_question_type", document.root()).string("app_data_dir");
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error(), "command `read_question_type` is missing required key `app_data_dir`") << text;
    }
}

}
