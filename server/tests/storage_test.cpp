#include "storage/sqlite_storage.h"
#include "storage/wal_checkpointer.h"
#include "support/running_services.h"
#include "support/test_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <tuple>

using namespace velmora::server;
using namespace velmora::server::testing;

namespace {

void set_schema_version(const std::filesystem::path& file, int version)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, ("UPDATE schema_version SET version = " + std::to_string(version)).c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

TEST(SqliteStorage, ReopeningKeepsDataAndANewerSchemaIsRefused)
{
    TempDir dir;
    auto file = dir.path() / "velmora.sqlite3";
    {
        auto storage = SqliteStorage::open(file);
        ASSERT_TRUE(storage.has_value()) << storage.error().message;
        ASSERT_TRUE(storage.value()->create_user({"A", "B", "ada", "hash"}).has_value());
        auto taken = storage.value()->create_user({"C", "D", "ada", "hash"});
        ASSERT_FALSE(taken.has_value());
        EXPECT_EQ(taken.error().kind, ErrorKind::Conflict);
    }
    {
        auto storage = SqliteStorage::open(file);
        ASSERT_TRUE(storage.has_value()) << storage.error().message;
        auto user = storage.value()->find_user_by_username("ada");
        ASSERT_TRUE(user.has_value() && user.value().has_value());
        EXPECT_EQ(user.value()->first_name, "A");
    }
    // A database written by a later version is left alone rather than misread.
    set_schema_version(file, SqliteStorage::kSchemaVersion + 1);
    auto newer = SqliteStorage::open(file);
    ASSERT_FALSE(newer.has_value());
    EXPECT_NE(newer.error().message.find("newer"), std::string::npos);
}

TEST(SqliteStorage, ADatabaseFromBeforeGetsAnIdentityOfItsOwnThatLasts)
{
    TempDir dir;
    auto file = dir.path() / "velmora.sqlite3";
    {
        auto storage = SqliteStorage::open(file);
        ASSERT_TRUE(storage.has_value()) << storage.error().message;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE deployment; DROP TABLE sign_in_addresses; DROP INDEX users_by_username_skeleton;"
                               "ALTER TABLE users DROP COLUMN username_skeleton; UPDATE schema_version SET version = 4",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::string identity;
    {
        auto storage = SqliteStorage::open(file);
        ASSERT_TRUE(storage.has_value()) << storage.error().message;
        identity = storage.value()->deployment_id().value();
    }
    EXPECT_EQ(identity.size(), 32u);
    auto reopened = SqliteStorage::open(file);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
    EXPECT_EQ(reopened.value()->deployment_id().value(), identity);
}

// How many answers the database file itself holds, read from a copy made without its log: what
// the log still keeps is not there until a checkpoint has copied it.
long answers_in_database_file(const std::filesystem::path& file, const std::filesystem::path& copy)
{
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    long count = -1;
    if (sqlite3_open(copy.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM attempts", -1, &select, nullptr) == SQLITE_OK
            && sqlite3_step(select) == SQLITE_ROW)
            count = sqlite3_column_int64(select, 0);
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return count;
}

TEST(SqliteStorage, TheLogIsCheckpointedIntoTheDatabaseFileWhileTheServiceRuns)
{
    // Checkpoints run beside the commits rather than inside them; they must still run, or the log
    // would only grow and the database file would hold nothing until shutdown.
    TempDir dir;
    auto file = dir.path() / "velmora.sqlite3";
    auto storage = SqliteStorage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error().message;
    auto user = storage.value()->create_user({"A", "B", "ada", "hash"}).value();
    // A commit of one answer writes a few pages: this fills the log past a checkpoint's size.
    constexpr int kAnswers = 8000;
    for (int i = 0; i < kAnswers; ++i)
        ASSERT_TRUE(record_answer(*storage.value(), user, "Skill " + std::to_string(i % 50), [](auto) { return 0.5; }));
    long copied = 0;
    for (int tries = 0; tries < 200 && copied <= 0; ++tries) {
        copied = answers_in_database_file(file, dir.path() / "copy.sqlite3");
        if (copied <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(copied, 0) << "no checkpoint copied the log into the database file";
    // Twice the size at which the committing connection steps in: far less than these answers
    // wrote to the log in all.
    auto wal_pages = std::filesystem::file_size(file.string() + "-wal") / (4096 + 24);
    EXPECT_LT(wal_pages, 2u * WalCheckpointer::kPagesBeforeInlineCheckpoint);
}

TEST(Storage, HistorySnapshotsOnlyExistingEstimates)
{
    TestStorage storage;
    auto& db = *storage;
    auto user = db.create_user({"A", "B", "ada", "hash"}).value();
    auto none = db.append_history(user, "Ratios", 100);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none.value().has_value());
    auto next = [](std::optional<double> current) { return current ? 0.9 : 0.4; };
    const AttemptUpdate updates[] = {{{user, "Ratios", true, 100}, next}, {{user, "Ratios", false, 101}, next}};
    auto recorded = db.record_attempts(updates);
    ASSERT_TRUE(recorded.has_value());
    ASSERT_EQ(recorded.value().size(), 2u);
    EXPECT_EQ(recorded.value()[0].value(), 0.4);
    EXPECT_EQ(recorded.value()[1].value(), 0.9);
    auto entry = db.append_history(user, "Ratios", 102);
    ASSERT_TRUE(entry.has_value() && entry.value().has_value());
    EXPECT_EQ(entry.value()->mastery, 0.9);
    EXPECT_EQ(entry.value()->recorded_at, 102);
    EXPECT_EQ(db.list_history_skills(user).value(), std::vector<std::string> {"Ratios"});
}

TEST(Storage, UsernamesAreOneRegardlessOfLetterCaseAndTheExactSpellingWins)
{
    TestStorage storage;
    auto ada = storage->create_user({"A", "B", "Ada", "hash"});
    ASSERT_TRUE(ada.has_value()) << ada.error().message;
    for (const char* spelling : {"Ada", "ada", "ADA"}) {
        SCOPED_TRACE(spelling);
        auto taken = storage->create_user({"C", "D", spelling, "hash"});
        ASSERT_FALSE(taken.has_value());
        EXPECT_EQ(taken.error().kind, ErrorKind::Conflict);
        auto found = storage->find_user_by_username(spelling);
        ASSERT_TRUE(found.has_value() && found.value().has_value());
        EXPECT_EQ(found.value()->id, ada.value());
        EXPECT_EQ(found.value()->username, "Ada");
    }
    EXPECT_FALSE(storage->find_user_by_username("Adam").value().has_value());
    ASSERT_TRUE(storage->update_password_hash(ada.value(), "newer hash").has_value());
    EXPECT_EQ(storage->find_user_by_id(ada.value()).value()->password_hash, "newer hash");
    EXPECT_FALSE(storage->find_user_by_id(ada.value() + 1).value().has_value());
}

TEST(Storage, RefreshTokensAnswerTheirOwnerUntilTheyExpire)
{
    TestStorage storage;
    auto user = storage->create_user({"A", "B", "ada", "hash"}).value();
    ASSERT_TRUE(storage->store_refresh_token("short", user, 100, 200).has_value());
    ASSERT_TRUE(storage->store_refresh_token("long", user, 100, 300).has_value());
    const std::tuple<const char*, UnixSeconds, std::optional<UserId>> cases[] = {
        {"short", 199, user}, {"short", 200, std::nullopt}, {"long", 299, user}, {"unknown", 100, std::nullopt},
    };
    for (const auto& [token, now, owner] : cases) {
        SCOPED_TRACE(std::string(token) + " at " + std::to_string(now));
        EXPECT_EQ(storage->find_refresh_token_owner(token, now).value(), owner);
    }
    ASSERT_TRUE(storage->delete_expired_refresh_tokens(250).has_value());
    EXPECT_EQ(storage->find_refresh_token_owner("short", 0).value(), std::nullopt);
    EXPECT_EQ(storage->find_refresh_token_owner("long", 0).value(), user);
}

TEST(Storage, RevokingDeletesOneTokenOrEveryTokenOfOneOwner)
{
    TestStorage storage;
    auto ada = storage->create_user({"A", "B", "ada", "hash"}).value();
    auto bea = storage->create_user({"C", "D", "bea", "hash"}).value();
    for (const char* token : {"ada 1", "ada 2", "ada 3"})
        ASSERT_TRUE(storage->store_refresh_token(token, ada, 100, 300).has_value());
    ASSERT_TRUE(storage->store_refresh_token("bea 1", bea, 100, 300).has_value());
    EXPECT_EQ(storage->revoke_refresh_token("ada 1").value(), 1u);
    EXPECT_EQ(storage->revoke_refresh_token("ada 1").value(), 0u);
    EXPECT_EQ(storage->revoke_refresh_token("unknown").value(), 0u);
    EXPECT_EQ(storage->find_refresh_token_owner("ada 1", 150).value(), std::nullopt);
    EXPECT_EQ(storage->find_refresh_token_owner("ada 2", 150).value(), ada);
    EXPECT_EQ(storage->revoke_refresh_tokens_of(ada).value(), 2u);
    for (const char* token : {"ada 2", "ada 3"})
        EXPECT_EQ(storage->find_refresh_token_owner(token, 150).value(), std::nullopt);
    EXPECT_EQ(storage->find_refresh_token_owner("bea 1", 150).value(), bea);
}

TEST(Storage, EachDatabaseHasAnIdentityOfItsOwn)
{
    TestStorage first;
    TestStorage second;
    auto identity = first->deployment_id();
    ASSERT_TRUE(identity.has_value()) << identity.error().message;
    EXPECT_EQ(identity.value().size(), 32u);
    EXPECT_EQ(first->deployment_id().value(), identity.value());
    EXPECT_NE(second->deployment_id().value(), identity.value());
}

TEST(Storage, SignInAddressesAreKnownAfterTheGivenTimeAndForgottenWithIt)
{
    TestStorage storage;
    ASSERT_TRUE(storage->record_sign_in_address("ada", "10.0.0.1", 100, 0).has_value());
    ASSERT_TRUE(storage->record_sign_in_address("ada", "10.0.0.2", 150, 0).has_value());
    const std::tuple<const char*, const char*, UnixSeconds, bool> cases[] = {
        {"ada", "10.0.0.1", 99, true}, {"ada", "10.0.0.1", 100, false}, {"ada", "10.0.0.9", 0, false},
        {"bea", "10.0.0.1", 0, false},
    };
    for (const auto& [key, address, after, known] : cases) {
        SCOPED_TRACE(std::string(key) + " " + address + " after " + std::to_string(after));
        EXPECT_EQ(storage->has_signed_in_from(key, address, after).value(), known);
    }
    // A success again moves the time on; recording forgets those at or before forget_up_to.
    ASSERT_TRUE(storage->record_sign_in_address("ada", "10.0.0.1", 200, 150).has_value());
    EXPECT_TRUE(storage->has_signed_in_from("ada", "10.0.0.1", 150).value());
    EXPECT_FALSE(storage->has_signed_in_from("ada", "10.0.0.2", 0).value());
}

TEST(Storage, SkillParametersAreReplacedWhole)
{
    TestStorage storage;
    EXPECT_FALSE(storage->find_skill_parameters("Ratios").value().has_value());
    ASSERT_TRUE(storage->store_skill_parameters("Ratios", {0.2, 0.1, 0.2, 0.1}).has_value());
    // Values that need every digit of a double: nothing may be rounded on the way.
    ASSERT_TRUE(storage->store_skill_parameters("Ratios", {1.0 / 3, 0.1 + 0.2, 2e-17, 0.45}).has_value());
    auto stored = storage->find_skill_parameters("Ratios").value();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->prior, 1.0 / 3);
    EXPECT_EQ(stored->learn, 0.1 + 0.2);
    EXPECT_EQ(stored->guess, 2e-17);
    EXPECT_EQ(stored->slip, 0.45);
}

TEST(Storage, EstimatesAndHistoryListInByteOrderPerStudent)
{
    TestStorage storage;
    auto ada = storage->create_user({"A", "B", "ada", "hash"}).value();
    auto bea = storage->create_user({"A", "B", "bea", "hash"}).value();
    // Byte order puts capitals before small letters and "É" after both, whatever the locale.
    for (const char* skill : {"ratios", "Zahlen", "Équations", "Angles"}) {
        ASSERT_TRUE(record_answer(*storage, ada, skill, [](auto) { return 0.5; }).has_value());
        ASSERT_TRUE(storage->append_history(ada, skill, 11).has_value());
    }
    ASSERT_TRUE(record_answer(*storage, bea, "Other", [](auto) { return 0.5; }).has_value());
    std::vector<std::string> listed;
    auto estimates = storage->list_estimates(ada);
    ASSERT_TRUE(estimates.has_value());
    for (const auto& estimate : estimates.value())
        listed.push_back(estimate.skill_name);
    const std::vector<std::string> expected {"Angles", "Zahlen", "ratios", "Équations"};
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(storage->list_history_skills(ada).value(), expected);
    EXPECT_TRUE(storage->list_history_skills(bea).value().empty());
}

TEST(Storage, ConcurrentUpdatesOfOneEstimateEachStartFromTheLastOne)
{
    // Every update adds one to what it read: any two that read the same old value lose a count.
    // The first updates race too, when there is no row yet to lock.
    TestStorage storage;
    auto user = storage->create_user({"A", "B", "ada", "hash"}).value();
    constexpr int kThreads = 4;
    constexpr int kUpdates = 40;
    std::vector<std::thread> threads;
    std::atomic<int> failures {0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kUpdates; ++i) {
                auto updated = record_answer(*storage, user, "Counting", [](std::optional<double> current) {
                    return current.value_or(0) + 1;
                });
                if (!updated)
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    auto estimates = storage->list_estimates(user).value();
    ASSERT_EQ(estimates.size(), 1u);
    EXPECT_EQ(estimates[0].mastery, kThreads * kUpdates);
}

TEST(Storage, AFitReadsEachStudentsAnswersAndReplaysOnlyEstimatesNotAnsweredSince)
{
    TestStorage storage;
    auto ada = storage->create_user({"A", "B", "ada", "hash"}).value();
    auto bea = storage->create_user({"A", "B", "bea", "hash"}).value();
    for (auto [user, skill, mastery] : {std::tuple {ada, "Ratios", 0.3}, std::tuple {ada, "Ratios", 0.4},
                                        std::tuple {bea, "Ratios", 0.6}, std::tuple {ada, "Angles", 0.5}})
        ASSERT_TRUE(record_answer(*storage, user, skill, [mastery](auto) { return mastery; }).has_value());

    auto skills = storage->list_attempted_skills();
    ASSERT_TRUE(skills.has_value());
    ASSERT_EQ(skills.value().size(), 2u);
    EXPECT_EQ(skills.value()[0].skill_name, "Angles");
    EXPECT_EQ(skills.value()[1].skill_name, "Ratios");
    EXPECT_EQ(skills.value()[1].answers, 3);
    EXPECT_EQ(skills.value()[1].students, 2);

    std::vector<AnswerSequence> sequences;
    ASSERT_TRUE(storage->for_each_answer_sequence("Ratios", [&](const AnswerSequence& s) { sequences.push_back(s); }).has_value());
    ASSERT_EQ(sequences.size(), 2u);
    EXPECT_EQ(sequences[0].user, ada);
    EXPECT_EQ(sequences[0].correct.size(), 2u);
    EXPECT_EQ(sequences[1].user, bea);
    EXPECT_EQ(sequences[1].correct.size(), 1u);

    // Bea answers while the fit runs: her estimate stays the one that answer made.
    ASSERT_TRUE(record_answer(*storage, bea, "Ratios", [](auto) { return 0.7; }).has_value());
    const ReplayedEstimate replayed[] = {{ada, sequences[0].last_attempt, 0.11}, {bea, sequences[1].last_attempt, 0.22}};
    StoredSkillParameters fitted {0.25, 0.15, 0.2, 0.1, 500, 3, 2};
    auto written = storage->store_fit("Ratios", fitted, replayed, 500);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    EXPECT_EQ(written.value(), 1u);
    auto mastery_of = [&](UserId user, const std::string& skill) {
        auto estimates = storage->list_estimates(user);
        EXPECT_TRUE(estimates.has_value());
        for (const auto& estimate : estimates.value())
            if (estimate.skill_name == skill)
                return estimate.mastery;
        return -1.0;
    };
    EXPECT_EQ(mastery_of(ada, "Ratios"), 0.11);
    EXPECT_EQ(mastery_of(ada, "Angles"), 0.5);
    EXPECT_EQ(mastery_of(bea, "Ratios"), 0.7);
    auto parameters = storage->list_skill_parameters();
    ASSERT_TRUE(parameters.has_value());
    ASSERT_EQ(parameters.value().size(), 1u);
    EXPECT_EQ(parameters.value()[0].skill_name, "Ratios");
    EXPECT_EQ(parameters.value()[0].parameters.prior, 0.25);
    EXPECT_EQ(parameters.value()[0].parameters.fitted_at, 500);
    EXPECT_EQ(parameters.value()[0].parameters.students, 2);
}

TEST(Storage, LoginFailuresAreTalliedPerKeyAfterTheGivenTimeAndForgotten)
{
    TestStorage storage;
    for (UnixSeconds at : {100, 150, 200})
        ASSERT_TRUE(storage->record_login_failure({"a", "b"}, at, 0).has_value());
    ASSERT_TRUE(storage->record_login_failure({"a"}, 250, 0).has_value());
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        UnixSeconds after;
        std::vector<std::pair<std::int64_t, UnixSeconds>> tallies;  // count, latest
    };
    const Case cases[] = {
        {"every failure", {"a", "b"}, 0, {{4, 250}, {3, 200}}},
        {"only after the given time, which is excluded", {"b", "a"}, 150, {{1, 200}, {2, 250}}},
        {"a key with none", {"c"}, 0, {{0, 0}}},
    };
    auto tallies_of = [&](const std::vector<std::string>& keys, UnixSeconds after) {
        std::vector<std::pair<std::int64_t, UnixSeconds>> found;
        auto tallies = storage->tally_login_failures(keys, after);
        EXPECT_TRUE(tallies.has_value());
        for (const auto& tally : tallies.value())
            found.emplace_back(tally.count, tally.latest);
        return found;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tallies_of(c.keys, c.after), c.tallies);
    }
    ASSERT_TRUE(storage->forget_login_failures("a").has_value());
    EXPECT_EQ(tallies_of({"a", "b"}, 0), (std::vector<std::pair<std::int64_t, UnixSeconds>> {{0, 0}, {3, 200}}));
    // Recording deletes what has left the window, up to and including the time given.
    ASSERT_TRUE(storage->record_login_failure({"c"}, 300, 150).has_value());
    EXPECT_EQ(tallies_of({"b", "c"}, 0), (std::vector<std::pair<std::int64_t, UnixSeconds>> {{1, 200}, {1, 300}}));
}


}
