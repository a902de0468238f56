// velmora-cli.exe, the cross-built Windows harness, run under wine against the scripted server on
// loopback: its requests go out through WinHTTP and its token files through the Windows file
// helpers, and the answers come back as the Linux build gives them. scripts/check-windows.sh runs
// it with VELMORA_CLI_EXE (the program) and WINE (the wine to run it with) set; it is not a ctest,
// since it needs the Windows build.

#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/tokens.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace test_support;

namespace {

// Starts the Windows program as a child process, plays the remote service with a scripted server
// inside the test process, and compares what the program printed, what it sent and which files it
// left. The fixture gives each test a server and a data folder of its own, and run_cli collects
// the child's output and exit status. Answers have to be queued before the command that will ask
// for them runs; the recorded requests are read afterwards. sign_in leaves tokens in the data
// folder for later commands and notes how many requests it used, so that a test can look at its
// own alone.
struct CliRun {
    // Stays -1 when the environment names no program, the pipe cannot be made or the child does
    // not exit normally, so it cannot be mistaken for an exit code.
    int status = -1;
    std::string output;
};

// Runs velmora-cli.exe with `arguments` under wine; its standard output and exit status.
CliRun run_cli(const std::vector<std::string>& arguments)
{
    const char* wine = std::getenv("WINE");
    const char* program = std::getenv("VELMORA_CLI_EXE");
    if (!wine || !program)
        return {};
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return {};
    const pid_t child = ::fork();
    // The child's standard output goes into the pipe, while its standard error stays the test's,
    // so diagnostics do not mix with the text under test.
    if (child == 0) {
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        // execvp wants pointers to non-const characters. They point into `arguments`, which
        // outlives the call.
        std::vector<char*> argv{const_cast<char*>(wine), const_cast<char*>(program)};
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        // execvp finds the end of the list by this null. If it returns at all the start failed,
        // and _exit leaves the forked copy without running the test process's exit handlers.
        argv.push_back(nullptr);
        ::execvp(wine, argv.data());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    CliRun run;
    char chunk[4096];
    ssize_t read = 0;
    // Reads to the end before waiting for the child: a child blocked on a full pipe would never
    // exit. The end comes only because the parent has closed its own writing end above.
    while ((read = ::read(pipe_ends[0], chunk, sizeof chunk)) > 0)
        run.output.append(chunk, static_cast<std::size_t>(read));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Line ends are cut in either style, so "null\r\n" compares equal to "null".
    while (!run.output.empty() && (run.output.back() == '\n' || run.output.back() == '\r'))
        run.output.pop_back();
    return run;
}

// The same folder as wine's programs see it: the whole Linux tree is drive Z:.
std::string windows_path(const std::filesystem::path& path)
{
    // For example /tmp/a/b becomes Z:\tmp\a\b.
    std::string text = "Z:" + path.string();
    for (char& c : text)
        c = c == '/' ? '\\' : c;
    return text;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class CliUnderWine : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp keeps the test body from running.
        if (!std::getenv("WINE") || !std::getenv("VELMORA_CLI_EXE"))
            GTEST_SKIP() << "WINE and VELMORA_CLI_EXE name the wine and the program to run";
    }

    CliRun command(const std::string& name, nlohmann::json arguments)
    {
        // `arguments` is a copy, so the folder can be added here and no test has to pass it. Both
        // service addresses lead to the one scripted server.
        arguments["app_data_dir"] = windows_path(dir.path());
        return run_cli({"--knowledge-tracing-url", server.base_url(), "--question-generation-url", server.base_url(),
                        name, arguments.dump()});
    }

    // Signs in through the program, as a student would.
    void sign_in()
    {
        // Queued in the order the program asks: the login is answered with the refresh token as
        // plain text, the second request with the access token as JSON.
        server.script(ScriptedAnswer::with_type(200, "text/plain; charset=utf-8", "refresh-1"));
        server.script(ScriptedAnswer::json(200, jwt_token_answer(token)));
        const auto run = command("signin", {{"username", "ada lovelace"}, {"password", "p@ss \"word\""}});
        ASSERT_EQ(run.status, 0) << run.output;
        ASSERT_EQ(run.output, "null");
        signed_in_requests = server.requests().size();
    }

    // The requests after the sign-in's.
    std::vector<RecordedRequest> new_requests() const
    {
        auto requests = server.requests();
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(signed_in_requests));
        return requests;
    }

    ScriptedServer server;
    TempDir dir;
    // Good for another hour, so a command after the sign-in can use the stored token and sends
    // just its own requests.
    std::string const token = jwt_expiring_at(now_seconds() + 3600);
    std::size_t signed_in_requests = 0;
};

TEST_F(CliUnderWine, SignInSendsTheLoginAndKeepsBothTokens)
{
    server.script(ScriptedAnswer::with_type(200, "text/plain; charset=utf-8", "refresh-1"));
    server.script(ScriptedAnswer::json(200, jwt_token_answer(token)));
    const auto run = command("signin", {{"username", "ada lovelace"}, {"password", "p@ss \"word\""}});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "null");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/accounts/login");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // Compared as parsed JSON, so the order of the keys does not matter.
    EXPECT_EQ(nlohmann::json::parse(requests[0].body),
              (nlohmann::json{{"username", "ada lovelace"}, {"password", "p@ss \"word\""}}));
    EXPECT_EQ(read_file(dir.path() / "refresh.txt"), "refresh-1");
    EXPECT_EQ(read_file(dir.path() / "jwt.txt"), token);
}

TEST_F(CliUnderWine, AccountDetailsComeBackAsTheServiceSentThem)
{
    sign_in();
    server.script(ScriptedAnswer::json(200, R"({"username":"ada","last_name":"Lovelace","first_name":"Ad\u00e4"})"));
    const auto run = command("get_account_details", nlohmann::json::object());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "{\"first_name\":\"Ad\xC3\xA4\",\"last_name\":\"Lovelace\",\"username\":\"ada\"}");
    const auto requests = new_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/accounts/fetch");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + token);
}

TEST_F(CliUnderWine, AnAssessmentSendsEachUpdateThenOneLog)
{
    sign_in();
    // One answer for each of the two results and one for the log.
    for (int i = 0; i < 3; ++i)
        server.script(ScriptedAnswer::json(200, "{}"));
    const auto run = command("grade_assessment",
                             {{"results",
                               nlohmann::json::array({
                                   {{"topic", "Fractions"}, {"correct", true}},
                                   {{"topic", "Fractions"}, {"correct", false}},
                               })}});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "null");
    std::vector<std::string> exchanges;
    for (const auto& request : new_requests())
        exchanges.push_back(request.method + " " + request.target + (request.body.empty() ? "" : " " + request.body));
    EXPECT_EQ(exchanges,
              (std::vector<std::string>{
                  R"(PATCH /students/skills/Fractions/performance {"correct":true})",
                  R"(PATCH /students/skills/Fractions/performance {"correct":false})",
                  "POST /students/skills/Fractions/log",
              }));
}

TEST_F(CliUnderWine, NoServiceIsASendFailure)
{
    sign_in();
    // Calls run_cli directly because command() would add the scripted server's address. The
    // sign-in before it supplies a token, so the command gets as far as sending.
    const auto run = run_cli({"--knowledge-tracing-url", "http://127.0.0.1:1", "get_account_details",
                              nlohmann::json{{"app_data_dir", windows_path(dir.path())}}.dump()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("error sending request for url (http://127.0.0.1:1/accounts/fetch)"), std::string::npos)
        << run.output;
}

}
