// Adaptive practice: the level-aware tracing model, the choice of levels from the estimate, the
// memory of the levels served, how storage keeps them, and the services putting it together.
#include "storage/sqlite_storage.h"
#include "support/old_schemas.h"
#include "support/running_services.h"
#include "support/test_database.h"
#include "tracing/bkt_fit.h"
#include "tracing/level_choice.h"
#include "tracing/served_levels.h"
#include "tracing/skill_parameter_table.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <thread>

using namespace velmora::server;
using namespace velmora::server::testing;
using boost::beast::http::verb;
using nlohmann::json;

namespace {

// For both outcomes the estimate after level 1 must end below the estimate after the harder level:
// a right answer lifts it less there, and a wrong one pulls it down further.
TEST(SkillModel, AnEasyQuestionMovesTheEstimateLessThanAHardOneEitherWay)
{
    auto model = SkillModel::defaults();
    // All four estimates lie strictly between 0 and 1. At exactly 0 or 1 Bayes' rule gives the
    // same posterior whatever the guess and slip, so a strict comparison between levels could not
    // hold.
    for (double mastery : {0.05, 0.3, 0.6, 0.9}) {
        for (int hard : {2, 3, 5}) {
            SCOPED_TRACE("mastery " + std::to_string(mastery) + ", level " + std::to_string(hard));
            EXPECT_LT(model.update(mastery, AnswerOutcome::Correct, 1),
                      model.update(mastery, AnswerOutcome::Correct, hard));
            // A wrong answer to an easy question is the stronger sign of a gap.
            EXPECT_LT(model.update(mastery, AnswerOutcome::Incorrect, 1),
                      model.update(mastery, AnswerOutcome::Incorrect, hard));
        }
    }
}

TEST(SkillModel, EvenAfterLongRunsOfRightAnswersWrongAnswersBringTheEstimateDown)
{
    auto model = SkillModel::defaults();
    double mastery = 0.2;
    for (int i = 0; i < 200; ++i)
        mastery = model.update(mastery, AnswerOutcome::Correct, 5);
    // An estimate of exactly 1 would be stuck: with no weight left on "does not know", Bayes' rule
    // returns 1 after any number of wrong answers. The long run must therefore stop short of it,
    // or the second half of the test could not pass.
    EXPECT_LT(mastery, 1.0);
    // Twenty wrong answers have to undo two hundred right ones, so the estimate must not take as
    // long to come down as it took to go up.
    for (int i = 0; i < 20; ++i)
        mastery = model.update(mastery, AnswerOutcome::Incorrect, 5);
    EXPECT_LT(mastery, 0.5);
}

TEST(SkillModel, TheUnknownLevelIsThePlainModelAndUnfittedLevelsKeepTheDefaults)
{
    auto plain = BktParameters::create(0.3, 0.15, 0.22, 0.12).value();
    SkillModel model(plain);
    for (double mastery : {0.0, 0.2, 0.7, 0.999}) {
        for (auto outcome : {AnswerOutcome::Correct, AnswerOutcome::Incorrect}) {
            // Exact equality, not nearness: at level 0 the model has to give the very same result
            // as the plain parameters it was built from.
            EXPECT_EQ(model.update(mastery, outcome, 0), plain.update(mastery, outcome));
            EXPECT_EQ(model.posterior(mastery, outcome, 0), plain.posterior(mastery, outcome));
        }
    }
    // The position in the list is the level: {0.2, 0.1} belongs to level 0, the unknown one, and
    // {0.27, 0.04} to level 1. Each pair is guess, then slip. Level 3 is past the end of the list
    // and so falls back to its default.
    auto fitted = SkillModel::create(0.3, 0.15, {{0.2, 0.1}, {0.27, 0.04}}).value();
    EXPECT_EQ(fitted.emission(1).guess, 0.27);
    EXPECT_EQ(fitted.emission(3).guess, SkillModel::default_emission(3).guess);
    EXPECT_EQ(fitted.emission(3).slip, SkillModel::default_emission(3).slip);
    // 0.5·(1 - 0.04) + 0.5·0.27
    EXPECT_DOUBLE_EQ(fitted.predict_right(0.5, 1), 0.615);
}

TEST(SkillModel, ALevelThatBreaksTheModelIsRefused)
{
    // Level 1 has guess 0.6 and slip 0.5, which add up to 1.1. A student who knows the skill would
    // be right half the time and one who does not 0.6 of the time, so a right answer would count
    // as evidence against knowing.
    EXPECT_FALSE(SkillModel::create(0.3, 0.1, {{0.2, 0.1}, {0.6, 0.5}}).has_value());
    // One bad level is enough to refuse the whole model, even with a valid pair before it; here
    // the guess is not a probability.
    EXPECT_FALSE(SkillModel::create(0.3, 0.1, {{0.2, 0.1}, {-0.1, 0.1}}).has_value());
    EXPECT_FALSE(SkillModel::create(1.5, 0.1, {{0.2, 0.1}}).has_value());
    // The level's guess and slip equal the skill's own pair, so what is out of range is its
    // number, 0. Stored level entries start at 1; the unknown level takes its pair from the
    // skill's main fields.
    StoredSkillParameters out_of_range{0.3, 0.1, 0.2, 0.1, 0, 0, 0, {{0, 0.2, 0.1}}};
    EXPECT_FALSE(SkillParameterTable::model_of(out_of_range).has_value());
}

TEST(LevelChoice, ANewOrStrugglingStudentGetsTheEasiestLevelAndAStrongOneTheHardest)
{
    auto model = SkillModel::defaults();
    std::mt19937_64 random(1);
    struct Case {
        int levels;
        double mastery;
        int first;  // the level nearest the middle of the band
    };
    // The single-level case shows that the choice is capped by the topic: an estimate of 0.999
    // still gets level 1 when there is no other.
    for (const auto& c : {Case{3, model.prior(), 1}, Case{4, model.prior(), 1}, Case{5, 0.0, 1}, Case{3, 0.999, 3},
                          Case{4, 0.999, 4}, Case{1, 0.999, 1}}) {
        SCOPED_TRACE(std::to_string(c.levels) + " levels at " + std::to_string(c.mastery));
        auto chosen = choose_levels(model, c.mastery, c.levels, 12, random);
        ASSERT_EQ(chosen.size(), 12u);
        EXPECT_EQ(chosen.front(), c.first);
        // Questions are counted from one, so the spreading ones sit at indexes kSpreadEvery - 1, 2
        // * kSpreadEvery - 1 and so on. The first question of a request is thus an ordinary one,
        // which is why front() can be compared with the nearest level.
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            int level = chosen[i];
            EXPECT_GE(level, 1);
            EXPECT_LE(level, c.levels);
            // Besides the questions that spread over every level, anything served other than the
            // nearest level is predicted inside the band.
            if ((i + 1) % kSpreadEvery != 0 && level != c.first) {
                // The nearest level is exempt from this check because it is served even when its
                // own prediction falls outside the band, as can happen at the lowest and highest
                // estimates.
                EXPECT_GE(model.predict_right(c.mastery, level), kTargetRightLow);
                EXPECT_LE(model.predict_right(c.mastery, level), kTargetRightHigh);
            }
        }
    }
    // No questions wanted, or no levels to choose from, gives an empty list rather than an error.
    EXPECT_TRUE(choose_levels(model, 0.5, 4, 0, random).empty());
    EXPECT_TRUE(choose_levels(model, 0.5, 0, 3, random).empty());
}

