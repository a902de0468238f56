// Refitting from the attempts log: what is stored, which estimates change, and what stays.
#include "storage/sqlite_storage.h"
#include "support/old_schemas.h"
#include "support/running_services.h"
#include "tracing/skill_model.h"
#include "tracing/skill_refitter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <random>

using namespace velmora::server;
using namespace velmora::server::testing;

namespace {

// Passed to the refitter as its clock, so the stored time can be compared exactly.
constexpr UnixSeconds kFittedAt = 1'800'000'000;

// Answers with a pattern that a fit can learn from: most students start wrong and come right.
bool answer_of(int student, int step)
{
    // A hash instead of a random generator, so the replay later can ask for the same answer again.
    // Unsigned arithmetic wraps without undefined behaviour.
    std::uint32_t h = static_cast<std::uint32_t>(student) * 2654435761u ^ static_cast<std::uint32_t>(step) * 40503u;
    // Student 0 knows the skill from step 2, student 6 from step 8, and student 7 is like student
    // 0 again. Before that about two answers in ten are right, afterwards about nine. Student 0
    // begins right, wrong, right: the hashes 0, 40503 and 81006 end in 0, 3 and 6.
    bool knows = step >= 2 + student % 7;
    return knows ? (h % 10) != 0 : (h % 10) < 2;
}

// Records one attempt. The storage passes the current estimate to the callback, or none on a first
// answer, which then starts from the default prior. The outer result is for the whole batch, the
// inner one for this attempt's new estimate.
Result<std::vector<Result<double>>> answer(Storage& storage, UserId user, const std::string& skill, bool correct,
                                           UnixSeconds at)
{
    auto defaults = BktParameters::defaults();
    auto outcome = correct ? AnswerOutcome::Correct : AnswerOutcome::Incorrect;
    AttemptUpdate update{{user, skill, correct, at}, [defaults, outcome](std::optional<double> current) {
                             return defaults.update(current.value_or(defaults.prior()), outcome);
                         }};
    return storage.record_attempts(std::span(&update, 1));
}

TEST(Refit, FitsSkillsWithEnoughDataReplaysTheirEstimatesAndLeavesHistoryAlone)
{
    TempDir dir;
    auto opened = SqliteStorage::open(dir.path() / "velmora.sqlite3");
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    auto& storage = *opened.value();

    const int students = static_cast<int>(SkillRefitter::kMinStudents) + 50;
    // The division rounds down, so the added 2 keeps the total above the minimum: with minimums of
    // 1,000 answers and 300 students it would give 5 answers each, 1,750 from 350 students.
    const int answers = static_cast<int>(SkillRefitter::kMinAnswers / SkillRefitter::kMinStudents) + 2;
    std::vector<UserId> users;
    for (int s = 0; s < students; ++s) {
        users.push_back(storage.create_user({"A", "B", "student" + std::to_string(s), "-"}).value());
        for (int t = 0; t < answers; ++t) {
            ASSERT_TRUE(answer(storage, users.back(), "Fractions", answer_of(s, t), 100 + t).has_value());
            // Too few students for a fit of its own.
            if (s < 10) {
                ASSERT_TRUE(answer(storage, users.back(), "Ratios", t % 2 == 0, 100 + t).has_value());
            }
        }
    }
    auto before = storage.append_history(users[0], "Fractions", 500);
    // Two layers are checked: that the call succeeded, and that it returned an entry.
    ASSERT_TRUE(before.has_value() && before.value().has_value());
    // Index 1 relies on the estimates being listed with Fractions before Ratios; the checks after
    // the refit rely on the same order.
    double ratios_before = storage.list_estimates(users[0]).value()[1].mastery;

    SkillParameterTable* no_table = nullptr;
    SkillRefitter refitter(storage, no_table, [] { return kFittedAt; });
    auto report = refitter.refit_all();
    ASSERT_TRUE(report.has_value()) << report.error().message;
    EXPECT_EQ(report.value().skills_fitted, 1u);
    EXPECT_EQ(report.value().skills_with_too_little_data, 1u);
    // One estimate for each student of Fractions; the ten for Ratios are not among them.
    EXPECT_EQ(report.value().estimates_recomputed, static_cast<std::size_t>(students));

    auto stored = storage.find_skill_parameters("Fractions").value();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->fitted_at, kFittedAt);
    EXPECT_EQ(stored->answers, students * answers);
    EXPECT_EQ(stored->students, students);
    EXPECT_LE(stored->guess, 0.3);
    EXPECT_LE(stored->slip, 0.3);
    EXPECT_FALSE(storage.find_skill_parameters("Ratios").value().has_value());

