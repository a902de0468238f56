// The program as the run script and the end-to-end harness start it.
#include "support/running_services.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora::server::testing;

namespace {

struct Child {
    pid_t pid = -1;
    FILE* stdout_pipe = nullptr;
};

Child spawn(const std::vector<std::string>& arguments)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> argv;
        std::string program = VELMORA_SERVER_EXECUTABLE;
        argv.push_back(program.data());
        std::vector<std::string> copies = arguments;
        for (auto& argument : copies)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    return {pid, ::fdopen(fds[0], "r")};
}

std::string read_line(FILE* in)
{
    char line[512];
    if (!std::fgets(line, sizeof line, in))
        return {};
    std::string text(line);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

int wait_for_exit(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Process, PrintsOneLinePerListenerAndExitsCleanlyOnStopSignals)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        auto data = dir.path() / "nested" / "data";
        auto child = spawn({"--data-dir", data.string(), "--knowledge-tracing-listen", "127.0.0.1:0",
                            "--question-generation-listen=127.0.0.1:0", "--password-hash-cost", "min"});
        std::smatch match;
        auto first = read_line(child.stdout_pipe);
        auto second = read_line(child.stdout_pipe);
        std::regex kt("knowledge-tracing listening on http://127\\.0\\.0\\.1:([0-9]+)");
        std::regex qg("question-generation listening on http://127\\.0\\.0\\.1:([0-9]+)");
        ASSERT_TRUE(std::regex_match(first, match, kt)) << first;
        unsigned short kt_port = static_cast<unsigned short>(std::stoi(match[1]));
        ASSERT_TRUE(std::regex_match(second, match, qg)) << second;
        unsigned short qg_port = static_cast<unsigned short>(std::stoi(match[1]));

        EXPECT_EQ(send({"127.0.0.1", kt_port}, boost::beast::http::verb::get, "/accounts/fetch").status, 401);
        EXPECT_EQ(send({"127.0.0.1", qg_port}, boost::beast::http::verb::get, "/modules").status, 401);

        // Accounts and the signing key are the owner's alone.
        struct stat info {};
        ASSERT_EQ(::stat(data.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        for (const char* file : {"jwt.key", "velmora.sqlite3"}) {
            ASSERT_EQ(::stat((data / file).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
        }

        ::kill(child.pid, signal);
        EXPECT_EQ(wait_for_exit(child.pid), 0);
        EXPECT_EQ(read_line(child.stdout_pipe), "");  // nothing more on stdout
        std::fclose(child.stdout_pipe);
    }
}

TEST(Process, RefusesBadSettingsWithoutStarting)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
    };
    auto data = dir.path().string();
    std::filesystem::create_directories(dir.path() / "keys");
    auto open_key = dir.path() / "keys" / "open.key";
    { std::FILE* f = std::fopen(open_key.c_str(), "w"); std::fputs(std::string(64, 'a').c_str(), f); std::fclose(f); }
    ::chmod(open_key.c_str(), 0644);
    auto short_key = dir.path() / "keys" / "short.key";
    { std::FILE* f = std::fopen(short_key.c_str(), "w"); std::fputs("abcdef", f); std::fclose(f); }
    ::chmod(short_key.c_str(), 0600);

    const Case cases[] = {
        {"help", {"--help"}, 0},
        {"unknown flag", {"--colour"}, 2},
        {"missing value", {"--data-dir"}, 2},
        {"bad port", {"--knowledge-tracing-listen", "127.0.0.1:70000"}, 2},
        {"no port", {"--question-generation-listen", "127.0.0.1"}, 2},
        {"zero ttl", {"--access-token-ttl", "0"}, 2},
        {"certificate without key", {"--tls-cert", "/nonexistent.pem"}, 2},
        {"unknown hash cost", {"--password-hash-cost", "none"}, 2},
        {"key readable by others", {"--data-dir", data, "--jwt-key-file", open_key.string(), "--knowledge-tracing-listen", "127.0.0.1:0", "--question-generation-listen", "127.0.0.1:0"}, 1},
        {"key too short", {"--data-dir", data, "--jwt-key-file", short_key.string(), "--knowledge-tracing-listen", "127.0.0.1:0", "--question-generation-listen", "127.0.0.1:0"}, 1},
        {"missing certificate", {"--data-dir", data, "--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.key", "--knowledge-tracing-listen", "127.0.0.1:0", "--question-generation-listen", "127.0.0.1:0"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = spawn(c.arguments);
        auto first = read_line(child.stdout_pipe);
        EXPECT_EQ(wait_for_exit(child.pid), c.status);
        if (c.status != 0) {
            EXPECT_EQ(first, "") << "no listening line for settings that fail";
        }
        std::fclose(child.stdout_pipe);
    }
}

}