TEST(LevelChoice, EverySoManyQuestionsOneSpreadsOverTheOtherLevels)
{
    auto model = SkillModel::defaults();
    std::mt19937_64 random(2);
    // Five slots let levels 1 to 4 be used as indexes directly.
    std::vector<int> seen(5, 0);
    for (int request = 0; request < 200; ++request) {
        // An estimate of 0 fixes the ordinary choice at level 1, and asking for exactly
        // kSpreadEvery questions puts the one spreading question last.
        auto chosen = choose_levels(model, 0.0, 4, kSpreadEvery, random);
        EXPECT_EQ(std::vector<int>(chosen.begin(), chosen.end() - 1), std::vector<int>(kSpreadEvery - 1, 1));
        ++seen[static_cast<std::size_t>(chosen.back())];
    }
    // The spreading question goes to one of the other levels, so the ordinary level must not turn
    // up in the last place.
    EXPECT_EQ(seen[1], 0);
    // 200 spreading questions over three levels come to about 67 each; asking for more than 30
    // leaves wide room for chance while still catching a level that is neglected.
    for (int level = 2; level <= 4; ++level)
        EXPECT_GT(seen[static_cast<std::size_t>(level)], 30) << level;
    // With one level there is nothing else to spread to.
    EXPECT_EQ(choose_levels(model, 0.0, 1, kSpreadEvery, random), std::vector<int>(kSpreadEvery, 1));
}