    // Each estimate is the replay of the student's answers with the fitted parameters.
    // These answers' level is unknown: the skill's own guess and slip trace them.
    const SkillModel fitted(BktParameters::create(stored->prior, stored->learn, stored->guess, stored->slip).value());
    // Students 0 and 1 also answered Ratios, the last one answered Fractions only, so both
    // situations are covered.
    for (int s : {0, 1, students - 1}) {
        // The replay starts from the fitted prior, not from the estimate held before, which was
        // built with the default parameters.
        double replayed = fitted.prior();
        for (int t = 0; t < answers; ++t)
            replayed = fitted.update(replayed, answer_of(s, t) ? AnswerOutcome::Correct : AnswerOutcome::Incorrect, 0);
        auto estimates = storage.list_estimates(users[static_cast<std::size_t>(s)]).value();
        EXPECT_DOUBLE_EQ(estimates[0].mastery, replayed) << s;
    }
    // Compared exactly, since a skill that was not fitted must not have its estimates rewritten at
    // all.
    EXPECT_EQ(storage.list_estimates(users[0]).value()[1].mastery, ratios_before);
    auto history = storage.list_history(users[0], "Fractions").value();
    ASSERT_EQ(history.size(), 1u);
    // The history entry holds the mastery at the time it was appended, although the estimate
    // behind it has since been replaced.
    EXPECT_EQ(history[0].mastery, before.value()->mastery);
}

// What a fit stores must be the parameters the answers came from, not where the search began:
// the students here answer as the model says students with known parameters would, and those
// lie more than the tolerance away from every starting point of the fit (its prior above all).
TEST(Refit, StoresTheParametersTheAnswersCameFrom)
{
    TempDir dir;
    auto storage = SqliteStorage::open(dir.path() / "velmora.sqlite3").value();
    struct Truth {
        double prior, learn, guess, slip;
    };
    // With these values a first answer is right with probability 0.6 * 0.92 + 0.4 * 0.12 = 0.6.
    constexpr Truth kTruth{0.6, 0.2, 0.12, 0.08};
    constexpr double kTolerance = 0.05;
    constexpr int kStudents = 600;
    constexpr int kAnswersEach = 20;
    std::mt19937 random(2026);
    std::uniform_real_distribution<double> uniform(0, 1);
    auto defaults = BktParameters::defaults();
    for (int s = 0; s < kStudents; ++s) {
        auto user = storage->create_user({"A", "B", "student" + std::to_string(s), "-"}).value();
        bool knows = uniform(random) < kTruth.prior;
        std::vector<AttemptUpdate> answers;
        for (int t = 0; t < kAnswersEach; ++t) {
            // The answer is drawn before the chance to learn, so the first one depends on the
            // prior alone. In the other order students would know the skill at their first answer
            // with probability 0.6 + 0.4 * 0.2 = 0.68, outside the tolerance around 0.6.
            bool right = knows ? uniform(random) >= kTruth.slip : uniform(random) < kTruth.guess;
            // Knowledge is never lost, and a student who already knows uses up no random number
            // here.
            knows = knows || uniform(random) < kTruth.learn;
            auto outcome = right ? AnswerOutcome::Correct : AnswerOutcome::Incorrect;
            // These updates trace the live estimate with the default parameters; the fit has to
            // recover the true ones from the answers.
            answers.push_back({{user, "Fractions", right, 100 + t}, [defaults, outcome](std::optional<double> current) {
                                   return defaults.update(current.value_or(defaults.prior()), outcome);
                               }});
        }
        ASSERT_TRUE(storage->record_attempts(answers).has_value());
    }

    SkillRefitter refitter(*storage, nullptr, [] { return kFittedAt; });
    auto report = refitter.refit_all();
    ASSERT_TRUE(report.has_value()) << report.error().message;
    ASSERT_EQ(report.value().skills_fitted, 1u);
    auto stored = storage->find_skill_parameters("Fractions").value();
    ASSERT_TRUE(stored.has_value());
    EXPECT_NEAR(stored->prior, kTruth.prior, kTolerance);
    EXPECT_NEAR(stored->learn, kTruth.learn, kTolerance);
    EXPECT_NEAR(stored->guess, kTruth.guess, kTolerance);
    EXPECT_NEAR(stored->slip, kTruth.slip, kTolerance);
    EXPECT_EQ(stored->answers, kStudents * kAnswersEach);
}

