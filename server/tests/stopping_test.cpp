// Stopping under load (SIGTERM, as systemd stops the service): every answer the service wrote
// was answered to its client, and every answer it answered was written. Answers that arrive while
// it stops are refused with 503 or never read, and then not written either.
#include "support/running_services.h"
#include "support/server_process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <regex>
#include <sys/wait.h>
#include <thread>

using namespace velmora::server::testing;
using boost::beast::http::verb;

namespace {

TEST(Stopping, OnSigtermUnderLoadEveryAnswerWrittenIsAnsweredAndNoOtherIsWritten)
{
    TempDir dir;
    auto child = spawn_server({"--data-dir", dir.path().string(), "--knowledge-tracing-listen", "127.0.0.1:0",
                               "--question-generation-listen", "127.0.0.1:0", "--password-hash-cost", "min"});
    ASSERT_GT(child.pid, 0);
    bool reaped = false;
    std::shared_ptr<void> reaper(nullptr, [pid = child.pid, &reaped](void*) {
        if (!reaped) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    });
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, child.output), nullptr);
    std::cmatch match;
    ASSERT_TRUE(std::regex_search(line, match, std::regex("http://127\\.0\\.0\\.1:([0-9]+)"))) << line;
    Endpoint kt{"127.0.0.1", static_cast<unsigned short>(std::stoi(match[1]))};

    struct Student {
        std::int64_t id = 0;
        std::string token;
        int acknowledged = 0;
        int refused = 0;
    };
    // Enough students answering at once that answers are queued whenever the signal comes.
    std::vector<Student> students(24);
    const auto signed_in = register_students(kt, students.size());
    ASSERT_FALSE(::testing::Test::HasFailure());
    for (std::size_t i = 0; i < students.size(); ++i) {
        students[i].id = signed_in[i].id;
        students[i].token = signed_in[i].access_token;
    }

    std::atomic<int> acknowledged_total{0};
    std::vector<std::thread> answering;
    for (auto& student : students) {
        answering.emplace_back([&kt, &student, &acknowledged_total] {
            // Well under the burst a student may write at once.
            for (int i = 0; i < 90; ++i) {
                Reply reply;
                try {
                    reply = send(kt, verb::patch, "/students/skills/Fractions/performance", R"({"correct":true})",
                                 student.token);
                } catch (const std::exception&) {
                    return;  // closed unread as the service went
                }
                if (reply.status == 503 && !reply.header("retry-after").empty()) {
                    ++student.refused;
                    return;
                }
                if (reply.status != 200)
                    return;
                ++student.acknowledged;
                ++acknowledged_total;
            }
        });
    }
    while (acknowledged_total < 400)
        std::this_thread::yield();
    ::kill(child.pid, SIGTERM);
    for (auto& thread : answering)
        thread.join();
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    reaped = true;
    std::fclose(child.output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir.path() / "velmora.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    for (const auto& student : students) {
        SCOPED_TRACE(student.id);
        sqlite3_stmt* count = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM attempts WHERE user_id = ?", -1, &count, nullptr),
                  SQLITE_OK);
        sqlite3_bind_int64(count, 1, student.id);
        ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(count, 0), student.acknowledged)
            << "written but never answered, or answered but lost";
        sqlite3_finalize(count);
    }
    sqlite3_close(db);
}

}
