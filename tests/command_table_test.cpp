// The full command table: all fifteen names answer, and the arguments of the learning and progress
// commands are decoded by their kinds, in table order, before any handler runs.

#include "support/command_call.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/tokens.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using test_support::CommandCaller;
using test_support::entries_of;
using test_support::ScriptedServer;
using test_support::settings_at;
using test_support::TempDir;

namespace {

// Calls commands by name with raw JSON argument text and compares the error that comes back. The
// fixture points a CommandCaller at a scripted server and owns a temporary directory, so each test
// can end by checking that no request arrived and no file appeared. One test sends an empty object
// to a list of names; the other runs a table of argument texts against exact reply texts. No
// answer is scripted for the server, since these calls are meant to end before the network.
class CommandTable : public testing::Test {
protected:
    // An app data directory that does not exist: a call that gets past its arguments fails at the
    // token without touching anything.
    std::string with_dir(std::string const& rest) const
    {
        // The path goes through dump() so that backslashes or quotes in it are escaped. `rest` is
        // pasted in raw and must already be JSON members without outer braces: "amount":5 gives
        // {"app_data_dir":".../absent","amount":5}. An empty `rest` adds no comma, because a
        // trailing comma would make the text invalid JSON.
        return R"({"app_data_dir":)" + nlohmann::json((dir / "absent").string()).dump() + (rest.empty() ? "" : "," + rest) + "}";
    }

    ScriptedServer server;
    TempDir dir;
    // Members are initialized in declaration order, so `server` has to stay above `caller`, whose
    // initializer asks it for its URL.
    CommandCaller caller { settings_at(server.base_url()) };
};

TEST_F(CommandTable, AllFifteenCommandsAnswer)
{
    char const* const names[] = {
        "check_sign_in_status", "signin", "handle_sign_up", "get_account_details", "handle_sign_out",
        "handle_update_progression", "handle_fetch_progression", "handle_fetch_historical_skills",
        "handle_fetch_skill_history", "read_question_type", "toggle_question_type", "handle_fetch_topics",
        "handle_generate_questions", "generate_assessment", "grade_assessment",
    };
    for (auto const* name : names) {
        // No arguments at all: every command refuses before it does anything.
        auto reply = caller.call(name, "{}");
        // An empty result means the name was not recognized. The assertion ends the test there,
        // because the checks below dereference `reply`.
        ASSERT_TRUE(reply) << name << " is not a command";
        EXPECT_FALSE(reply->is_value()) << name;
        EXPECT_EQ(reply->deliveries, 1) << name;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(CommandTable, ArgumentsAreDecodedByKindInTableOrder)
{
    // Error 2 is the system's missing-file error, met when the token is looked for under the
    // absent directory. A row that expects this text therefore shows that its arguments were
    // accepted.
    constexpr auto kNoToken = "No such file or directory (os error 2)";
    struct Case {
        char const* command;
        std::string arguments;
        std::string reply;
    };
    // The accepted range of `amount` depends on the command. handle_generate_questions takes 0 and
    // 18446744073709551615 (2^64 - 1) but refuses -1, while generate_assessment takes -1 and
    // -2147483648 but refuses 2147483648, one above the largest i32. A number written 5e0 counts
    // as floating point although it equals 5. Keys match by exact spelling, so skillName does not
    // stand in for skill_name, and one incomplete element refuses the whole `results` list.
    Case const cases[] = {
        { "handle_update_progression", R"({"skill":"F","correct":true})", "command `handle_update_progression` is missing required key `app_data_dir`" },
        { "handle_update_progression", with_dir(R"("correct":true)"), "command `handle_update_progression` is missing required key `skill`" },
        { "handle_update_progression", with_dir(R"("skill":"F","correct":"true")"),
            "invalid args `correct` for command `handle_update_progression`: invalid type: string \"true\", expected a boolean" },
        { "handle_update_progression", with_dir(R"("skill":"F","correct":false)"), kNoToken },
        { "handle_fetch_progression", R"({"appDataDir":"/x"})", "command `handle_fetch_progression` is missing required key `app_data_dir`" },
        { "handle_fetch_historical_skills", R"({"app_data_dir":1})",
            "invalid args `app_data_dir` for command `handle_fetch_historical_skills`: invalid type: integer `1`, expected a string" },
        { "handle_fetch_skill_history", with_dir(""), "command `handle_fetch_skill_history` is missing required key `skill_name`" },
        { "handle_fetch_skill_history", with_dir(R"("skillName":"F")"), "command `handle_fetch_skill_history` is missing required key `skill_name`" },
        { "handle_fetch_skill_history", with_dir(R"("skill_name":"")"), kNoToken },
        { "handle_fetch_topics", R"({"app_data_dir":null})",
            "invalid args `app_data_dir` for command `handle_fetch_topics`: invalid type: null, expected a string" },
        { "handle_generate_questions", with_dir(R"("amount":5)"), "command `handle_generate_questions` is missing required key `topic`" },
        { "handle_generate_questions", with_dir(R"("topic":"F","amount":-1)"),
            "invalid args `amount` for command `handle_generate_questions`: invalid value: integer `-1`, expected u64" },
        { "handle_generate_questions", with_dir(R"("topic":"F","amount":2.5)"),
            "invalid args `amount` for command `handle_generate_questions`: invalid type: floating point `2.5`, expected u64" },
        { "handle_generate_questions", with_dir(R"("topic":"F","amount":"5")"),
            "invalid args `amount` for command `handle_generate_questions`: invalid type: string \"5\", expected u64" },
        { "handle_generate_questions", with_dir(R"("topic":"F","amount":0)"), kNoToken },
        { "handle_generate_questions", with_dir(R"("topic":"F","amount":18446744073709551615)"), kNoToken },
        { "generate_assessment", with_dir(R"("topic":"F","amount":2147483648)"),
            "invalid args `amount` for command `generate_assessment`: invalid value: integer `2147483648`, expected i32" },
        { "generate_assessment", with_dir(R"("topic":"F","amount":3000000000)"),
            "invalid args `amount` for command `generate_assessment`: invalid value: integer `3000000000`, expected i32" },
        { "generate_assessment", with_dir(R"("topic":"F","amount":5e0)"),
            "invalid args `amount` for command `generate_assessment`: invalid type: floating point `5.0`, expected i32" },
        { "generate_assessment", with_dir(R"("topic":"F","amount":-1)"), kNoToken },
        { "generate_assessment", with_dir(R"("topic":"F","amount":-2147483648)"), kNoToken },
        { "grade_assessment", with_dir(""), "command `grade_assessment` is missing required key `results`" },
        { "grade_assessment", with_dir(R"("results":[{"topic":"F","correct":true},{"topic":"F"}])"),
            "invalid args `results` for command `grade_assessment`: missing field `correct`" },
        { "grade_assessment", with_dir(R"("results":{"topic":"F","correct":true})"),
            "invalid args `results` for command `grade_assessment`: invalid type: map, expected a sequence" },
        { "grade_assessment", with_dir(R"("results":[{"topic":"F","correct":true}])"), kNoToken },
    };
    for (auto const& c : cases) {
        auto reply = caller.call(c.command, c.arguments);
        ASSERT_TRUE(reply) << c.command;
        EXPECT_FALSE(reply->is_value()) << c.command << " " << c.arguments;
        // The whole text is compared, so a change to the wording, the backticks or the quoting of
        // a message fails its row.
        EXPECT_EQ(reply->payload, c.reply) << c.command << " " << c.arguments;
    }
    EXPECT_TRUE(server.requests().empty());
    // Listing the parent also shows that no row created the absent directory on its way to the
    // error.
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

}