TEST(Refit, AStudentWhoAnsweredDuringTheFitKeepsTheEstimateOfThatAnswer)
{
    TempDir dir;
    auto storage = SqliteStorage::open(dir.path() / "velmora.sqlite3").value();
    auto user = storage->create_user({"A", "B", "ada", "-"}).value();
    ASSERT_TRUE(answer(*storage, user, "Fractions", true, 100).has_value());
    std::vector<AnswerSequence> read;
    // Reads the sequence as a fit would, before the next answer arrives; its last_attempt marks
    // how far the fit has seen.
    ASSERT_TRUE(storage->for_each_answer_sequence("Fractions", [&](const AnswerSequence& s) { read.push_back(s); })
                    .has_value());
    ASSERT_EQ(read.size(), 1u);
    auto live = answer(*storage, user, "Fractions", false, 101).value()[0].value();

    // Carries the attempt read earlier, which is no longer the student's newest. The value 0.99 is
    // there to be recognised if it were written by mistake.
    const ReplayedEstimate stale[] = {{user, read[0].last_attempt, 0.99}};
    auto written = storage->store_fit("Fractions", {0.3, 0.1, 0.2, 0.1, kFittedAt, 1, 1}, stale, kFittedAt);
    ASSERT_TRUE(written.has_value());
    // No estimate was written, yet the call succeeds and the parameters are stored, as the last
    // check shows.
    EXPECT_EQ(written.value(), 0u);
    EXPECT_EQ(storage->list_estimates(user).value()[0].mastery, live);
    EXPECT_EQ(storage->find_skill_parameters("Fractions").value()->prior, 0.3);
}

// A database from before the attempts log: its estimates stay, and answers are logged from then on.
TEST(Refit, ADatabaseFromBeforeTheAttemptsLogMigrates)
{
    TempDir dir;
    auto file = dir.path() / "velmora.sqlite3";
    UserId user = 0;
    double mastery = 0;
    {
        // The inner scope destroys the storage before the same file is opened directly through
        // SQLite below.
        auto storage = SqliteStorage::open(file).value();
        user = storage->create_user({"A", "B", "ada", "-"}).value();
        mastery = answer(*storage, user, "Fractions", true, 100).value()[0].value();
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // A fatal failure inside the helper leaves only the helper; this wrapper makes it end the test
    // too, before a half-changed file is opened.
    ASSERT_NO_FATAL_FAILURE(take_back_to_schema(db, 2));
    sqlite3_close(db);

    auto storage = SqliteStorage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error().message;
    EXPECT_EQ(storage.value()->list_estimates(user).value()[0].mastery, mastery);
    ASSERT_TRUE(answer(*storage.value(), user, "Fractions", false, 101).has_value());
    auto skills = storage.value()->list_attempted_skills().value();
    ASSERT_EQ(skills.size(), 1u);
    // Two answers were given, but the first was made before the file was taken back to the older
    // schema, so only the one after reopening is counted.
    EXPECT_EQ(skills[0].answers, 1);
}

}
