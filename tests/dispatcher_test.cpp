// The command table: which names are commands, argument errors in decoding order, and which
// thread replies.

#include "commands.h"
#include "support/command_call.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/tokens.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using test_support::app_data_dir_arguments;
using test_support::CommandCaller;
using test_support::entries_of;
using test_support::jwt_token_answer;
using test_support::ScriptedAnswer;
using test_support::ScriptedServer;
using test_support::settings_at;
using test_support::TempDir;
using test_support::write_file;

namespace {

class Dispatcher : public testing::Test {
protected:
    ScriptedServer server;
    TempDir dir;
    CommandCaller caller { settings_at(server.base_url()) };
};

TEST_F(Dispatcher, OnlyExactNamesAreCommands)
{
    char const* const names[] = {
        "Signin",
        "signin ",
        " signin",
        "SIGNIN",
        "signin\n",
        "",
        "sign",
        "read_question_type_and_more_and_more",
        "handle_sign_in",
        "shell:open",
    };
    for (auto const* name : names)
        EXPECT_FALSE(caller.call(name, app_data_dir_arguments(dir.str()))) << '"' << name << '"';
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(Dispatcher, ImplementedCommandsAreFound)
{
    // Arguments that fail at once keep these calls away from files and services.
    for (auto const* name : { "check_sign_in_status", "signin", "handle_sign_up", "get_account_details",
             "handle_sign_out", "read_question_type", "toggle_question_type" }) {
        auto reply = caller.call(name, "{}");
        ASSERT_TRUE(reply) << name;
        EXPECT_FALSE(reply->is_value()) << name;
    }
}

TEST_F(Dispatcher, FirstBadArgumentInTableOrderIsReported)
{
    struct Case {
        char const* command;
        char const* arguments;
        char const* error;
    };
    Case const cases[] = {
        { "signin", "{}", "command `signin` is missing required key `app_data_dir`" },
        { "signin", R"({"password":"p","username":"u"})", "command `signin` is missing required key `app_data_dir`" },
        { "signin", R"({"app_data_dir":"/nonexistent"})", "command `signin` is missing required key `username`" },
        { "signin", R"({"app_data_dir":"/nonexistent","username":"u"})", "command `signin` is missing required key `password`" },
        { "signin", R"({"app_data_dir":5,"username":null})", "invalid args `app_data_dir` for command `signin`: invalid type: integer `5`, expected a string" },
        { "signin", R"({"app_data_dir":"/nonexistent","username":null,"password":1})", "invalid args `username` for command `signin`: invalid type: null, expected a string" },
        { "signin", R"({"appDataDir":"/nonexistent","username":"u","password":"p"})", "command `signin` is missing required key `app_data_dir`" },
        { "handle_sign_up", "{}", "command `handle_sign_up` is missing required key `first_name`" },
        { "handle_sign_up", R"({"username":"u","password":"p","last_name":"l"})", "command `handle_sign_up` is missing required key `first_name`" },
        { "handle_sign_up", R"({"first_name":"f","username":"u","password":"p"})", "command `handle_sign_up` is missing required key `last_name`" },
        { "handle_sign_up", R"({"firstName":"f","lastName":"l","username":"u","password":"p"})", "command `handle_sign_up` is missing required key `first_name`" },
        { "check_sign_in_status", R"({"appDataDir":"/x"})", "command `check_sign_in_status` is missing required key `app_data_dir`" },
        { "get_account_details", "[]", "command `get_account_details` is missing required key `app_data_dir`" },
        { "handle_sign_out", "null", "command `handle_sign_out` is missing required key `app_data_dir`" },
        { "read_question_type", R"({"app_data_dir":["/x"]})", "invalid args `app_data_dir` for command `read_question_type`: invalid type: sequence, expected a string" },
        { "toggle_question_type", R"({"app_data_dir":null})", "invalid args `app_data_dir` for command `toggle_question_type`: invalid type: null, expected a string" },
    };
    for (auto const& c : cases) {
        auto reply = caller.call(c.command, c.arguments);
        ASSERT_TRUE(reply) << c.command;
        EXPECT_FALSE(reply->is_value()) << c.command << " " << c.arguments;
        EXPECT_EQ(reply->payload, c.error) << c.arguments;
    }
    // No handler ran: nothing was asked of the service.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Dispatcher, TextThatIsNoJsonNamesTheArgumentAtFault)
{
    struct Case {
        char const* command;
        char const* arguments;
        char const* error;
    };
    Case const cases[] = {
        // A key given twice inside a record of an argument is that argument's fault.
        { "grade_assessment", R"({"app_data_dir":"/x","results":[{"topic":"Fractions","topic":"Fractions","correct":true}]})",
            "invalid args `results` for command `grade_assessment`: duplicate field `topic` at line 1, column 60" },
        // Even when an argument decoded earlier is missing: the text as a whole cannot be read.
        { "grade_assessment", R"({"results":[["a",true],{"correct":true,"correct":false}]})",
            "invalid args `results` for command `grade_assessment`: duplicate field `correct` at line 1, column 48" },
        { "signin", R"({"app_data_dir":"/a","app_data_dir":"/b","username":"u","password":"p"})",
            "invalid args `app_data_dir` for command `signin`: duplicate field `app_data_dir` at line 1, column 35" },
        { "handle_update_progression", R"({"app_data_dir":"/x","skill":"F","correct":tru})",
            "invalid args `correct` for command `handle_update_progression`: parse error at line 1, column 47: syntax error "
            "while parsing value - invalid literal; last read: '\"correct\":tru}'" },
        { "grade_assessment", R"({"app_data_dir":"/x","results":[{"topic":"a")",
            "invalid args `results` for command `grade_assessment`: parse error at line 1, column 45: syntax error while "
            "parsing object - unexpected end of input; expected '}'" },
        // Faults outside every argument's value are the arguments' as a whole.
        { "handle_sign_out", "not json",
            "invalid args for command `handle_sign_out`: parse error at line 1, column 2: syntax error while parsing value - "
            "invalid literal; last read: 'no'" },
        { "read_question_type", R"({"app_data_dir":"/x" /* c */})",
            "invalid args for command `read_question_type`: parse error at line 1, column 22: syntax error while parsing "
            "object - invalid literal; last read: '\"/x\" /'; expected '}'" },
        { "read_question_type", R"({"app_data_dir":"/x", "res)",
            "invalid args for command `read_question_type`: parse error at line 1, column 27: syntax error while parsing "
            "object key - invalid string: missing closing quote; last read: '\"res'; expected string literal" },
        { "read_question_type", R"({"app_data_dir":"/x"} {})",
            "invalid args for command `read_question_type`: parse error at line 1, column 23: syntax error while parsing "
            "value - unexpected '{'; expected end of input" },
    };
    for (auto const& c : cases) {
        auto reply = caller.call(c.command, c.arguments);
        ASSERT_TRUE(reply) << c.command;
        EXPECT_FALSE(reply->is_value()) << c.arguments;
        EXPECT_EQ(reply->payload, c.error) << c.arguments;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(Dispatcher, ExtraKeysAreIgnored)
{
    auto arguments = R"({"app_data_dir":)" + nlohmann::json(dir.str()).dump() + R"(,"appDataDir":"/elsewhere","extra":[1,2]})";
    auto reply = caller.call("read_question_type", arguments);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->is_value()) << reply->payload;
    EXPECT_EQ(reply->payload, "false");
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string> { "conf.json" }));
}

TEST_F(Dispatcher, InlineCommandsReplyBeforeDispatchReturns)
{
    shell::TaskRuntime tasks(1);
    velmora::CommandDispatcher dispatcher(settings_at(server.base_url()), tasks);
    // A value and an argument error alike arrive on the calling thread, before dispatch returns.
    for (auto const& arguments : { app_data_dir_arguments(dir.str()), std::string("{}"), std::string() }) {
        std::thread::id replied_on;
        int deliveries = 0;
        shell::Reply reply([&](shell::Reply::Outcome, std::string) {
            replied_on = std::this_thread::get_id();
            ++deliveries;
        });
        ASSERT_TRUE(dispatcher.dispatch("read_question_type", arguments, reply));
        EXPECT_TRUE(reply.has_replied()) << arguments;
        EXPECT_EQ(deliveries, 1) << arguments;
        EXPECT_EQ(replied_on, std::this_thread::get_id()) << arguments;
    }
}

TEST_F(Dispatcher, TaskCommandsReplyOnceFromAWorker)
{
    write_file(dir / "refresh.txt", "refresh-1");
    server.script(ScriptedAnswer::json(200, jwt_token_answer("access-1")));
    struct Case {
        char const* command;
        std::string arguments;
        char const* payload;
    };
    Case const cases[] = {
        { "check_sign_in_status", app_data_dir_arguments(dir.str()), "true" },
        { "check_sign_in_status", app_data_dir_arguments((dir / "missing").string()), "false" },
        // Argument errors of task commands also come from the worker.
        { "check_sign_in_status", "{}", "command `check_sign_in_status` is missing required key `app_data_dir`" },
    };
    for (auto const& c : cases) {
        auto reply = caller.call(c.command, c.arguments);
        ASSERT_TRUE(reply) << c.arguments;
        EXPECT_EQ(reply->payload, c.payload) << c.arguments;
        EXPECT_EQ(reply->deliveries, 1) << c.arguments;
        EXPECT_NE(reply->replied_on, std::this_thread::get_id()) << c.arguments;
    }
}

// Collects every delivery of one reply; shared with the sink, which runs on a worker.
struct Deliveries {
    std::mutex mutex;
    std::vector<std::string> payloads;
    std::promise<void> first;
};

shell::Reply counted_reply(std::shared_ptr<Deliveries> const& deliveries)
{
    return shell::Reply([deliveries](shell::Reply::Outcome, std::string payload) {
        std::lock_guard lock(deliveries->mutex);
        deliveries->payloads.push_back(std::move(payload));
        if (deliveries->payloads.size() == 1)
            deliveries->first.set_value();
    });
}

TEST_F(Dispatcher, ATaskHasFinishedWithItsOneReplyBeforeTheNextTaskReplies)
{
    // One worker runs tasks in turn: when the second call has replied, the first task is over,
    // its reply handle gone, and any second delivery of its would already be recorded.
    shell::TaskRuntime tasks(1);
    velmora::CommandDispatcher dispatcher(settings_at(server.base_url()), tasks);
    auto first = std::make_shared<Deliveries>();
    auto second = std::make_shared<Deliveries>();
    auto first_reply = counted_reply(first);
    auto second_reply = counted_reply(second);
    ASSERT_TRUE(dispatcher.dispatch("handle_sign_out", app_data_dir_arguments(dir.str()), first_reply));
    ASSERT_TRUE(dispatcher.dispatch("handle_sign_out", "{}", second_reply));
    ASSERT_EQ(second->first.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    std::lock_guard lock(first->mutex);
    EXPECT_EQ(first->payloads, (std::vector<std::string> { "No such file or directory (os error 2)" }));
}

TEST_F(Dispatcher, InlineCommandsAnswerWhileATaskWaitsOnTheNetwork)
{
    auto slow_server = std::make_unique<ScriptedServer>();
    // The wait ends early when the server is shut down below.
    slow_server->script(ScriptedAnswer::json(200, jwt_token_answer("access-1")).after(std::chrono::seconds(20)));
    write_file(dir / "refresh.txt", "refresh-1");
    shell::TaskRuntime tasks(1);
    velmora::CommandDispatcher dispatcher(settings_at(slow_server->base_url()), tasks);

    auto slow = std::make_shared<Deliveries>();
    auto slow_reply = counted_reply(slow);
    ASSERT_TRUE(dispatcher.dispatch("check_sign_in_status", app_data_dir_arguments(dir.str()), slow_reply));

    std::string mode;
    shell::Reply mode_reply([&](shell::Reply::Outcome, std::string payload) { mode = std::move(payload); });
    ASSERT_TRUE(dispatcher.dispatch("read_question_type", app_data_dir_arguments(dir.str()), mode_reply));
    EXPECT_EQ(mode, "false");
    {
        std::lock_guard lock(slow->mutex);
        EXPECT_TRUE(slow->payloads.empty());
    }

    // Once the request is held at the server, shutting it down sends the held answer.
    ASSERT_TRUE(slow_server->wait_for_requests(1));
    slow_server.reset();
    ASSERT_EQ(slow->first.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::lock_guard lock(slow->mutex);
    EXPECT_EQ(slow->payloads, (std::vector<std::string> { "true" }));
}

TEST_F(Dispatcher, SuccessValuesAreJsonText)
{
    write_file(dir / "refresh.txt", "r");
    write_file(dir / "jwt.txt", "j");
    auto reply = caller.call("handle_sign_out", app_data_dir_arguments(dir.str()));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->is_value());
    EXPECT_EQ(reply->payload, "null");

    server.script(ScriptedAnswer::json(201, "{}"));
    auto signed_up = caller.call("handle_sign_up", R"({"first_name":"","last_name":"","username":"","password":""})");
    ASSERT_TRUE(signed_up);
    EXPECT_TRUE(signed_up->is_value()) << signed_up->payload;
    EXPECT_EQ(signed_up->payload, "null");
}

}
