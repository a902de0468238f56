// The recorder batches answers into shared transactions; each caller must still get the estimate
// of its own answer, in its student's order.
#include "storage/sqlite_storage.h"
#include "support/running_services.h"
#include "tracing/answer_recorder.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

using namespace velmora::server;
using namespace velmora::server::testing;

namespace {

TEST(AnswerRecorder, EachAnswerGetsItsOwnStudentsEstimateInOrder)
{
    TempDir dir;
    auto storage = SqliteStorage::open(dir.path() / "velmora.sqlite3").value();
    auto params = BktParameters::create(0.3, 0.2, 0.25, 0.1).value();
    struct Student {
        UserId id;
        bool (*answer)(int);
        std::vector<double> expected, received;
    };
    std::vector<Student> students {
        {storage->create_user({"A", "B", "right", "-"}).value(), [](int) { return true; }, {}, {}},
        {storage->create_user({"A", "B", "wrong", "-"}).value(), [](int) { return false; }, {}, {}},
        {storage->create_user({"A", "B", "mixed", "-"}).value(), [](int i) { return i % 3 == 0; }, {}, {}},
    };
    constexpr int kAnswers = 60;
    for (auto& student : students) {
        double mastery = params.prior();
        for (int i = 0; i < kAnswers; ++i) {
            mastery = params.update(mastery, student.answer(i) ? AnswerOutcome::Correct : AnswerOutcome::Incorrect);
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
                recorder.record({student.id, "Fractions", student.answer(i), 100 + i}, params, [&](Result<double> result) {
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
    recorder.record({students[0].id + 1000, "Fractions", true, 200}, params, [&](Result<double> r) { ghost.set_value(r); });
    recorder.record({students[0].id, "Fractions", true, 200}, params, [&](Result<double> r) { real.set_value(r); });
    auto ghost_result = ghost.get_future().get();
    ASSERT_FALSE(ghost_result.has_value());
    EXPECT_EQ(ghost_result.error().kind, ErrorKind::NotFound);
    auto real_result = real.get_future().get();
    ASSERT_TRUE(real_result.has_value());
    EXPECT_EQ(real_result.value(), params.update(students[0].expected.back(), AnswerOutcome::Correct));
}

}
