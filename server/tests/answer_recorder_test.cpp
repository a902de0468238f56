// The recorder batches answers into shared transactions; each caller must still get the estimate
// of its own answer, in its student's order.
#include "storage/sqlite_storage.h"
#include "support/running_services.h"
#include "support/test_database.h"
#include "tracing/answer_recorder.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace velmora::server;
using namespace velmora::server::testing;
using boost::beast::http::verb;

namespace {

TEST(AnswerRecorder, EachAnswerGetsItsOwnStudentsEstimateInOrder)
{
    TempDir dir;
    auto storage = SqliteStorage::open(dir.path() / "velmora.sqlite3").value();
    // Answers of unknown level (0), traced with the skill's plain parameters.
    const SkillModel params(BktParameters::create(0.3, 0.2, 0.25, 0.1).value());
    struct Student {
        UserId id;
        bool (*answer)(int);
        std::vector<double> expected, received;
    };
    std::vector<Student> students{
        {storage->create_user({"A", "B", "right", "-"}).value(), [](int) { return true; }, {}, {}},
        {storage->create_user({"A", "B", "wrong", "-"}).value(), [](int) { return false; }, {}, {}},
        {storage->create_user({"A", "B", "mixed", "-"}).value(), [](int i) { return i % 3 == 0; }, {}, {}},
    };
    constexpr int kAnswers = 60;
    for (auto& student : students) {
        double mastery = params.prior();
        for (int i = 0; i < kAnswers; ++i) {
            mastery = params.update(mastery, student.answer(i) ? AnswerOutcome::Correct : AnswerOutcome::Incorrect, 0);
            student.expected.push_back(mastery);
        }
    }

    std::mutex mutex;
    std::promise<void> all_done;
    int outstanding = kAnswers * static_cast<int>(students.size());
    {
        AnswerRecorder recorder(*storage);
        // Queued faster than one commit takes, so that most commits carry several students' answers.
        for (int i = 0; i < kAnswers; ++i) {
            for (auto& student : students) {
                recorder.record({student.id, "Fractions", student.answer(i), 100 + i}, params,
                                [&](Result<double> result) {
                                    std::lock_guard lock(mutex);
                                    student.received.push_back(result ? result.value() : -1);
                                    if (--outstanding == 0)
                                        all_done.set_value();
                                });
            }
        }
        all_done.get_future().wait();
    }
    for (const auto& student : students)
        EXPECT_EQ(student.received, student.expected);

    // A student without an account fails alone; the others' answers in the same commit stand.
    AnswerRecorder recorder(*storage);
    std::promise<Result<double>> ghost, real;
    recorder.record({students[0].id + 1000, "Fractions", true, 200}, params,
                    [&](Result<double> r) { ghost.set_value(r); });
    recorder.record({students[0].id, "Fractions", true, 200}, params, [&](Result<double> r) { real.set_value(r); });
    auto ghost_result = ghost.get_future().get();
    ASSERT_FALSE(ghost_result.has_value());
    EXPECT_EQ(ghost_result.error().kind, ErrorKind::NotFound);
    auto real_result = real.get_future().get();
    ASSERT_TRUE(real_result.has_value());
    EXPECT_EQ(real_result.value(), params.update(students[0].expected.back(), AnswerOutcome::Correct, 0));
}

TEST(AnswerRecorder, StoppingWritesAndAnswersEveryQueuedAnswer)
{
    TempDir dir;
    auto file = dir.path() / "velmora.sqlite3";
    auto storage = SqliteStorage::open(file).value();
    auto user = storage->create_user({"A", "B", "ada", "-"}).value();
    auto params = BktParameters::defaults();

    std::mutex mutex;
    int written = 0, refused = 0, failed = 0;
    auto count = [&](Result<double> result) {
        std::lock_guard lock(mutex);
        if (result)
            ++written;
        else if (result.error().kind == ErrorKind::Unavailable)
            ++refused;
        else
            ++failed;
    };
    AnswerRecorder recorder(*storage);
    // The first answer's callback holds the recorder's thread until stop() has begun, so that
    // stop() finds a full queue: more than two transactions' worth.
    std::promise<void> in_first_callback, stop_has_begun;
    recorder.record({user, "Fractions", true, 100}, params, [&](Result<double> result) {
        count(std::move(result));
        in_first_callback.set_value();
        stop_has_begun.get_future().wait();
    });
    in_first_callback.get_future().wait();
    constexpr int kQueued = 2 * static_cast<int>(AnswerRecorder::kMaxAnswersPerCommit) + 100;
    for (int i = 0; i < kQueued; ++i)
        recorder.record({user, "Fractions", i % 2 == 0, 101 + i}, params, count);
    std::atomic<bool> released{false};
    std::thread stopping([&] { recorder.stop(); });
    // An answer refused at once, while the recorder's thread is held, shows that stop() has begun.
    int queued_meanwhile = 0;
    for (;;) {
        // Shared: a probe that was queued after all is answered after this loop has moved on.
        auto refused_at_once = std::make_shared<std::atomic<bool>>(false);
        recorder.record({user, "Fractions", true, 5000}, params, [&, refused_at_once](Result<double> result) {
            // While the thread is held, only record() itself can answer: a refusal at once.
            if (!released && !result && result.error().kind == ErrorKind::Unavailable)
                refused_at_once->store(true);
            else
                count(std::move(result));
        });
        if (refused_at_once->load())
            break;
        ++queued_meanwhile;
        std::this_thread::yield();
    }
    released = true;
    stop_has_begun.set_value();
    stopping.join();

    std::lock_guard lock(mutex);
    EXPECT_EQ(written, 1 + kQueued + queued_meanwhile);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(attempts_in_sqlite_file(file), 1 + kQueued + queued_meanwhile);
}

// The services stop (as on SIGTERM) while answers wait for the database: each is written and its
// client answered, or refused with 503, and only answers acknowledged are stored.
TEST(AnswerRecorder, StoppingTheServicesAnswersEveryQueuedAnswerBeforeTheyGo)
{
    RunningServices services;
    auto token = services.sign_up_and_in("ada").access_token;
    auto file = services.data_dir() / "velmora.sqlite3";
    // Another connection holds the write lock: answers queue up behind the one the recorder is
    // trying to write (it waits for the lock, up to its busy timeout).
    sqlite3* blocker = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &blocker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    constexpr int kClients = 40;
    std::vector<Reply> replies(kClients);
    std::atomic<int> sent{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            ++sent;
            replies[static_cast<std::size_t>(i)]
                = send_from("127.0.0.1", services.knowledge_tracing(), verb::patch,
                            "/students/skills/Fractions/performance", R"({"correct":true})", token);
        });
    }
    while (sent < kClients)
        std::this_thread::yield();
    // Time for the requests to reach the recorder; any that arrive later are refused, also fine.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::thread stopping([&] { services.services().stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(blocker);
    stopping.join();
    for (auto& client : clients)
        client.join();

    // A request the service never read before it stopped gets no answer (0) and must not be
    // written either; one it read is written and answered, or refused.
    int acknowledged = 0;
    for (const auto& reply : replies) {
        if (reply.status == 200) {
            ++acknowledged;
        } else if (reply.status != 0) {
            EXPECT_EQ(reply.status, 503) << reply.body;
            EXPECT_FALSE(reply.header("retry-after").empty());
        }
    }
    EXPECT_GT(acknowledged, 0);
    EXPECT_EQ(attempts_in_sqlite_file(file), acknowledged)
        << "answers written but never answered, or answered but lost";
}

}