TEST(LevelChoice, TheLevelRisesWithTheEstimateAndFallsWithIt)
{
    auto model = SkillModel::defaults();
    std::mt19937_64 random(3);
    for (int levels : {3, 4, 6}) {
        int previous = 1;
        // Counting in whole steps and dividing reaches both 0 and 1 exactly, with no rounding
        // error building up. Requests of one question contain no spreading question, which would
        // break the steady rise.
        for (int step = 0; step <= 1000; ++step) {
            int level = choose_levels(model, step / 1000.0, levels, 1, random).front();
            EXPECT_GE(level, previous) << levels << " levels, estimate " << step / 1000.0;
            previous = level;
        }
        // With 6 levels, levels 5 and 6 predict the same result by default and the lower one is
        // chosen, so the climb ends at 5. With 3 or 4 levels it ends at the topic's hardest.
        EXPECT_EQ(previous, std::min(levels, 5)) << "past level 5 the defaults are alike";
    }
}

TEST(ServedLevels, AnswersTakeTheLevelsServedInOrderUntilANewRequestReplacesThem)
{
    ServedLevels served;
    const int first[] = {1, 2, 3}, second[] = {3, 2};
    served.remember(7, "Fractions", first);
    served.remember(8, "Fractions", second);
    EXPECT_EQ(served.take_next(7, "Fractions"), 1);
    EXPECT_EQ(served.take_next(7, "Fractions"), 2);
    // Lists are kept per student and topic. With nothing remembered for the pair the answer gets
    // 0, the unknown level.
    EXPECT_EQ(served.take_next(7, "Ratios"), 0);
    // The 3 left over from the first list is dropped. The next level would be 3 from either list;
    // it is the 2 after it that shows the new list is in use.
    served.remember(7, "Fractions", second);
    EXPECT_EQ(served.take_next(7, "Fractions"), 3);
    EXPECT_EQ(served.take_next(7, "Fractions"), 2);
    EXPECT_EQ(served.take_next(7, "Fractions"), 0);
    EXPECT_EQ(served.take_next(8, "Fractions"), 3);
    // Remembering an empty list discards the old one, here the 2 that student 8 had left.
    served.remember(8, "Fractions", {});
    EXPECT_EQ(served.take_next(8, "Fractions"), 0);
    // A list that is used up or replaced by an empty one takes no room, so nothing remains for
    // either student.
    EXPECT_EQ(served.size(), 0u);
}

// An answer that was not recorded hands its level back: sent again, it takes the same one. A
// list's last level comes back too; a newer request's list keeps its own.
TEST(ServedLevels, AnAnswerNotRecordedHandsItsLevelBack)
{
    ServedLevels served;
    const int first[] = {1, 2}, second[] = {3, 1};
    served.remember(7, "Fractions", first);
    EXPECT_EQ(served.take_next(7, "Fractions"), 1);
    // The level goes back to the front of the list, so the order 1, 2 is kept for the answers
    // still to come.
    served.give_back(7, "Fractions", 1);
    EXPECT_EQ(served.take_next(7, "Fractions"), 1);
    EXPECT_EQ(served.take_next(7, "Fractions"), 2);
    // Taking the 2 had used the list up, so handing it back has to bring the list into being
    // again.
    served.give_back(7, "Fractions", 2);
    EXPECT_EQ(served.take_next(7, "Fractions"), 2);
    EXPECT_EQ(served.take_next(7, "Fractions"), 0);

    served.remember(7, "Fractions", first);
    EXPECT_EQ(served.take_next(7, "Fractions"), 1);
    served.remember(7, "Fractions", second);
    // This 1 was taken from the list that has since been replaced. Putting it in front of the new
    // one would shift every later answer by one question, so the next take must be 3.
    served.give_back(7, "Fractions", 1);
    EXPECT_EQ(served.take_next(7, "Fractions"), 3);
    // 0 means the answer had no served level, so there is nothing to hand back. If it were put in
    // the list, the next answer would take 0 instead of 1.
    served.give_back(7, "Fractions", 0);
    EXPECT_EQ(served.take_next(7, "Fractions"), 1);
    EXPECT_EQ(served.size(), 0u);
}

