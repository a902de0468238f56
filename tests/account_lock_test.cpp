// Two processes on one app data directory: the account lock excludes across processes, and a
// refresh answered while another student signed in (or this one out) does not store its access
// token beside a refresh token it was not made from.

#include "auth/sign_in.h"
#include "auth/token_store.h"
#include "details/account_commands.h"
#include "files/file_io.h"
#include "support/command_call.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/tokens.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace test_support;

namespace {

// Starts velmora-cli with the arguments; the child's process id.
pid_t start_cli(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), VELMORA_CLI_PATH);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

// The child's exit status, or -1 when it did not exit normally.
int wait_for(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AccountLock, ExcludesAnotherProcessUntilReleased)
{
    TempDir dir;
    const auto path = dir / "account.lock";
    // Forked before the lock is taken: a child born holding a copy of the locked descriptor would
    // share its lock. The child takes the lock once told to, and leaves; no other thread of this
    // process runs beside the fork.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1)
            ::_exit(2);
        auto acquired = velmora::files::FileLock::acquire(path);
        ::_exit(acquired ? 0 : 3);
    }
    std::optional<velmora::files::FileLock> held;
    {
        auto acquired = velmora::files::FileLock::acquire(path);
        ASSERT_TRUE(acquired) << acquired.error();
        held.emplace(std::move(acquired).value());
    }
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    // Given time to go wrong, the child must still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the child took a lock that was held";
    held.reset();
    EXPECT_EQ(wait_for(child), 0);
    ::close(go[0]);
    ::close(go[1]);
    EXPECT_EQ(test_support::mode_of(path), 0600u);
}

TEST(AccountLock, RefreshAnsweredMeanwhileDoesNotMixTwoAccounts)
{
    std::string const old_access = jwt_expiring_at(now_seconds() + 3600);
    std::string const new_access = jwt_expiring_at(now_seconds() + 7200);
    struct Case {
        const char* name;
        // The command the other process runs; it refreshes the old student's access token.
        const char* command;
        bool sign_out_meanwhile;
    };
    const Case cases[] = {
        {"account details, sign-in meanwhile", "get_account_details", false},
        {"sign-in check, sign-in meanwhile", "check_sign_in_status", false},
        {"account details, sign-out meanwhile", "get_account_details", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScriptedServer old_service;
        ScriptedServer new_service;
        write_file(dir / "refresh.txt", "refresh-old");
        write_file(dir / "jwt.txt", jwt_expiring_at(now_seconds() - 10));

        // The old student's refresh is answered only once the other student has signed in.
        old_service.script(ScriptedAnswer::json(200, jwt_token_answer(old_access)).until_released());
        old_service.script(ScriptedAnswer::json(200, R"({"first_name":"O","last_name":"L","username":"old"})"));
        auto child = start_cli({"--knowledge-tracing-url", old_service.base_url(), c.command,
                                nlohmann::json{{"app_data_dir", dir.str()}}.dump()});
        ASSERT_GT(child, 0);
        ASSERT_TRUE(old_service.wait_for_requests(1));

        if (c.sign_out_meanwhile) {
            new_service.script(ScriptedAnswer::with_type(204, "text/plain", ""));
            ASSERT_TRUE(velmora::details::handle_sign_out(settings_at(new_service.base_url()), dir.str()));
        } else {
            new_service.script(ScriptedAnswer::with_type(200, "text/plain", "refresh-new"));
            new_service.script(ScriptedAnswer::json(200, jwt_token_answer(new_access)));
            auto signed_in = velmora::auth::signin(settings_at(new_service.base_url()), dir.str(), "new", "secret");
            ASSERT_TRUE(signed_in) << signed_in.error();
        }
        old_service.release();
        // The old command still finishes with the token it was given, for the account it began with.
        EXPECT_EQ(wait_for(child), 0);

        if (c.sign_out_meanwhile) {
            EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"account.lock"}));
        } else {
            EXPECT_EQ(read_file(dir / "refresh.txt"), "refresh-new");
            EXPECT_EQ(read_file(dir / "jwt.txt"), new_access);
        }
    }
}

}
