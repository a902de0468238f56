// What every JSON text the program reads must survive: nesting deep enough to exhaust a stack,
// shapes that would make remembering positions cost the square of the length, and comments. The
// same reader serves command arguments, service answers, conf.json and token claims, so each of
// those inputs is tried here through its own command.

#include "auth/token_store.h"
#include "support/command_test.h"
#include "support/tokens.h"
#include "json/json_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::StartsWith;
using namespace test_support;

namespace {

using velmora::json::Document;
using velmora::json::kMaxNestingDepth;

std::string nested_arrays(std::size_t depth, const std::string& inside = "")
{
    return std::string(depth, '[') + inside + std::string(depth, ']');
}

TEST(JsonNesting, TheLimitItselfParsesOneLevelMoreIsRefusedWhereItStarts)
{
    EXPECT_TRUE(Document::parse(nested_arrays(kMaxNestingDepth, "1")));

    const auto limit = std::to_string(kMaxNestingDepth);
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    std::string objects;
    for (std::size_t i = 0; i <= kMaxNestingDepth; ++i)
        objects += "{\"k\":";
    const Case cases[] = {
        {"arrays", nested_arrays(kMaxNestingDepth + 1),
         "nested more than " + limit + " levels deep at line 1, column " + std::to_string(kMaxNestingDepth + 1)},
        {"objects, unclosed", objects,
         "nested more than " + limit + " levels deep at line 1, column " + std::to_string(5 * kMaxNestingDepth + 1)},
        {"on a later line", "{\"a\":\n" + nested_arrays(kMaxNestingDepth),
         "nested more than " + limit + " levels deep at line 2, column " + std::to_string(kMaxNestingDepth)},
    };
    for (const auto& c : cases) {
        auto parsed = Document::parse(c.text);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
}

TEST(JsonNesting, AMegabyteOfOpeningBracketsIsRefusedNotFollowed)
{
    // Without a limit this builds a million nested arrays, and anything that then walks the value
    // recursively runs off the end of its stack.
    for (const auto& text : {std::string(1 << 20, '['), nested_arrays(1 << 19)}) {
        auto parsed = Document::parse(text);
        ASSERT_FALSE(parsed);
        EXPECT_THAT(parsed.error(), StartsWith("nested more than"));
    }
}

TEST(JsonPositions, ErrorsPointAtTheValueWhateverTheKeysHold)
{
    // Keys with the pointer's own escape characters, a long key above many values: the position of
    // one deep value is still found, and decoding names it.
    std::string const long_key(100000, 'k');
    std::string text = "{\"" + long_key + "\": [";
    for (int i = 0; i < 20000; ++i)
        text += "0,";
    text += "{\"a/b\": {\"~c\":\n  \"x\"}}]}";
    auto parsed = Document::parse(text);
    ASSERT_TRUE(parsed) << parsed.error();
    velmora::json::Cursor root(parsed.value());
    const auto& list = parsed.value().root()[long_key];
    const auto& inner = list[20000]["a/b"];
    auto cursor
        = root.member(long_key, list).element(20000, list[20000]).member("a/b", inner).member("~c", inner["~c"]);
    EXPECT_EQ(cursor.located("wrong"), "wrong at line 2, column 5");
    EXPECT_EQ(root.member(long_key, list).element(3, list[3]).located("here"),
              "here at line 1, column " + std::to_string(long_key.size() + 5 + 4 * 2 + 1));
    EXPECT_EQ(root.member("absent", list).located("nowhere"), "nowhere");
}

// Comments are no part of JSON: a reader that skipped them would accept texts that no other
// reader of the same files and answers agrees on.
const char* const kCommentedTexts[] = {
    "{\"ai\": true /* on */}",
    "{\"ai\": true} // on",
    "// mode\n{\"ai\": true}",
    "{\"ai\": # on\n true}",
};

TEST(JsonComments, RefusedByTheReader)
{
    for (const auto* text : kCommentedTexts) {
        auto parsed = Document::parse(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_THAT(parsed.error(), ContainsRegex("line [0-9]+, column [0-9]+")) << text;
    }
}

// Commands read JSON from three places: their arguments, conf.json and the services' answers.
class JsonLimitsInCommands : public CommandTest { };

TEST_F(JsonLimitsInCommands, CommentsAreRefusedInEveryInput)
{
    for (const auto* text : kCommentedTexts) {
        SCOPED_TRACE(text);
        // conf.json
        write_file(dir / "conf.json", text);
        auto mode = caller.call("read_question_type", app_data_dir_arguments(dir.str()));
        ASSERT_TRUE(mode);
        EXPECT_FALSE(mode->is_value());
        EXPECT_THAT(mode->payload, StartsWith("Failed to parse conf.json: "));

        // Command arguments: a commented argument text is no JSON, and says where.
        std::string arguments = std::string("{\"app_data_dir\": \"") + dir.str() + "\" /* c */}";
        auto commented = caller.call("read_question_type", arguments);
        ASSERT_TRUE(commented);
        EXPECT_FALSE(commented->is_value());
        EXPECT_THAT(commented->payload,
                    StartsWith("invalid args for command `read_question_type`: parse error at line 1, column "));
    }

    // A service answer with a comment is no JwtToken record: the check answers false.
    write_file(dir / "refresh.txt", "refresh");
    server.script(ScriptedAnswer::json(200, "/* x */" + jwt_token_answer("token")));
    auto check = caller.call("check_sign_in_status", app_data_dir_arguments(dir.str()));
    ASSERT_TRUE(check);
    EXPECT_EQ(check->payload, "false");

    // Token claims with a comment are unreadable, so the token counts as expired.
    const auto exp = std::to_string(now_seconds() + 3600);
    EXPECT_EQ(velmora::auth::is_token_expired(jwt_with_claims("{\"exp\": " + exp + "}")),
              velmora::auth::TokenExpiry::NotExpired);
    EXPECT_EQ(velmora::auth::is_token_expired(jwt_with_claims("{\"exp\": " + exp + " /* c */}")),
              velmora::auth::TokenExpiry::Unreadable);
}

TEST_F(JsonLimitsInCommands, DeepNestingIsRefusedInEveryInput)
{
    std::string const deep = nested_arrays(100000);

    // Command arguments: refused as a text, saying why; nothing copies the value.
    auto arguments = caller.call("read_question_type", deep);
    ASSERT_TRUE(arguments);
    EXPECT_FALSE(arguments->is_value());
    EXPECT_EQ(arguments->payload,
              "invalid args for command `read_question_type`: nested more than 256 levels deep at line 1, column 257");
    // Inside an argument's value, the argument is named.
    auto nested = caller.call("read_question_type", R"({"app_data_dir":)" + deep + "}");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->payload,
              "invalid args `app_data_dir` for command `read_question_type`: nested more than 256 levels deep at line "
              "1, column 272");

    // conf.json
    write_file(dir / "conf.json", "{\"ai\": " + deep + "}");
    auto mode = caller.call("read_question_type", app_data_dir_arguments(dir.str()));
    ASSERT_TRUE(mode);
    EXPECT_THAT(mode->payload, StartsWith("Failed to parse conf.json: nested more than"));

    // A service answer: the validation's parse error ends the check with false.
    write_file(dir / "refresh.txt", "refresh");
    server.script(ScriptedAnswer::json(200, std::string(100000, '[')));
    auto check = caller.call("check_sign_in_status", app_data_dir_arguments(dir.str()));
    ASSERT_TRUE(check);
    EXPECT_EQ(check->payload, "false");

    // Token claims
    EXPECT_EQ(velmora::auth::is_token_expired(jwt_with_claims("{\"exp\": 1, \"x\": " + deep + "}")),
              velmora::auth::TokenExpiry::Unreadable);
}

}