TEST(ServedLevels, PastItsCapacityTheListRememberedLongestAgoGoes)
{
    // Room for two lists and three students: remembering the third pushes out student 1, whose
    // answers then count as unknown level.
    ServedLevels served(2);
    const int levels[] = {2, 2};
    for (UserId user : {1, 2, 3})
        served.remember(user, "Fractions", levels);
    EXPECT_EQ(served.size(), 2u);
    EXPECT_EQ(served.take_next(1, "Fractions"), 0);
    EXPECT_EQ(served.take_next(2, "Fractions"), 2);
    EXPECT_EQ(served.take_next(3, "Fractions"), 2);
}

TEST(ServedLevels, StudentsOnManyThreadsEachGetTheirOwnLevelsInOrder)
{
    // Four students with one topic each stay below the capacity of 8, so a mismatch cannot come
    // from a list being pushed out.
    ServedLevels served(8);
    std::vector<std::thread> threads;
    std::atomic<int> out_of_order{0};
    for (UserId user = 0; user < 4; ++user) {
        threads.emplace_back([&, user] {
            for (int round = 0; round < 500; ++round) {
                const int levels[] = {1, 2, 3, 4};
                served.remember(user, "Fractions", levels);
                // Each mismatch adds 1 to a counter shared by the threads, hence the atomic. Over
                // 4 students, 500 rounds and 4 levels that is 8000 takes, and none may differ.
                for (int expected : levels)
                    out_of_order += served.take_next(user, "Fractions") != expected;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(out_of_order.load(), 0);
}

// Students of a known model answer questions at random levels; the fit finds every level's own
// guess and slip, and the plain fit of the same answers one pair for all.
TEST(LevelFit, RecoversEachLevelsGuessAndSlip)
{
    // Each pair is guess, then slip, indexed by level. Index 0 only fills the place of the unknown
    // level, which the simulated students never meet.
    const LevelEmission truth[] = {{0, 0}, {0.28, 0.04}, {0.12, 0.12}, {0.03, 0.22}};
    constexpr double kPrior = 0.35, kLearn = 0.15;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(0, 1);
    AnswerSequences data;
    // 3000 students with 20 answers each give 60000 answers, about 20000 for each level, enough to
    // hold the estimates to within 0.05.
    for (int s = 0; s < 3000; ++s) {
        bool knows = uniform(random) < kPrior;
        std::vector<bool> correct;
        std::vector<std::uint8_t> levels;
        for (int t = 0; t < 20; ++t) {
            auto level = static_cast<std::uint8_t>(1 + random() % 3);
            const auto& e = truth[level];
            // A student who knows the skill is right unless they slip; one who does not is right
            // only by guessing.
            correct.push_back(knows ? uniform(random) >= e.slip : uniform(random) < e.guess);
            levels.push_back(level);
            // Learning comes after the answer, so it affects the next question at the earliest,
            // and a skill once known is never lost. This is the order the tracing model assumes.
            knows = knows || uniform(random) < kLearn;
        }
        data.add(correct, levels);
    }
    auto fit = BktFitter::fit(data);
    ASSERT_TRUE(fit.has_value());
    const auto& model = fit.value().model;
    EXPECT_NEAR(model.prior(), kPrior, 0.05);
    EXPECT_NEAR(model.learn(), kLearn, 0.05);
    for (int level = 1; level <= 3; ++level) {
        EXPECT_NEAR(model.emission(level).guess, truth[level].guess, 0.05) << level;
        EXPECT_NEAR(model.emission(level).slip, truth[level].slip, 0.05) << level;
    }
    EXPECT_EQ(fit.value().answers_per_level[0], 0u);
    // With levels ignored all the answers fall under one count and one guess and slip. Those
    // cannot match guesses from 0.03 to 0.28 at once, so the same answers must come out less
    // likely than in the fit by level.
    auto blind = BktFitter::fit(data, LevelUse::Ignored);
    ASSERT_TRUE(blind.has_value());
    EXPECT_EQ(blind.value().answers_per_level.size(), 1u);
    EXPECT_LT(blind.value().log_likelihood, fit.value().log_likelihood);
}

TEST(Storage, EachLevelsParametersAreStoredWithTheSkillAndReplacedWhole)
{
    TestStorage storage;
    // Levels 1 and 3 leave a gap at 2, so a level must be stored by its number and not by its
    // position. 1.0 / 30 has no exact short form, so finding it equal afterwards shows that no
    // digits were lost on the way.
    StoredSkillParameters first{0.3, 0.1, 0.2, 0.1, 50, 10, 2, {{1, 0.27, 0.04}, {3, 1.0 / 30, 0.2}}};
    ASSERT_TRUE(storage->store_skill_parameters("Ratios", first).has_value());
    ASSERT_TRUE(storage->store_skill_parameters("Angles", {0.2, 0.1, 0.2, 0.1}).has_value());
    auto found = storage->find_skill_parameters("Ratios").value();
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->levels.size(), 2u);
    EXPECT_EQ(found->levels[0].level, 1);
    EXPECT_EQ(found->levels[0].guess, 0.27);
    EXPECT_EQ(found->levels[1].level, 3);
    EXPECT_EQ(found->levels[1].guess, 1.0 / 30);
    EXPECT_EQ(found->levels[1].slip, 0.2);
    // The list is ordered by skill name: Angles, stored second and without levels, comes before
    // Ratios.
    auto listed = storage->list_skill_parameters().value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed[0].parameters.levels.empty());
    EXPECT_EQ(listed[1].parameters.levels.size(), 2u);

    // An array of length zero is not allowed in C++, so an empty span is made over an array of
    // one.
    const ReplayedEstimate none[1] = {};
    // The new fit has only level 2. Levels 1 and 3 of the earlier one must go, or the model would
    // mix parameters from two different fits.
    ASSERT_TRUE(storage->store_fit("Ratios", {0.3, 0.1, 0.2, 0.1, 60, 10, 2, {{2, 0.1, 0.1}}}, std::span(none, 0), 60)
                    .has_value());
    found = storage->find_skill_parameters("Ratios").value();
    ASSERT_EQ(found->levels.size(), 1u);
    EXPECT_EQ(found->levels[0].level, 2);
    auto model = SkillParameterTable::model_of(*found).value();
    EXPECT_EQ(model.emission(2).guess, 0.1);
    // With its stored entry gone, level 1 is back at its default and no longer at 0.27.
    EXPECT_EQ(model.emission(1).guess, SkillModel::default_emission(1).guess);
}

TEST(Storage, TheAttemptsLogKeepsEachAnswersLevel)
{
    TestStorage storage;
    auto ada = storage->create_user({"A", "B", "ada", "hash"}).value();
    auto next = [](std::optional<double>) { return 0.5; };
    std::vector<AttemptUpdate> updates;
    // Only the answer of level 0 is wrong, so the levels and the right-or-wrong marks can be
    // checked against each other. An answer of unknown level is kept in its place in the sequence,
    // not left out.
    for (int level : {2, 0, 3, 1})
        updates.push_back({{ada, "Ratios", level != 0, 10, level}, next});
    ASSERT_TRUE(storage->record_attempts(updates).has_value());
    std::vector<AnswerSequence> read;
    ASSERT_TRUE(
        storage->for_each_answer_sequence("Ratios", [&](const AnswerSequence& s) { read.push_back(s); }).has_value());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].levels, (std::vector<std::uint8_t>{2, 0, 3, 1}));
    EXPECT_EQ(read[0].correct, (std::vector<bool>{true, false, true, true}));
}

