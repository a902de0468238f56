// How commands decode their arguments, in one place: each argument kind on its own, then the whole
// table through the dispatcher (which argument is missing or wrong, in table order, and what a text
// that is no JSON is blamed on), all before any handler runs.

#include "command_arguments.h"
#include "support/command_test.h"
#include "json/json_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using testing::StartsWith;
using namespace test_support;

namespace {

using velmora::CommandArguments;
using velmora::json::Document;

// Each kind is decoded from {"<key>": <value>}; `error` empty means it must decode to `value`.
template <typename T> struct KindCase {
    // The whole arguments object as JSON text, key included, so that a missing or misspelt key can
    // be a case too.
    const char* arguments;
    // check_kind branches on this member, not on `error`. In the tables {} leaves it empty and so
    // expects a failure, whereas "" in a string case is a value: the empty string.
    std::optional<T> value;
    // Compared in full, and looked at only when `value` is empty.
    const char* error;
};

// Runs one table against one accessor. The accessor comes in as a callable, so the same loop
// serves each scalar kind, and T has to be named by the caller because it cannot be deduced from a
// braced list. A failed ASSERT leaves only this function: the remaining cases are skipped, but the
// calling test carries on after the call.
template <typename T, typename Decode>
void check_kind(const char* command, const char* key, const std::vector<KindCase<T>>& cases, Decode decode)
{
    for (const auto& c : cases) {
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
    // Keys match exactly, case and underscores included, so "user_name" and "Username" both leave
    // `username` missing. A null is different: the key is present, so the complaint is about its
    // type. Text is neither trimmed nor checked for being empty.
    check_kind<std::string>(
        "signin", "username",
        {
            {R"({"username":"ada"})", "ada", ""},
            {R"({"username":""})", "", ""},  // used as received, empty included
            {R"({"username":" spaced "})", " spaced ", ""},
            {R"({"username":"ada","other":1})", "ada", ""},
            {R"({"username":5})",
             {},
             "invalid args `username` for command `signin`: invalid type: integer `5`, expected a string"},
            {R"({"username":null})",
             {},
             "invalid args `username` for command `signin`: invalid type: null, expected a string"},
            {R"({"username":["ada"]})",
             {},
             "invalid args `username` for command `signin`: invalid type: sequence, expected a string"},
            {R"({"username":{}})",
             {},
             "invalid args `username` for command `signin`: invalid type: map, expected a string"},
            {R"({"user_name":"ada"})", {}, "command `signin` is missing required key `username`"},
            {R"({"Username":"ada"})", {}, "command `signin` is missing required key `username`"},
        },
        [](const CommandArguments& a, const char* key) { return a.string(key); });
}

TEST(ArgumentKinds, UnsignedInteger)
{
    constexpr auto kCommand = "handle_generate_questions";
    // Two kinds of refusal must stay apart. An integer outside the range, such as -1, is an
    // "invalid value"; anything that is not written as an integer is an "invalid type". Whole
    // numbers in float form belong to the second kind: 5.0 and 5e0 are both refused, and both are
    // shown as `5.0`. Zero and the largest u64 are accepted.
    check_kind<std::uint64_t>(
        kCommand, "amount",
        {
            {R"({"amount":5})", 5, ""},
            {R"({"amount":0})", 0, ""},
            {R"({"amount":18446744073709551615})", std::numeric_limits<std::uint64_t>::max(), ""},
            {R"({"amount":-1})",
             {},
             "invalid args `amount` for command `handle_generate_questions`: invalid value: integer `-1`, expected "
             "u64"},
            {R"({"amount":2.5})",
             {},
             "invalid args `amount` for command `handle_generate_questions`: invalid type: floating point `2.5`, "
             "expected u64"},
            {R"({"amount":5.0})",
             {},
             "invalid args `amount` for command `handle_generate_questions`: invalid type: floating point `5.0`, "
             "expected u64"},
            {R"({"amount":5e0})",
             {},
             "invalid args `amount` for command `handle_generate_questions`: invalid type: floating point `5.0`, "
             "expected u64"},
            {R"({"amount":"5"})",
             {},
             "invalid args `amount` for command `handle_generate_questions`: invalid type: string \"5\", expected u64"},
            {R"({"amount":null})",
             {},
             "invalid args `amount` for command `handle_generate_questions`: invalid type: null, expected u64"},
            {R"({"amount":true})",
             {},
             "invalid args `amount` for command `handle_generate_questions`: invalid type: boolean `true`, expected "
             "u64"},
            {R"({})", {}, "command `handle_generate_questions` is missing required key `amount`"},
        },
        [](const CommandArguments& a, const char* key) { return a.unsigned_integer(key); });

    // One past the largest u64 arrives as a float from the parser; it must still be refused.
    auto document = parsed(R"({"amount":18446744073709551616})");
    // 18446744073709551616 is 2^64. Only the part naming the argument and command is compared,
    // which leaves the description of the number open.
    auto too_large = CommandArguments(kCommand, document.root()).unsigned_integer("amount");
    ASSERT_FALSE(too_large);
    EXPECT_THAT(too_large.error(), StartsWith("invalid args `amount` for command `handle_generate_questions`: "));
}

TEST(ArgumentKinds, SignedInteger32)
{
    // Both ends of the range are tried together with their neighbours: 2147483647 passes and
    // 2147483648 does not, -2147483648 passes and -2147483649 does not. Unlike the unsigned kind,
    // -1 is accepted here. An integer too large even for a signed 64-bit type must still be quoted
    // digit for digit, not wrapped or rounded.
    check_kind<std::int32_t>(
        "generate_assessment", "amount",
        {
            {R"({"amount":5})", 5, ""},
            {R"({"amount":-1})", -1, ""},
            {R"({"amount":2147483647})", 2147483647, ""},
            {R"({"amount":-2147483648})", std::numeric_limits<std::int32_t>::min(), ""},
            {R"({"amount":2147483648})",
             {},
             "invalid args `amount` for command `generate_assessment`: invalid value: integer `2147483648`, expected "
             "i32"},
            {R"({"amount":-2147483649})",
             {},
             "invalid args `amount` for command `generate_assessment`: invalid value: integer `-2147483649`, expected "
             "i32"},
            {R"({"amount":18446744073709551615})",
             {},
             "invalid args `amount` for command `generate_assessment`: invalid value: integer `18446744073709551615`, "
             "expected i32"},
            {R"({"amount":2.5})",
             {},
             "invalid args `amount` for command `generate_assessment`: invalid type: floating point `2.5`, expected "
             "i32"},
            {R"({"amount":5e0})",
             {},
             "invalid args `amount` for command `generate_assessment`: invalid type: floating point `5.0`, expected "
             "i32"},
            {R"({"amount":"5"})",
             {},
             "invalid args `amount` for command `generate_assessment`: invalid type: string \"5\", expected i32"},
        },
        [](const CommandArguments& a, const char* key) { return a.signed_integer(key); });
}

TEST(ArgumentKinds, Boolean)
{
    // Only the JSON literals true and false count. The text "true", the number 1 and null are each
    // refused by type, with no conversion.
    check_kind<bool>(
        "handle_update_progression", "correct",
        {
            {R"({"correct":true})", true, ""},
            {R"({"correct":false})", false, ""},
            {R"({"correct":"true"})",
             {},
             "invalid args `correct` for command `handle_update_progression`: invalid type: string \"true\", expected "
             "a boolean"},
            {R"({"correct":1})",
             {},
             "invalid args `correct` for command `handle_update_progression`: invalid type: integer `1`, expected a "
             "boolean"},
            {R"({"correct":null})",
             {},
             "invalid args `correct` for command `handle_update_progression`: invalid type: null, expected a boolean"},
        },
        [](const CommandArguments& a, const char* key) { return a.boolean(key); });
}

TEST(ArgumentKinds, ListOfAssesmentResults)
{
    // Lists get their own case type and loop instead of check_kind, because the decoded records
    // are compared as pairs of topic and correctness.
    struct Case {
        const char* arguments;
        // Empty both for the valid empty list and for each failing case, so it cannot tell the two
        // apart; `error` does that.
        std::vector<std::pair<std::string, bool>> results;
        const char* error;
    };
    // A record is either an object with both members or an array of exactly two elements, topic
    // first. One bad record refuses the whole list, even after good ones: in the case with two
    // objects the first is complete, yet the result is an error. The message names the argument
    // `results` but not the position of the record. An empty list decodes here; refusing it is
    // left to the grading.
    const Case cases[] = {
        {R"({"results":[]})", {}, ""},
        {R"({"results":[{"topic":"algebra","correct":true}]})", {{"algebra", true}}, ""},
        // Other members are ignored, order does not matter, and the positional form is accepted.
        {R"({"results":[{"correct":false,"extra":[1],"topic":"fractions"},["geometry",true]]})",
         {{"fractions", false}, {"geometry", true}},
         ""},
        {R"({"results":[{"topic":"algebra"}]})",
         {},
         "invalid args `results` for command `grade_assessment`: missing field `correct`"},
        {R"({"results":[{"topic":"a","correct":true},{"correct":true}]})",
         {},
         "invalid args `results` for command `grade_assessment`: missing field `topic`"},
        {R"({"results":[{"topic":"a","correct":"yes"}]})",
         {},
         "invalid args `results` for command `grade_assessment`: invalid type: string \"yes\", expected a boolean"},
        {R"({"results":[{"topic":1,"correct":true}]})",
         {},
         "invalid args `results` for command `grade_assessment`: invalid type: integer `1`, expected a string"},
        {R"({"results":[["a"]]})",
         {},
         "invalid args `results` for command `grade_assessment`: invalid length 1, expected struct AssesmentResult "
         "with 2 elements"},
        {R"({"results":[["a",true,1]]})",
         {},
         "invalid args `results` for command `grade_assessment`: invalid length 3, expected struct AssesmentResult "
         "with 2 elements"},
        {R"({"results":[true]})",
         {},
         "invalid args `results` for command `grade_assessment`: invalid type: boolean `true`, expected struct "
         "AssesmentResult"},
        {R"({"results":{"topic":"a","correct":true}})",
         {},
         "invalid args `results` for command `grade_assessment`: invalid type: map, expected a sequence"},
        {R"({"results":null})",
         {},
         "invalid args `results` for command `grade_assessment`: invalid type: null, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto document = parsed(c.arguments);
        auto decoded = CommandArguments("grade_assessment", document.root()).results("results");
        // Tests the first character of the text: an empty `error` means that the case must decode.
        if (*c.error) {
            ASSERT_FALSE(decoded) << c.arguments;
            EXPECT_EQ(decoded.error(), c.error) << c.arguments;
            continue;
        }
        ASSERT_TRUE(decoded) << c.arguments << ": " << decoded.error();
        // Rebuilt as pairs in list order, so one comparison covers the number of records, their
        // order and both members.
        std::vector<std::pair<std::string, bool>> got;
        for (const auto& result : decoded.value())
            got.emplace_back(result.topic, result.correct);
        EXPECT_EQ(got, c.results) << c.arguments;
    }
}

TEST(ArgumentKinds, NonObjectArgumentsMissEveryKey)
{
    // An array, null, a string or a number has no keys, so the first lookup reports a missing key
    // and not a wrong type. The string case spells the key itself, to show that the text of a bare
    // string is not taken for a member.
    for (const auto* text : {"[]", "null", "\"app_data_dir\"", "5"}) {
        auto document = parsed(text);
        auto decoded = CommandArguments("read_question_type", document.root()).string("app_data_dir");
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error(), "command `read_question_type` is missing required key `app_data_dir`") << text;
    }
}

// Through the dispatcher, as the page calls.
class ArgumentDecoding : public CommandTest {
protected:
    // An app data directory that does not exist: a call that gets past its arguments fails at the
    // token without touching anything.
    std::string with_dir(const std::string& rest) const
    {
        // Builds the object around `rest`, which is raw member text without a leading comma:
        // "amount":5 gives {"app_data_dir":"...","amount":5}, and an empty `rest` leaves the
        // directory as the only member. dump() supplies the quotes and escapes characters such as
        // backslashes in the path.
        return R"({"app_data_dir":)" + nlohmann::json((dir / "absent").string()).dump()
            + (rest.empty() ? "" : "," + rest) + "}";
    }
};

TEST_F(ArgumentDecoding, FirstBadArgumentInTableOrderIsReported)
{
    struct Case {
        const char* command;
        const char* arguments;
        const char* error;
    };
    // The order is the command's own and not that of the text. For signin it is app_data_dir,
    // username, password: with a number for the directory and null for the username, the directory
    // is reported, and once the directory is good, a null username comes before a numeric
    // password. For handle_sign_up it starts with first_name, whichever other members are given.
    // Names in camel case, such as appDataDir or firstName, do not count as the key.
    const Case cases[] = {
        {"signin", "{}", "command `signin` is missing required key `app_data_dir`"},
        {"signin", R"({"password":"p","username":"u"})", "command `signin` is missing required key `app_data_dir`"},
        {"signin", R"({"app_data_dir":"/nonexistent"})", "command `signin` is missing required key `username`"},
        {"signin", R"({"app_data_dir":"/nonexistent","username":"u"})",
         "command `signin` is missing required key `password`"},
        {"signin", R"({"app_data_dir":5,"username":null})",
         "invalid args `app_data_dir` for command `signin`: invalid type: integer `5`, expected a string"},
        {"signin", R"({"app_data_dir":"/nonexistent","username":null,"password":1})",
         "invalid args `username` for command `signin`: invalid type: null, expected a string"},
        {"signin", R"({"appDataDir":"/nonexistent","username":"u","password":"p"})",
         "command `signin` is missing required key `app_data_dir`"},
        {"handle_sign_up", "{}", "command `handle_sign_up` is missing required key `first_name`"},
        {"handle_sign_up", R"({"username":"u","password":"p","last_name":"l"})",
         "command `handle_sign_up` is missing required key `first_name`"},
        {"handle_sign_up", R"({"first_name":"f","username":"u","password":"p"})",
         "command `handle_sign_up` is missing required key `last_name`"},
        {"handle_sign_up", R"({"firstName":"f","lastName":"l","username":"u","password":"p"})",
         "command `handle_sign_up` is missing required key `first_name`"},
        {"check_sign_in_status", R"({"appDataDir":"/x"})",
         "command `check_sign_in_status` is missing required key `app_data_dir`"},
        {"get_account_details", "[]", "command `get_account_details` is missing required key `app_data_dir`"},
        {"handle_sign_out", "null", "command `handle_sign_out` is missing required key `app_data_dir`"},
        {"read_question_type", R"({"app_data_dir":["/x"]})",
         "invalid args `app_data_dir` for command `read_question_type`: invalid type: sequence, expected a string"},
        {"toggle_question_type", R"({"app_data_dir":null})",
         "invalid args `app_data_dir` for command `toggle_question_type`: invalid type: null, expected a string"},
    };
    // One caller and one server serve all the cases, so the check after the loop speaks for every
    // call made in it.
    for (const auto& c : cases) {
        auto reply = caller.call(c.command, c.arguments);
        ASSERT_TRUE(reply) << c.command;
        EXPECT_FALSE(reply->is_value()) << c.command << " " << c.arguments;
        EXPECT_EQ(reply->payload, c.error) << c.arguments;
    }
    // No handler ran: nothing was asked of the service.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ArgumentDecoding, TextThatIsNoJsonNamesTheArgumentAtFault)
{
    // The error is compared in full, position included, so a change in how the text is read or how
    // columns are counted shows up here.
    struct Case {
        const char* command;
        const char* arguments;
        const char* error;
    };
    // Columns count from 1 and point at the character where reading stopped. For a repeated key
    // that is the closing quote of its second occurrence: in the signin case the first key fills
    // columns 2 to 15, its value ends at 20, and the second key fills 22 to 35, hence column 35.
    // For text that breaks off it is one past the end: the unfinished `results` text has 44
    // characters and is reported at column 45.
    const Case cases[] = {
        // A key given twice inside a record of an argument is that argument's fault.
        {"grade_assessment",
         R"({"app_data_dir":"/x","results":[{"topic":"Fractions","topic":"Fractions","correct":true}]})",
         "invalid args `results` for command `grade_assessment`: duplicate field `topic` at line 1, column 60"},
        // Even when an argument decoded earlier is missing: the text as a whole cannot be read.
        {"grade_assessment", R"({"results":[["a",true],{"correct":true,"correct":false}]})",
         "invalid args `results` for command `grade_assessment`: duplicate field `correct` at line 1, column 48"},
        {"signin", R"({"app_data_dir":"/a","app_data_dir":"/b","username":"u","password":"p"})",
         "invalid args `app_data_dir` for command `signin`: duplicate field `app_data_dir` at line 1, column 35"},
        {"handle_update_progression", R"({"app_data_dir":"/x","skill":"F","correct":tru})",
         "invalid args `correct` for command `handle_update_progression`: parse error at line 1, column 47: syntax "
         "error "
         "while parsing value - invalid literal; last read: '\"correct\":tru}'"},
        {"grade_assessment", R"({"app_data_dir":"/x","results":[{"topic":"a")",
         "invalid args `results` for command `grade_assessment`: parse error at line 1, column 45: syntax error while "
         "parsing object - unexpected end of input; expected '}'"},
        // Faults outside every argument's value are the arguments' as a whole.
        {"handle_sign_out", "not json",
         "invalid args for command `handle_sign_out`: parse error at line 1, column 2: syntax error while parsing "
         "value - "
         "invalid literal; last read: 'no'"},
        {"read_question_type", R"({"app_data_dir":"/x" /* c */})",
         "invalid args for command `read_question_type`: parse error at line 1, column 22: syntax error while parsing "
         "object - invalid literal; last read: '\"/x\" /'; expected '}'"},
        {"read_question_type", R"({"app_data_dir":"/x", "res)",
         "invalid args for command `read_question_type`: parse error at line 1, column 27: syntax error while parsing "
         "object key - invalid string: missing closing quote; last read: '\"res'; expected string literal"},
        {"read_question_type", R"({"app_data_dir":"/x"} {})",
         "invalid args for command `read_question_type`: parse error at line 1, column 23: syntax error while parsing "
         "value - unexpected '{'; expected end of input"},
    };
    // Each text fails as a whole, so the blame depends on where the reader stood: inside an
    // argument's value, or on a repeated argument key, that argument is named; otherwise the
    // message says only "invalid args for command". That is why the stray comment after the
    // complete value "/x" is not held against `app_data_dir`.
    for (const auto& c : cases) {
        auto reply = caller.call(c.command, c.arguments);
        ASSERT_TRUE(reply) << c.command;
        EXPECT_FALSE(reply->is_value()) << c.arguments;
        EXPECT_EQ(reply->payload, c.error) << c.arguments;
    }
    EXPECT_TRUE(server.requests().empty());
    // Complements the check on requests: nothing was written either. A read_question_type call
    // that had run on this directory would have left a conf.json.
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(ArgumentDecoding, ExtraKeysAreIgnored)
{
    // Uses the real directory, not with_dir, because this call is meant to get through its
    // arguments and succeed.
    auto arguments
        = R"({"app_data_dir":)" + nlohmann::json(dir.str()).dump() + R"(,"appDataDir":"/elsewhere","extra":[1,2]})";
    auto reply = caller.call("read_question_type", arguments);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->is_value()) << reply->payload;
    // With no conf.json in the directory yet, the answer is false, and the call creates the file.
    EXPECT_EQ(reply->payload, "false");
    // The file lands in the directory given as `app_data_dir`, so the look-alike `appDataDir` was
    // not used in its place. The set is compared exactly: nothing else may appear beside it.
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"conf.json"}));
}

