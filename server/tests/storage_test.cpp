#include "storage/sqlite_storage.h"
#include "support/running_services.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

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

TEST(SqliteStorage, HistorySnapshotsOnlyExistingEstimates)
{
    TempDir dir;
    auto storage = SqliteStorage::open(dir.path() / "velmora.sqlite3");
    ASSERT_TRUE(storage.has_value());
    auto& db = *storage.value();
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

}