// A database from before levels: its answers become answers of unknown level, and the
// parameters fitted to them the unknown level's.
TEST(SqliteStorage, ADatabaseFromBeforeLevelsKeepsItsAnswersAsTheUnknownLevel)
{
    TempDir dir;
    auto file = dir.path() / "velmora.sqlite3";
    UserId ada = 0;
    {
        // The inner scope closes this storage before the file is opened directly and its schema
        // taken back.
        auto storage = SqliteStorage::open(file).value();
        ada = storage->create_user({"A", "B", "ada", "-"}).value();
        for (double mastery : {0.4, 0.6})
            ASSERT_TRUE(record_answer(*storage, ada, "Ratios", [mastery](auto) { return mastery; }).has_value());
        ASSERT_TRUE(storage->store_skill_parameters("Ratios", {0.3, 0.12, 0.22, 0.11, 40, 2, 1}).has_value());
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // A fatal failure inside the helper would only return from the helper; the wrapper stops the
    // test here too, before it goes on with a half-changed database.
    ASSERT_NO_FATAL_FAILURE(take_back_to_schema(db, 5));
    sqlite3_close(db);

    // Opening the file again has to bring the old schema up to date, and the checks below read
    // what came through.
    auto storage = SqliteStorage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error().message;
    auto& s = *storage.value();
    EXPECT_EQ(s.list_estimates(ada).value()[0].mastery, 0.6);
    std::vector<AnswerSequence> read;
    ASSERT_TRUE(s.for_each_answer_sequence("Ratios", [&](const AnswerSequence& q) { read.push_back(q); }).has_value());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].levels, (std::vector<std::uint8_t>{0, 0}));
    // The stored guess 0.22 and slip 0.11 were fitted without regard to level, so they serve level
    // 0. Level 2 has no fit of its own and uses the default.
    auto table = SkillParameterTable::load(s).value();
    auto model = table->for_skill("Ratios");
    EXPECT_EQ(model.prior(), 0.3);
    EXPECT_EQ(model.emission(0).guess, 0.22);
    EXPECT_EQ(model.emission(0).slip, 0.11);
    EXPECT_EQ(model.emission(2).guess, SkillModel::default_emission(2).guess);
}

