// The command table: which names are commands, argument errors in decoding order, and which
// thread replies.

#include "commands.h"
#include "support/command_test.h"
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

using namespace test_support;

namespace {

// Checks how a command name and its JSON arguments become one reply, and on which thread that
// reply arrives. Some tests go through the fixture's caller, while others build a dispatcher over
// a TaskRuntime with a single worker, which makes the order of tasks predictable. Inline commands
// reply on the calling thread before dispatch returns; task commands reply from a worker, so the
// tests that dispatch them directly wait on a promise and read the recorded payloads under a
// mutex.
class Dispatcher : public CommandTest { };

TEST_F(Dispatcher, OnlyExactNamesAreCommands)
{
    // Mostly near misses of real names: changed case, a blank or line break at either end, a
    // prefix, and a longer name that begins with a real one. The lookup must neither trim, fold
    // case nor match partially.
    const char* const names[] = {
        "Signin",         "signin ",    " signin", "SIGNIN",
        "signin\n",       "",           "sign",    "read_question_type_and_more_and_more",
        "handle_sign_in", "shell:open",
    };
    for (const auto* name : names)
        EXPECT_FALSE(caller.call(name, app_data_dir_arguments(dir.str()))) << '"' << name << '"';
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(Dispatcher, AllFifteenCommandsAnswer)
{
    const char* const names[] = {
        "check_sign_in_status",
        "signin",
        "handle_sign_up",
        "get_account_details",
        "handle_sign_out",
        "handle_update_progression",
        "handle_fetch_progression",
        "handle_fetch_historical_skills",
        "handle_fetch_skill_history",
        "read_question_type",
        "toggle_question_type",
        "handle_fetch_topics",
        "handle_generate_questions",
        "generate_assessment",
        "grade_assessment",
    };
    for (const auto* name : names) {
        // No arguments at all: every command refuses before it does anything.
        auto reply = caller.call(name, "{}");
        ASSERT_TRUE(reply) << name << " is not a command";
        EXPECT_FALSE(reply->is_value()) << name;
        EXPECT_EQ(reply->deliveries, 1) << name;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(entries_of(dir.path()).empty());
}

TEST_F(Dispatcher, ImplementedCommandsAreFound)
{
    // Arguments that fail at once keep these calls away from files and services.
    for (const auto* name : {"check_sign_in_status", "signin", "handle_sign_up", "get_account_details",
                             "handle_sign_out", "read_question_type", "toggle_question_type"}) {
        auto reply = caller.call(name, "{}");
        ASSERT_TRUE(reply) << name;
        EXPECT_FALSE(reply->is_value()) << name;
    }
}

TEST_F(Dispatcher, InlineCommandsReplyBeforeDispatchReturns)
{
    // Declared before the dispatcher that is built from it, and so destroyed after it.
    shell::TaskRuntime tasks(1);
    velmora::CommandDispatcher dispatcher(settings_at(server.base_url()), tasks);
    // A value and an argument error alike arrive on the calling thread, before dispatch returns.
    for (const auto& arguments : {app_data_dir_arguments(dir.str()), std::string("{}"), std::string()}) {
        std::thread::id replied_on;
        int deliveries = 0;
        // Capturing locals by reference works here because the reply arrives before dispatch
        // returns. If this command moved to a worker, the sink would write to them from another
        // thread, possibly after the loop iteration had ended.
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
    // Only the first row below needs this token and the scripted answer. The second points at a
    // directory that does not exist and replies false, and the third stops while its arguments are
    // decoded.
    write_file(dir / "refresh.txt", "refresh-1");
    server.script(ScriptedAnswer::json(200, jwt_token_answer("access-1")));
    struct Case {
        const char* command;
        std::string arguments;
        const char* payload;
    };
    const Case cases[] = {
        {"check_sign_in_status", app_data_dir_arguments(dir.str()), "true"},
        {"check_sign_in_status", app_data_dir_arguments((dir / "missing").string()), "false"},
        // Argument errors of task commands also come from the worker.
        {"check_sign_in_status", "{}", "command `check_sign_in_status` is missing required key `app_data_dir`"},
    };
    for (const auto& c : cases) {
        auto reply = caller.call(c.command, c.arguments);
        ASSERT_TRUE(reply) << c.arguments;
        EXPECT_EQ(reply->payload, c.payload) << c.arguments;
        EXPECT_EQ(reply->deliveries, 1) << c.arguments;
        EXPECT_NE(reply->replied_on, std::this_thread::get_id()) << c.arguments;
    }
}

// Collects every delivery of one reply; shared with the sink, which runs on a worker.
struct Deliveries {
    // Guards `payloads`, which the sink appends to on the worker while the test reads it on its
    // own thread.
    std::mutex mutex;
    std::vector<std::string> payloads;
    // Fulfilled by the first delivery, so a test can wait for a reply without polling.
    std::promise<void> first;
};

// The sink holds its own shared_ptr, so the record stays alive for as long as the sink does, even
// if a delivery comes after the test has let go of its copy.
shell::Reply counted_reply(const std::shared_ptr<Deliveries>& deliveries)
{
    return shell::Reply([deliveries](shell::Reply::Outcome, std::string payload) {
        std::lock_guard lock(deliveries->mutex);
        deliveries->payloads.push_back(std::move(payload));
        // A promise can be fulfilled once; a second set_value would throw on the worker. Later
        // deliveries therefore only lengthen `payloads`, where a comparison of the whole vector
        // exposes them.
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
    // The first call fails on a missing token file and the second on its arguments. Both are task
    // commands, so they queue on the same worker in this order.
    ASSERT_TRUE(dispatcher.dispatch("handle_sign_out", app_data_dir_arguments(dir.str()), first_reply));
    ASSERT_TRUE(dispatcher.dispatch("handle_sign_out", "{}", second_reply));
    // The 60 seconds only bound a hang; the wait ends as soon as the second reply is delivered.
    ASSERT_EQ(second->first.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    std::lock_guard lock(first->mutex);
    EXPECT_EQ(first->payloads, (std::vector<std::string>{kMissingFile}));
}

TEST_F(Dispatcher, InlineCommandsAnswerWhileATaskWaitsOnTheNetwork)
{
    // Held by pointer so that the test can destroy the server midway, while the dispatcher and its
    // worker are still running.
    auto slow_server = std::make_unique<ScriptedServer>();
    // The wait ends early when the server is shut down below.
    slow_server->script(ScriptedAnswer::json(200, jwt_token_answer("access-1")).after(std::chrono::seconds(20)));
    write_file(dir / "refresh.txt", "refresh-1");
    // With a single worker and the slow call ahead in the queue, a read_question_type that needed
    // a worker could not have replied by the time `mode` is checked.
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
        // The lock is confined to this block. Held any longer, it would block the sink on the
        // worker, and the wait for the slow reply would time out.
        std::lock_guard lock(slow->mutex);
        EXPECT_TRUE(slow->payloads.empty());
    }

    // Once the request is held at the server, shutting it down sends the held answer.
    ASSERT_TRUE(slow_server->wait_for_requests(1));
    // Shutdown has to follow the wait for the request: a server gone before the request arrived
    // could not send the scripted answer, and the call would have no token to report.
    slow_server.reset();
    ASSERT_EQ(slow->first.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::lock_guard lock(slow->mutex);
    EXPECT_EQ(slow->payloads, (std::vector<std::string>{"true"}));
}

TEST_F(Dispatcher, SuccessValuesAreJsonText)
{
    write_file(dir / "refresh.txt", "r");
    write_file(dir / "jwt.txt", "j");
    // With both token files in place sign-out succeeds, whereas the same command in a directory
    // without them replies with kMissingFile.
    auto reply = caller.call("handle_sign_out", app_data_dir_arguments(dir.str()));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->is_value());
    EXPECT_EQ(reply->payload, "null");

    // The service's own body is not passed on: it answers {} and the command still replies null.
    server.script(ScriptedAnswer::json(201, "{}"));
    auto signed_up = caller.call("handle_sign_up", R"({"first_name":"","last_name":"","username":"","password":""})");
    ASSERT_TRUE(signed_up);
    EXPECT_TRUE(signed_up->is_value()) << signed_up->payload;
    EXPECT_EQ(signed_up->payload, "null");
}

}
