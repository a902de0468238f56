// The program as the run script and the end-to-end harness start it.
#include "support/running_services.h"
#include "support/server_process.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace velmora::server::testing;
using boost::beast::http::verb;

namespace {

// Blocks until a newline, end of file or a full buffer, so the tests also use it to wait for the
// server to say something. End of file gives an empty string, just as a blank line does, and a
// line over 511 characters comes back in pieces.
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

// Folds both ways of ending into one number, as a shell does: a normal exit gives its own code,
// death by signal 128 plus the signal, so SIGKILL (9) gives 137. The wait also reaps the child, so
// call it once per pid.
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
        // Neither level is created here, so the permission checks below look at a directory the
        // server made itself.
        auto data = dir.path() / "nested" / "data";
        // Port 0 lets the system pick a free port, which is why the real ports are read back from
        // the output. One listener flag takes its value as a separate argument and the other after
        // an equals sign, so both spellings are exercised.
        auto child = spawn_server({"--data-dir", data.string(), "--knowledge-tracing-listen", "127.0.0.1:0",
                                   "--question-generation-listen=127.0.0.1:0", "--password-hash-cost", "min"});
        std::smatch match;
        auto first = read_line(child.output);
        auto second = read_line(child.output);
        std::regex kt("knowledge-tracing listening on http://127\\.0\\.0\\.1:([0-9]+)");
        std::regex qg("question-generation listening on http://127\\.0\\.0\\.1:([0-9]+)");
        ASSERT_TRUE(std::regex_match(first, match, kt)) << first;
        // The match points into the string it was run on and is reused for the second line, so the
        // first port has to be taken out before that.
        unsigned short kt_port = static_cast<unsigned short>(std::stoi(match[1]));
        ASSERT_TRUE(std::regex_match(second, match, qg)) << second;
        unsigned short qg_port = static_cast<unsigned short>(std::stoi(match[1]));

        // A 401 without a token is enough to show that the printed port is really being served.
        EXPECT_EQ(send({"127.0.0.1", kt_port}, boost::beast::http::verb::get, "/accounts/fetch").status, 401);
        EXPECT_EQ(send({"127.0.0.1", qg_port}, boost::beast::http::verb::get, "/modules").status, 401);