// Over HTTP, as the client practises: the first topic /modules lists, questions requested and
// answered one by one.
class AdaptivePractice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running. logged_levels() reads the SQLite
        // file directly, which a PostgreSQL run does not fill.
        if (test_postgres_server())
            GTEST_SKIP() << "reads the attempts log of the SQLite file";
        student = register_and_sign_in(kt, "ada");
        auto modules = send(qg, verb::get, "/modules", {}, student.access_token);
        ASSERT_EQ(modules.status, 200);
        if (modules.json().empty())
            GTEST_SKIP() << "the curriculum has no topics";
        topic = modules.json()[0].get<std::string>();
    }

    // Only EXPECT checks are possible here, as a fatal ASSERT needs a function that returns
    // nothing. The topic's name is encoded because it may hold characters, such as spaces, that a
    // URL path cannot.
    std::vector<int> request(std::size_t amount)
    {
        auto reply
            = send(qg, verb::get, "/generate/" + client_encoded_segment(topic) + "?amount=" + std::to_string(amount),
                   {}, student.access_token);
        EXPECT_EQ(reply.status, 200) << reply.body;
        std::vector<int> levels;
        for (const auto& question : reply.json())
            levels.push_back(question.at("level").get<int>());
        EXPECT_EQ(levels.size(), amount);
        return levels;
    }

    // The request says only whether the answer was right, not its level, so the service has to
    // match it to the next level it served. A failed ASSERT leaves just this function, which is
    // why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void answer(bool correct)
    {
        auto reply = send(kt, verb::patch, "/students/skills/" + client_encoded_segment(topic) + "/performance",
                          json{{"correct", correct}}.dump(), student.access_token);
        ASSERT_EQ(reply.status, 200) << reply.body;
    }

    std::vector<int> logged_levels()
    {
        std::vector<int> levels;
        sqlite3* db = nullptr;
        auto file = services.data_dir() / "velmora.sqlite3";
        EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* select = nullptr;
        // Ordering by id gives the answers in the order they were recorded, which is what the
        // tests compare with the order served.
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT level FROM attempts WHERE user_id = ? AND skill_name = ? ORDER BY id",
                                     -1, &select, nullptr),
                  SQLITE_OK);
        sqlite3_bind_int64(select, 1, student.id);
        sqlite3_bind_text(select, 2, topic.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(select) == SQLITE_ROW)
            levels.push_back(sqlite3_column_int(select, 0));
        // The statement has to be finalized first: sqlite3_close refuses to close a connection
        // that still has one.
        sqlite3_finalize(select);
        sqlite3_close(db);
        return levels;
    }

    // Members are initialised in the order declared, so the services must stand before the two
    // endpoints taken from them.
    RunningServices services;
    Endpoint kt = services.knowledge_tracing();
    Endpoint qg = services.question_generation();
    SignedInStudent student;
    std::string topic;
};