TEST_F(ArgumentDecoding, ArgumentsAreDecodedByKindInTableOrder)
{
    struct Case {
        const char* command;
        // Owns its text, unlike the pointers in the tables above: with_dir returns a temporary
        // string, and a pointer into it would dangle once the table is built.
        std::string arguments;
        // Each case ends in an error. kMissingFile marks arguments that all decoded, since the
        // call then went on to look for the token and found none; any other text is a decoding
        // error.
        std::string reply;
    };
    // Shows which kind each command applies to an argument. The same amount of -1 is refused by
    // handle_generate_questions, which wants a u64, and accepted by generate_assessment, which
    // wants an i32; 2147483648 is too large for the latter. Values at the edge get through as
    // well: an amount of 0, the largest u64, the smallest i32 and an empty skill_name all reach
    // the token. Where a key is missing or misspelt, as with skillName, the call ends before that.
    const Case cases[] = {
        {"handle_update_progression", R"({"skill":"F","correct":true})",
         "command `handle_update_progression` is missing required key `app_data_dir`"},
        {"handle_update_progression", with_dir(R"("correct":true)"),
         "command `handle_update_progression` is missing required key `skill`"},
        {"handle_update_progression", with_dir(R"("skill":"F","correct":"true")"),
         "invalid args `correct` for command `handle_update_progression`: invalid type: string \"true\", expected a "
         "boolean"},
        {"handle_update_progression", with_dir(R"("skill":"F","correct":false)"), kMissingFile},
        {"handle_fetch_progression", R"({"appDataDir":"/x"})",
         "command `handle_fetch_progression` is missing required key `app_data_dir`"},
        {"handle_fetch_historical_skills", R"({"app_data_dir":1})",
         "invalid args `app_data_dir` for command `handle_fetch_historical_skills`: invalid type: integer `1`, "
         "expected a string"},
        {"handle_fetch_skill_history", with_dir(""),
         "command `handle_fetch_skill_history` is missing required key `skill_name`"},
        {"handle_fetch_skill_history", with_dir(R"("skillName":"F")"),
         "command `handle_fetch_skill_history` is missing required key `skill_name`"},
        {"handle_fetch_skill_history", with_dir(R"("skill_name":"")"), kMissingFile},
        {"handle_fetch_topics", R"({"app_data_dir":null})",
         "invalid args `app_data_dir` for command `handle_fetch_topics`: invalid type: null, expected a string"},
        {"handle_generate_questions", with_dir(R"("amount":5)"),
         "command `handle_generate_questions` is missing required key `topic`"},
        {"handle_generate_questions", with_dir(R"("topic":"F","amount":-1)"),
         "invalid args `amount` for command `handle_generate_questions`: invalid value: integer `-1`, expected u64"},
        {"handle_generate_questions", with_dir(R"("topic":"F","amount":2.5)"),
         "invalid args `amount` for command `handle_generate_questions`: invalid type: floating point `2.5`, expected "
         "u64"},
        {"handle_generate_questions", with_dir(R"("topic":"F","amount":"5")"),
         "invalid args `amount` for command `handle_generate_questions`: invalid type: string \"5\", expected u64"},
        {"handle_generate_questions", with_dir(R"("topic":"F","amount":0)"), kMissingFile},
        {"handle_generate_questions", with_dir(R"("topic":"F","amount":18446744073709551615)"), kMissingFile},
        {"generate_assessment", with_dir(R"("topic":"F","amount":2147483648)"),
         "invalid args `amount` for command `generate_assessment`: invalid value: integer `2147483648`, expected i32"},
        {"generate_assessment", with_dir(R"("topic":"F","amount":3000000000)"),
         "invalid args `amount` for command `generate_assessment`: invalid value: integer `3000000000`, expected i32"},
        {"generate_assessment", with_dir(R"("topic":"F","amount":5e0)"),
         "invalid args `amount` for command `generate_assessment`: invalid type: floating point `5.0`, expected i32"},
        {"generate_assessment", with_dir(R"("topic":"F","amount":-1)"), kMissingFile},
        {"generate_assessment", with_dir(R"("topic":"F","amount":-2147483648)"), kMissingFile},
        {"grade_assessment", with_dir(""), "command `grade_assessment` is missing required key `results`"},
        {"grade_assessment", with_dir(R"("results":[{"topic":"F","correct":true},{"topic":"F"}])"),
         "invalid args `results` for command `grade_assessment`: missing field `correct`"},
        {"grade_assessment", with_dir(R"("results":{"topic":"F","correct":true})"),
         "invalid args `results` for command `grade_assessment`: invalid type: map, expected a sequence"},
        {"grade_assessment", with_dir(R"("results":[{"topic":"F","correct":true}])"), kMissingFile},
    };
    for (const auto& c : cases) {
        auto reply = caller.call(c.command, c.arguments);
        ASSERT_TRUE(reply) << c.command;
        EXPECT_FALSE(reply->is_value()) << c.command << " " << c.arguments;
        // The command is printed with the arguments because several commands share similar
        // argument texts.
        EXPECT_EQ(reply->payload, c.reply) << c.command << " " << c.arguments;
    }
    // Holds for the calls that got past decoding too: without a token they stop before anything is
    // sent.
    EXPECT_TRUE(server.requests().empty());
    // with_dir names a subdirectory that does not exist, so an empty listing also shows that no
    // call created it, not even those that reached the token.
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

}