        // Accounts and the signing key are the owner's alone.
        struct stat info { };
        ASSERT_EQ(::stat(data.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        for (const char* file : {"jwt.key", "velmora.sqlite3"}) {
            ASSERT_EQ(::stat((data / file).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
        }

        ::kill(child.pid, signal);
        // Zero means the server caught the signal and shut down by itself; the default action
        // would give 143 for SIGTERM or 130 for SIGINT.
        EXPECT_EQ(wait_for_exit(child.pid), 0);
        EXPECT_EQ(read_line(child.output), "");  // nothing more on stdout
        std::fclose(child.output);
    }
}

TEST(Process, RefusesBadSettingsWithoutStarting)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // In the table, 2 goes with a command line that is wrong in itself, and 1 with one that
        // parses but whose key, certificate or database cannot be used.
        int status;
    };
    auto data = dir.path().string();
    std::filesystem::create_directories(dir.path() / "keys");
    auto open_key = dir.path() / "keys" / "open.key";
    {
        std::FILE* f = std::fopen(open_key.c_str(), "w");
        // The two key files differ in length and mode, 64 characters at 0644 here against six at
        // 0600 in short.key, so each case aims at one rule.
        std::fputs(std::string(64, 'a').c_str(), f);
        std::fclose(f);
    }
    ::chmod(open_key.c_str(), 0644);
    auto short_key = dir.path() / "keys" / "short.key";
    {
        std::FILE* f = std::fopen(short_key.c_str(), "w");
        std::fputs("abcdef", f);
        std::fclose(f);
    }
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
        {"key readable by others",
         {"--data-dir", data, "--jwt-key-file", open_key.string(), "--knowledge-tracing-listen", "127.0.0.1:0",
          "--question-generation-listen", "127.0.0.1:0"},
         1},
        {"key too short",
         {"--data-dir", data, "--jwt-key-file", short_key.string(), "--knowledge-tracing-listen", "127.0.0.1:0",
          "--question-generation-listen", "127.0.0.1:0"},
         1},
        {"fit without a database", {"fit", "--data-dir", (dir.path() / "none").string()}, 1},
        {"fit with an unknown flag", {"fit", "--colour"}, 2},
        {"missing certificate",
         {"--data-dir", data, "--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.key",
          "--knowledge-tracing-listen", "127.0.0.1:0", "--question-generation-listen", "127.0.0.1:0"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = spawn_server(c.arguments);
        auto first = read_line(child.output);
        EXPECT_EQ(wait_for_exit(child.pid), c.status);
        // Help may print to stdout, so only the failing cases must leave it empty.
        if (c.status != 0) {
            EXPECT_EQ(first, "") << "no listening line for settings that fail";
        }
        std::fclose(child.output);
    }
}

// An answer is acknowledged only once it is durable: whatever the moment the process dies, each
// student's log holds every acknowledged answer (and at most the one in flight besides), and the
// stored estimate is the last one acknowledged unless that answer in flight got in too.
TEST(Process, EveryAcknowledgedAnswerSurvivesAKill)
{
    TempDir dir;
    auto child = spawn_server({"--data-dir", dir.path().string(), "--knowledge-tracing-listen", "127.0.0.1:0",
                               "--question-generation-listen", "127.0.0.1:0", "--password-hash-cost", "min"});
    // Whatever fails below, the service does not outlive the test.
    bool reaped = false;
    // A failed ASSERT returns from the test at once, so cleanup hangs on a destructor; a
    // shared_ptr runs its deleter even for a null pointer. The flag is captured by reference and
    // must be declared before this.
    std::shared_ptr<void> reaper(nullptr, [pid = child.pid, &reaped](void*) {
        if (!reaped) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    });
    std::smatch match;
    auto first = read_line(child.output);
    ASSERT_TRUE(std::regex_match(first, match, std::regex(".*http://127\\.0\\.0\\.1:([0-9]+)"))) << first;
    Endpoint kt{"127.0.0.1", static_cast<unsigned short>(std::stoi(match[1]))};

    struct Student {
        std::int64_t id = 0;
        std::string token;
        int acknowledged = 0;
        double last_estimate = -1;
    };
    // Sized once, before the threads start: each thread holds a reference to its element, which
    // growing the vector would invalidate.
    std::vector<Student> students(8);
    const auto signed_in = register_students(kt, students.size());
    // An ASSERT inside a helper ends only the helper, so its failure is checked here before the
    // results are indexed.
    ASSERT_FALSE(::testing::Test::HasFailure());
    for (std::size_t i = 0; i < students.size(); ++i) {
        students[i].id = signed_in[i].id;
        students[i].token = signed_in[i].access_token;
    }

    // Each student answers on, one answer at a time, until the service is gone.
    std::atomic<int> acknowledged_total{0};
    std::atomic<int> still_answering{static_cast<int>(students.size())};
    std::vector<std::thread> answering;
    for (auto& student : students) {
        answering.emplace_back([&kt, &student, &acknowledged_total, &still_answering] {
            struct Done {
                // The destructor lowers the count on whichever return ends the thread.
                std::atomic<int>& count;
                ~Done() { --count; }
            } done{still_answering};
            for (int i = 0;; ++i) {
                Reply reply;
                try {
                    reply = send(kt, verb::patch, "/students/skills/Fractions/performance",
                                 i % 3 == 0 ? R"({"correct":false})" : R"({"correct":true})", student.token);
                } catch (const std::exception&) {
                    return;  // the connection died with the service
                }
                if (reply.status != 200)
                    return;
                // Counted only once the reply has arrived, so an answer stored just before the
                // kill can be in the log but not in this count.
                ++student.acknowledged;
                student.last_estimate = reply.json().value("progression", -1.0);
                ++acknowledged_total;
            }
        });
    }
    // Also stops when any student drops out, since 400 might then never be reached.
    while (acknowledged_total < 400 && still_answering == static_cast<int>(students.size()))
        std::this_thread::yield();
    // Taken before the kill, which makes every thread stop and would leave the count meaningless.
    bool all_answering = still_answering == static_cast<int>(students.size());
    ::kill(child.pid, SIGKILL);
    // After the joins, the students' plain fields can be read here without a race.
    for (auto& thread : answering)
        thread.join();
    EXPECT_EQ(wait_for_exit(child.pid), 128 + SIGKILL);
    // The pid is reaped and may be reused, so the deleter must no longer signal it.
    reaped = true;
    std::fclose(child.output);
    ASSERT_TRUE(all_answering) << "an answer was refused before the kill";

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir.path() / "velmora.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    for (const auto& student : students) {
        SCOPED_TRACE(student.id);
        sqlite3_stmt* query = nullptr;
        // Two scalar subqueries always yield exactly one row, even for a student with nothing
        // stored: the count is then 0 and the missing estimate reads as 0.0.
        ASSERT_EQ(
            sqlite3_prepare_v2(db,
                               "SELECT (SELECT count(*) FROM attempts WHERE user_id = ?1), "
                               "(SELECT mastery FROM skill_estimates WHERE user_id = ?1 AND skill_name = 'Fractions')",
                               -1, &query, nullptr),
            SQLITE_OK);
        sqlite3_bind_int64(query, 1, student.id);
        ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
        int logged = sqlite3_column_int(query, 0);
        double stored = sqlite3_column_double(query, 1);
        sqlite3_finalize(query);
        EXPECT_GT(student.acknowledged, 0);
        EXPECT_GE(logged, student.acknowledged);
        // Each student has one request open at a time, so 50 acknowledged answers allow 50 or 51
        // logged ones.
        EXPECT_LE(logged, student.acknowledged + 1);
        // With one extra answer logged, the stored estimate may already include it, and its value
        // never reached the client. Otherwise the match is exact, so the number must pass through
        // JSON and the database unrounded.
        if (logged == student.acknowledged) {
            EXPECT_EQ(stored, student.last_estimate);
        }
    }
    sqlite3_close(db);
}

}