TEST_F(AdaptivePractice, LevelsStartEasyRiseWithRightAnswersAndFallWithWrongOnes)
{
    // Fewer than kSpreadEvery, so that none spreads to another level.
    static_assert(kSpreadEvery > 3);
    auto first = request(3);
    EXPECT_EQ(first, std::vector<int>(3, 1));
    for (std::size_t i = 0; i < first.size(); ++i)
        ASSERT_NO_FATAL_FAILURE(answer(true));
    std::vector<int> levels;
    for (int round = 0; round < 5; ++round) {
        // Asking anew in each round matters: levels are chosen when questions are requested, so
        // only a new request reflects the answers given since.
        levels = request(3);
        for (std::size_t i = 0; i < levels.size(); ++i)
            ASSERT_NO_FATAL_FAILURE(answer(true));
    }
    for (int level : levels)
        EXPECT_GT(level, 1) << "after 18 right answers";
    // Requests of four may hold a spreading question. That does no harm, as these levels are only
    // answered and not checked.
    for (int round = 0; round < 4; ++round) {
        levels = request(4);
        for (std::size_t i = 0; i < levels.size(); ++i)
            ASSERT_NO_FATAL_FAILURE(answer(false));
    }
    EXPECT_EQ(request(3), std::vector<int>(3, 1)) << "after 16 wrong answers";
}

// An answer the service could not store is refused and keeps its question's level for when it is
// sent again, as the client does: here another connection holds the database's write lock.
TEST_F(AdaptivePractice, AnAnswerNotStoredKeepsItsLevelForWhenItIsSentAgain)
{
    auto levels = request(3);
    ASSERT_NO_FATAL_FAILURE(answer(true));
    sqlite3* holder = nullptr;
    auto file = services.data_dir() / "velmora.sqlite3";
    ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Sent directly and not through answer(), which would fail the test on any status other than
    // 200.
    auto refused = send(kt, verb::patch, "/students/skills/" + client_encoded_segment(topic) + "/performance",
                        json{{"correct", false}}.dump(), student.access_token);
    // The lock has to be released before the answers below, or they would be refused as well.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_NE(refused.status, 200) << refused.body;
    for (int i = 0; i < 2; ++i)
        ASSERT_NO_FATAL_FAILURE(answer(i == 0));
    // One answer before the refusal and two after it make three rows for three questions. Had the
    // refused answer used up its level, the last row would hold 0.
    EXPECT_EQ(logged_levels(), levels);
}

TEST_F(AdaptivePractice, AnswersAreAttributedToTheLevelsServedInOrder)
{
    std::vector<int> expected;
    // Raised first, so that the levels served differ from one another.
    for (int round = 0; round < 4; ++round) {
        auto levels = request(3);
        for (std::size_t i = 0; i < levels.size(); ++i)
            ASSERT_NO_FATAL_FAILURE(answer(true));
        expected.insert(expected.end(), levels.begin(), levels.end());
    }
    // One answer more than questions: it has no level to match.
    auto levels = request(2);
    // Right, wrong, right: the first two take the two levels served, and the third finds the list
    // empty and is logged as 0.
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(answer(i != 1));
    expected.insert(expected.end(), levels.begin(), levels.end());
    expected.push_back(0);
    // A new request replaces what is left of the last.
    request(4);
    levels = request(2);
    for (int i = 0; i < 2; ++i)
        ASSERT_NO_FATAL_FAILURE(answer(true));
    expected.insert(expected.end(), levels.begin(), levels.end());
    // The whole log is compared: 12 answers from the four rounds, 3 from the request with one
    // answer too many, and 2 after the replaced request, whose four levels must not appear.
    EXPECT_EQ(logged_levels(), expected);
}

}
