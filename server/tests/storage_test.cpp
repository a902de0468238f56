/*
 * Checks what the storage layer keeps and what it refuses, at three levels. Some tests open an
 * SQLite file, change it behind the storage's back through raw sqlite3 calls or stray bytes, and
 * open it again. Others run the whole service over such a file and compare its HTTP answers and
 * its log with what was stored. The rest call a TestStorage directly: answers go in through
 * record_answer or record_attempts with a function that turns the old estimate into the new one,
 * and come out as estimates, history and answer sequences, which a fit then replays.
 */
#include "app/open_storage.h"
#include "storage/sqlite_storage.h"
#include "storage/wal_checkpointer.h"
#include "support/old_schemas.h"
#include "support/running_services.h"
#include "support/test_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace velmora::server;
using namespace velmora::server::testing;
using boost::beast::http::verb;

namespace {

// Writes the version past the storage class, to imitate a file from another release. Results are
// not checked here: if the update failed, the open that follows would succeed and fail the test
// there. Call it with the storage closed.
void set_schema_version(const std::filesystem::path& file, int version)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, ("UPDATE schema_version SET version = " + std::to_string(version)).c_str(), nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);
}

TEST(SqliteStorage, ReopeningKeepsDataAndANewerSchemaIsRefused)
{
    TempDir dir;
    auto file = dir.path() / "velmora.sqlite3";
    {
        // The block closes the storage at its end, so the next one has to read everything from the
        // file.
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
        // Two questions in one: the outer value says that the query ran, the inner one that it
        // found a user. An unknown name is a success with nothing in it, not an error.
        ASSERT_TRUE(user.has_value() && user.value().has_value());
        EXPECT_EQ(user.value()->first_name, "A");
    }
    // A database written by a later version is left alone rather than misread.
    set_schema_version(file, SqliteStorage::kSchemaVersion + 1);
    // Only one version above the known one, the nearest case that has to be refused.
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
    // A failed ASSERT inside the helper only leaves the helper, so the macro is needed to end this
    // test as well. Otherwise it would go on with a half converted file.
    ASSERT_NO_FATAL_FAILURE(take_back_to_schema(db, 4));
    sqlite3_close(db);
    std::string identity;
    {
        auto storage = SqliteStorage::open(file);
        ASSERT_TRUE(storage.has_value()) << storage.error().message;
        // Opening the file brings it up to date, and the identity is read after that. The block
        // then closes the storage, so the comparison below is with what the file holds.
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
    // Copies the main file alone, without the "-wal" file beside it, while the storage may still
    // be writing. Each call replaces the copy of the last try.
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    return attempts_in_sqlite_file(copy);
}

TEST(SqliteStorage, TheLogIsCheckpointedIntoTheDatabaseFileWhileTheServiceRuns)
{
    // Checkpoints run beside the commits rather than inside them; they must still run, or the log
    // would only grow and the database file would hold nothing until shutdown.
    TempDir dir;
    auto file = dir.path() / "velmora.sqlite3";
    // Stays open until the end of the test: SQLite checkpoints the log when the last connection
    // closes, which would fill the file even if nothing did so during the run.
    auto storage = SqliteStorage::open(file);
    ASSERT_TRUE(storage.has_value()) << storage.error().message;
    auto user = storage.value()->create_user({"A", "B", "ada", "hash"}).value();
    // A commit of one answer writes a few pages: this fills the log past a checkpoint's size.
    constexpr int kAnswers = 8000;
    // Fifty skill names in turn, so each gets 160 of the 8000 answers, and every answer is a
    // commit of its own.
    for (int i = 0; i < kAnswers; ++i)
        ASSERT_TRUE(record_answer(*storage.value(), user, "Skill " + std::to_string(i % 50), [](auto) { return 0.5; }));
    long copied = 0;
    // Checkpoints run on their own time, so this polls for up to 200 * 50 ms = 10 seconds. Zero or
    // less counts as not copied yet and is tried again.
    for (int tries = 0; tries < 200 && copied <= 0; ++tries) {
        copied = answers_in_database_file(file, dir.path() / "copy.sqlite3");
        if (copied <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(copied, 0) << "no checkpoint copied the log into the database file";
    // Twice the size at which the committing connection steps in: far less than these answers
    // wrote to the log in all.
    auto wal_pages = std::filesystem::file_size(file.string() + "-wal") / (4096 + 24);
    // A log frame is a page of 4096 bytes with a header of 24, hence the division by 4120. The
    // log's own header of 32 bytes vanishes in the rounding: 1000 frames take 4120032 bytes and
    // give 1000.
    EXPECT_LT(wal_pages, 2u * WalCheckpointer::kPagesBeforeInlineCheckpoint);
}

// Turns page numbers into file offsets: page n starts at (n - 1) * 4096, so page 3 starts at byte
// 8192. It has to agree with the page size the database is created with.
constexpr int kPageSize = 4096;

// Overwrites bytes of the file in place, as a failing disk or a stray write would.
void scribble(const std::filesystem::path& file, std::uintmax_t offset, std::size_t length)
{
    // Opened for reading as well as writing because writing alone would empty the file first. An
    // offset past the end would make the file longer, so callers stay within it.
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(static_cast<std::streamoff>(offset));
    std::string garbage(length, '\xA5');
    stream.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// The first page of a table or index, numbered from 1.
std::int64_t root_page(const std::filesystem::path& file, const std::string& name)
{
    // Returns 0 for a name that is not in the schema. Callers subtract one before computing an
    // offset, so 0 must not get that far.
    sqlite3* db = nullptr;
    // Read-only, so that looking up a page neither creates a missing file nor writes to the one
    // under test.
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = ?", -1, &select, nullptr);
    sqlite3_bind_text(select, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    std::int64_t page = sqlite3_step(select) == SQLITE_ROW ? sqlite3_column_int64(select, 0) : 0;
    sqlite3_finalize(select);
    sqlite3_close(db);
    return page;
}

// A data directory in use: a database of a few pages per table, and the signing key beside it.
std::filesystem::path filled_data_dir(const TempDir& dir)
{
    auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    {
        // Closed at the end of the block, which brings the log into the main file. Damage done to
        // that file afterwards is then not covered by newer pages in a log.
        auto storage = SqliteStorage::open(data / "velmora.sqlite3").value();
        // The long hashes are there for bulk: 300 of 200 bytes make 60000 bytes, which cannot fit
        // in fewer than 15 pages of 4096.
        for (int i = 0; i < 300; ++i) {
            auto user = storage->create_user({"A", "B", "student" + std::to_string(i), std::string(200, 'h')}).value();
            EXPECT_TRUE(record_answer(*storage, user, "Fractions", [](auto) { return 0.5; }).has_value());
        }
    }
    // With the key beside it the directory is plainly one in use. That sets the emptied database,
    // which is refused, apart from the empty file in a bare directory at the end of the next test,
    // which is accepted.
    std::ofstream(data / "jwt.key") << std::string(64, 'a');
    std::filesystem::permissions(data / "jwt.key",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Leaves both to the owner alone: mode 0600 for the key and 0700 for the directory.
    std::filesystem::permissions(data, std::filesystem::perms::owner_all);
    return data;
}

TEST(SqliteStorage, ADamagedOrEmptiedDatabaseIsRefusedAtStartSayingHowToRestoreIt)
{
    // The damage is a plain function pointer, which the lambdas convert to only as long as they
    // capture nothing. Each gets the path and works out its own offsets.
    struct Case {
        const char* name;
        void (*damage)(const std::filesystem::path& file);
    };
    const Case cases[] = {
        {"garbage in the middle",
         [](const std::filesystem::path& file) {
             // Hits the start of the page eight after the root of attempts. With the root at page
             // 5 that is 4 * 4096 + 8 * 4096 = 49152, where page 13 starts. The second write lands
             // halfway through the file.
             scribble(file, static_cast<std::uintmax_t>(root_page(file, "attempts") - 1) * kPageSize + 8 * kPageSize,
                      64);
             scribble(file, std::filesystem::file_size(file) / 2, 64);
         }},
        {"garbage on every page",
         [](const std::filesystem::path& file) {
             // Starts at 1, the second page, so the file header and the schema's first page stay
             // readable and only the content is bad. Sixteen bytes cover the header at the start
             // of a b-tree page.
             for (std::uintmax_t page = 1; page < std::filesystem::file_size(file) / kPageSize; ++page)
                 scribble(file, page * kPageSize, 16);
         }},
        {"garbage over the header", [](const std::filesystem::path& file) { scribble(file, 0, 100); }},
        {"emptied", [](const std::filesystem::path& file) { std::filesystem::resize_file(file, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for every case, so that no damage carries over to the next.
        TempDir dir;
        auto data = filled_data_dir(dir);
        auto file = data / "velmora.sqlite3";
        c.damage(file);
        // Measured after the damage, since what must not change is the file as the start found it.
        // For the emptied file that is 0, so filling it with a new schema would be noticed.
        auto size = std::filesystem::file_size(file);
        Settings settings;
        settings.data_dir = data;
        auto opened = open_storage(settings);
        ASSERT_FALSE(opened.has_value());
        // The operator has to learn from the message alone which file is meant and that a backup
        // is the way back.
        EXPECT_NE(opened.error().message.find(file.string()), std::string::npos) << opened.error().message;
        EXPECT_NE(opened.error().message.find("backup"), std::string::npos) << opened.error().message;
        EXPECT_EQ(std::filesystem::file_size(file), size) << "the refused file was changed";
    }

    // An empty file in a directory that holds nothing else: a first start that ended early.
    TempDir fresh;
    // Opening the stream creates the file and closing it at once leaves it with no bytes, the same
    // size as in the emptied case above.
    std::ofstream(fresh.path() / "velmora.sqlite3").close();
    Settings settings;
    settings.data_dir = fresh.path();
    auto opened = open_storage(settings);
    // Accepted because there is nothing here to lose; creating a user then shows that the schema
    // was really made.
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    EXPECT_TRUE(opened.value()->create_user({"A", "B", "ada", "hash"}).has_value());
}

// Damage found while running: the answer is refused with 503, never acknowledged, the damage
// logged once however many requests meet it.
TEST(SqliteStorage, DamageFoundWhileRunningIsAnswered503AndLoggedOnce)
{
    TempDir dir;
    auto data = filled_data_dir(dir);
    auto file = data / "velmora.sqlite3";
    auto settings = RunningServices::test_settings();
    settings.data_dir = data;
    RunningServices services(settings);
    auto token = services.sign_up_and_in("ada").access_token;
    auto kt = services.knowledge_tracing();
    const std::string path = "/students/skills/Fractions/performance";
    // An answer before the damage shows that the route works, so the later 503s are due to the
    // damage. It also gives the student an estimate that later answers must read.
    ASSERT_EQ(send(kt, verb::patch, path, R"({"correct":true})", token).status, 200);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    // The service holds its own connection to the same file; waiting up to 5 seconds for its locks
    // keeps the checkpoint and the insert below from failing as busy.
    sqlite3_busy_timeout(other, 5000);
    // Everything into the file first, so that the scribbled pages are the ones read.
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA wal_checkpoint(FULL)", nullptr, nullptr, nullptr), SQLITE_OK);
    // Covers the table of estimates, its automatic index and the log of answers, so recording an
    // answer meets a bad page whichever it reads first.
    for (const char* name : {"skill_estimates", "sqlite_autoindex_skill_estimates_1", "attempts"}) {
        auto page = root_page(file, name);
        // Page 0 would make page - 1 negative, and the cast would turn it into an enormous offset.
        ASSERT_GT(page, 0) << name;
        scribble(file, static_cast<std::uintmax_t>(page - 1) * kPageSize, 16);
    }
    // A commit elsewhere makes the service's connection drop the pages it holds in memory.
    ASSERT_EQ(
        sqlite3_exec(other, "INSERT INTO login_failures (key, failed_at) VALUES ('x', 1)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(other);

    ::testing::internal::CaptureStderr();
    // Five requests against one expected log line: with a single request, logging every time would
    // pass too.
    for (int i = 0; i < 5; ++i) {
        auto reply = send(kt, verb::patch, path, R"({"correct":true})", token);
        EXPECT_EQ(reply.status, 503) << reply.body;
        EXPECT_FALSE(reply.header("retry-after").empty());
    }
    // Stops the service before the capture ends, so that what it logs up to and during the stop is
    // counted too.
    services.services().stop();
    auto log = ::testing::internal::GetCapturedStderr();
    std::size_t mentions = 0;
    // Stepping one past each match keeps find from returning the same one forever.
    for (std::size_t at = 0; (at = log.find("is damaged", at)) != std::string::npos; ++at)
        ++mentions;
    EXPECT_EQ(mentions, 1u) << log;
    EXPECT_NE(log.find(file.string()), std::string::npos) << log;
}

// A small file system of its own for the data directory, unmounted at the end. Needs root (or
// CAP_SYS_ADMIN); mounted() is false otherwise.
class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path& at, const char* size) : m_at(at)
    {
        std::filesystem::create_directories(at);
        // The size limit makes the mount fill up after a known amount, and mode=0700 keeps its
        // root to the owner. A failed mount is no exception here: the test asks mounted() and
        // skips itself.
        m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size + ",mode=0700").c_str()) == 0;
        // Read straight after mount, before another call can change errno.
        m_error = m_mounted ? "" : std::strerror(errno);
    }
    ~SmallFileSystem()
    {
        // MNT_DETACH takes the mount out of the tree even while files on it are open, so a test
        // that ends early still leaves a directory that can be removed.
        if (m_mounted)
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    std::uintmax_t free_bytes() const
    {
        struct statvfs info { };
        ::statvfs(m_at.c_str(), &info);
        // Counts the blocks open to unprivileged users, in units of f_frsize, the unit in which
        // statvfs reports blocks.
        return static_cast<std::uintmax_t>(info.f_bavail) * info.f_frsize;
    }

private:
    std::filesystem::path m_at;
    bool m_mounted = false;
    std::string m_error;
};

// A full disk: answers are refused with 503 and Retry-After, the episode logged once; once there
// is room again answers are taken, and every answer acknowledged is in the database.
TEST(SqliteStorage, AFullDiskIsAnswered503AndLoggedOncePerEpisode)
{
    TempDir dir;
    // Declared after dir, so it is destroyed first: the file system is unmounted before the
    // directory under it is removed.
    SmallFileSystem disk(dir.path() / "disk", "2m");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small file system here (root needed): " << disk.error();
    auto settings = RunningServices::test_settings();
    settings.data_dir = dir.path() / "disk" / "data";
    // Kept outside the block with the service, as it is compared with the rows in the database
    // once the service is gone.
    int acknowledged = 0;
    std::string log;
    {
        RunningServices services(settings);
        auto token = services.sign_up_and_in("ada").access_token;
        auto kt = services.knowledge_tracing();
        const std::string path = "/students/skills/Fractions/performance";
        ASSERT_EQ(send(kt, verb::patch, path, R"({"correct":true})", token).status, 200);
        ++acknowledged;

        // Leaves room for a few commits' worth of log.
        auto filler = dir.path() / "disk" / "filler";
        {
            std::ofstream out(filler, std::ios::binary);
            std::string block(4096, 'f');
            // The free space is measured once and then counted down. With 100 blocks of 4096 free,
            // 88 are written and 12, or 49152 bytes, remain. The stream closes with the block, so
            // the filler is written out before any answer is sent.
            for (auto left = disk.free_bytes(); left > 12 * 4096; left -= block.size())
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        ::testing::internal::CaptureStderr();
        int refused = 0;
        // How many answers still fit is not fixed, so the loop runs until ten are refused. The
        // bound of 2000 ends it if the disk never fills, and the check after it reports that.
        for (int i = 0; i < 2000 && refused < 10; ++i) {
            auto reply = send(kt, verb::patch, path, R"({"correct":true})", token);
            if (reply.status == 200) {
                // Answers may still be accepted between refusals; each one counts, as the final
                // comparison is exact.
                ++acknowledged;
                continue;
            }
            // A status other than 200 or 503 ends the test at once, for the count of acknowledged
            // answers would then mean nothing.
            ASSERT_EQ(reply.status, 503) << reply.body;
            EXPECT_FALSE(reply.header("retry-after").empty());
            EXPECT_NE(reply.body.find("disk"), std::string::npos) << reply.body;
            ++refused;
        }
        EXPECT_EQ(refused, 10) << "the disk never filled";
        // The account routes say the same, not 500: a student's registration or sign-in is as
        // much worth repeating later as an answer.
        auto registration = send(kt, verb::post, "/accounts/register",
                                 R"({"first_name":"B","last_name":"C","username":"bea","password":"correct horse"})");
        EXPECT_EQ(registration.status, 503) << registration.body;
        EXPECT_FALSE(registration.header("retry-after").empty());

        // Room comes back under the running service, and the very next answer must be taken
        // without a restart.
        std::filesystem::remove(filler);
        auto reply = send(kt, verb::patch, path, R"({"correct":true})", token);
        EXPECT_EQ(reply.status, 200) << reply.body;
        // Counts only what was really acknowledged, so a failure here does not also upset the
        // comparison at the end.
        if (reply.status == 200)
            ++acknowledged;
        services.services().stop();
        log = ::testing::internal::GetCapturedStderr();
    }
    auto mentions = [&](const std::string& text) {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = log.find(text, at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    // One line for the ten refused answers and the refused registration together; the line about
    // succeeding again marks the end of the same episode.
    EXPECT_EQ(mentions("velmora-server: the disk holding"), 1u) << log;
    EXPECT_EQ(mentions("succeed again"), 1u) << log;

    sqlite3* db = nullptr;
    // Done after the service has closed the database but while disk is still in scope, since the
    // file goes with the mount.
    ASSERT_EQ(sqlite3_open((settings.data_dir / "velmora.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM attempts", -1, &select, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);
    // Equality checks both directions: an acknowledged answer that was lost makes the count too
    // small, a refused one that was stored makes it too large.
    EXPECT_EQ(sqlite3_column_int(select, 0), acknowledged);
    sqlite3_finalize(select);
    sqlite3_close(db);
}

TEST(Storage, HistorySnapshotsOnlyExistingEstimates)
{
    TestStorage storage;
    auto& db = *storage;
    auto user = db.create_user({"A", "B", "ada", "hash"}).value();
    // With no estimate to copy, the call succeeds and returns nothing, which callers must tell
    // apart from a storage error.
    auto none = db.append_history(user, "Ratios", 100);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none.value().has_value());
    // Gives 0.4 without an earlier estimate and 0.9 with one. The second result of 0.9 thus proves
    // that an update sees what an earlier one in the same batch made.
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
    EXPECT_EQ(db.list_history_skills(user).value(), std::vector<std::string>{"Ratios"});
}

TEST(Storage, UsernamesAreOneRegardlessOfLetterCaseAndTheExactSpellingWins)
{
    TestStorage storage;
    auto ada = storage->create_user({"A", "B", "Ada", "hash"});
    ASSERT_TRUE(ada.has_value()) << ada.error().message;
    // The account is registered as "Ada"; every spelling, the exact one included, is both taken
    // for a new account and good for finding the old one.
    for (const char* spelling : {"Ada", "ada", "ADA"}) {
        SCOPED_TRACE(spelling);
        auto taken = storage->create_user({"C", "D", spelling, "hash"});
        ASSERT_FALSE(taken.has_value());
        EXPECT_EQ(taken.error().kind, ErrorKind::Conflict);
        auto found = storage->find_user_by_username(spelling);
        ASSERT_TRUE(found.has_value() && found.value().has_value());
        EXPECT_EQ(found.value()->id, ada.value());
        // The name comes back as it was registered, not as it was asked for.
        EXPECT_EQ(found.value()->username, "Ada");
    }
    // A longer name that starts with the same letters must not match: the whole name is compared.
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
    // The times passed above are issue and expiry. The expiry itself is already too late: a token
    // that expires at 200 has an owner at 199 and none at 200.
    const std::tuple<const char*, UnixSeconds, std::optional<UserId>> cases[] = {
        {"short", 199, user},
        {"short", 200, std::nullopt},
        {"long", 299, user},
        {"unknown", 100, std::nullopt},
    };
    for (const auto& [token, now, owner] : cases) {
        SCOPED_TRACE(std::string(token) + " at " + std::to_string(now));
        EXPECT_EQ(storage->find_refresh_token_owner(token, now).value(), owner);
    }
    ASSERT_TRUE(storage->delete_expired_refresh_tokens(250).has_value());
    // Asked at time 0, before either expiry, so a missing owner means that the row was deleted and
    // not merely that it has expired. At 250 the token ending at 200 goes and the one ending at
    // 300 stays.
    EXPECT_EQ(storage->find_refresh_token_owner("short", 0).value(), std::nullopt);
    EXPECT_EQ(storage->find_refresh_token_owner("long", 0).value(), user);
}

// A write that the database refuses says so, rather than passing for stored.
TEST(Storage, ARefreshTokenTakenAlreadyOrOfNoAccountIsRefused)
{
    TestStorage storage;
    auto user = storage->create_user({"A", "B", "ada", "hash"}).value();
    ASSERT_TRUE(storage->store_refresh_token("once", user, 100, 300).has_value());
    EXPECT_FALSE(storage->store_refresh_token("once", user, 100, 400).has_value());
    EXPECT_FALSE(storage->store_refresh_token("orphan", user + 1, 100, 300).has_value());
    // Asked at 350, between the two expiries: had the refused second write replaced 300 with 400,
    // the token would still have an owner here.
    EXPECT_EQ(storage->find_refresh_token_owner("once", 350).value(), std::nullopt);
    EXPECT_EQ(storage->find_refresh_token_owner("orphan", 150).value(), std::nullopt);
}

TEST(Storage, RevokingDeletesOneTokenOrEveryTokenOfOneOwner)
{
    TestStorage storage;
    auto ada = storage->create_user({"A", "B", "ada", "hash"}).value();
    auto bea = storage->create_user({"C", "D", "bea", "hash"}).value();
    for (const char* token : {"ada 1", "ada 2", "ada 3"})
        ASSERT_TRUE(storage->store_refresh_token(token, ada, 100, 300).has_value());
    ASSERT_TRUE(storage->store_refresh_token("bea 1", bea, 100, 300).has_value());
    // The result is the number of tokens deleted, so revoking the same one again, or one never
    // stored, is a success with 0.
    EXPECT_EQ(storage->revoke_refresh_token("ada 1").value(), 1u);
    EXPECT_EQ(storage->revoke_refresh_token("ada 1").value(), 0u);
    EXPECT_EQ(storage->revoke_refresh_token("unknown").value(), 0u);
    EXPECT_EQ(storage->find_refresh_token_owner("ada 1", 150).value(), std::nullopt);
    EXPECT_EQ(storage->find_refresh_token_owner("ada 2", 150).value(), ada);
    // Two and not three, since "ada 1" was revoked on its own before.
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
    // Asking again gives the same identity; it is not made anew for each call.
    EXPECT_EQ(first->deployment_id().value(), identity.value());
    EXPECT_NE(second->deployment_id().value(), identity.value());
}

TEST(Storage, SignInAddressesAreKnownAfterTheGivenTimeAndForgottenWithIt)
{
    TestStorage storage;
    ASSERT_TRUE(storage->record_sign_in_address("ada", "10.0.0.1", 100, 0).has_value());
    ASSERT_TRUE(storage->record_sign_in_address("ada", "10.0.0.2", 150, 0).has_value());
    // The time asked about is excluded: a sign-in at 100 is known after 99 but not after 100. The
    // last two rows show that key and address must both match.
    const std::tuple<const char*, const char*, UnixSeconds, bool> cases[] = {
        {"ada", "10.0.0.1", 99, true},
        {"ada", "10.0.0.1", 100, false},
        {"ada", "10.0.0.9", 0, false},
        {"bea", "10.0.0.1", 0, false},
    };
    for (const auto& [key, address, after, known] : cases) {
        SCOPED_TRACE(std::string(key) + " " + address + " after " + std::to_string(after));
        EXPECT_EQ(storage->has_signed_in_from(key, address, after).value(), known);
    }
    // A success again moves the time on; recording forgets those at or before forget_up_to.
    ASSERT_TRUE(storage->record_sign_in_address("ada", "10.0.0.1", 200, 150).has_value());
    // Known after 150 only because the time moved from 100 to 200; the old entry would not have
    // been enough.
    EXPECT_TRUE(storage->has_signed_in_from("ada", "10.0.0.1", 150).value());
    // This one was recorded at 150, exactly the last argument of the call above, so it is gone
    // even when asked about from time 0.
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
    // Compared with == on purpose. The sum 0.1 + 0.2 is stored as 0.30000000000000004, so a value
    // that passed through shortened decimal text would come back as 0.3 and differ.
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
        // Inserted out of order, so that the sorted lists cannot be right by accident. The answer
        // comes before append_history, which needs an estimate to copy.
        ASSERT_TRUE(record_answer(*storage, ada, skill, [](auto) { return 0.5; }).has_value());
        ASSERT_TRUE(storage->append_history(ada, skill, 11).has_value());
    }
    ASSERT_TRUE(record_answer(*storage, bea, "Other", [](auto) { return 0.5; }).has_value());
    std::vector<std::string> listed;
    auto estimates = storage->list_estimates(ada);
    ASSERT_TRUE(estimates.has_value());
    for (const auto& estimate : estimates.value())
        listed.push_back(estimate.skill_name);
    // The first bytes decide: A is 0x41, Z is 0x5A, r is 0x72, and the UTF-8 form of "É" starts
    // with 0xC3.
    const std::vector<std::string> expected{"Angles", "Zahlen", "ratios", "Équations"};
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(storage->list_history_skills(ada).value(), expected);
    // Bea has an estimate but no history entry, so neither her own answer nor Ada's history may
    // show up in this list.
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
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // The lambda uses locals by reference, which holds because every thread is joined before
        // they go out of scope.
        threads.emplace_back([&] {
            for (int i = 0; i < kUpdates; ++i) {
                auto updated = record_answer(*storage, user, "Counting",
                                             [](std::optional<double> current) { return current.value_or(0) + 1; });
                if (!updated)
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Failures are counted in the threads and checked here, so that a refused update is not
    // mistaken for a lost one below.
    EXPECT_EQ(failures.load(), 0);
    auto estimates = storage->list_estimates(user).value();
    ASSERT_EQ(estimates.size(), 1u);
    // 4 threads of 40 updates make 160, and each lost update would take one off. Whole numbers of
    // this size are exact in a double, so == is right.
    EXPECT_EQ(estimates[0].mastery, kThreads * kUpdates);
}

// One batch carries every answer's skill name as written, however it is spelt: names that a
// list or quoting syntax could split, merge or read as a null.
TEST(Storage, ABatchKeepsEverySkillNameAsWritten)
{
    TestStorage storage;
    auto ada = storage->create_user({"A", "B", "ada", "hash"}).value();
    const std::vector<std::string> names{"a,b",       "{Fractions}", "say \"hi\"", "back\\slash", "NULL",
                                         "  spaced ", "Équations",   "x'y",        "semi;colon",  "}{"};
    // Steps of 0.25 are exact in binary, so the results can be compared with ==: 0.25 after the
    // first answer on a name, 0.5 after the second.
    auto next = [](std::optional<double> current) { return current.value_or(0) + 0.25; };
    std::vector<AttemptUpdate> updates;
    for (const auto& name : names)
        updates.push_back({{ada, name, true, 10}, next});
    // Each name again, so that the second answer finds the first one's estimate.
    for (const auto& name : names)
        updates.push_back({{ada, name, false, 11}, next});
    auto recorded = storage->record_attempts(updates);
    ASSERT_TRUE(recorded.has_value()) << recorded.error().message;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        ASSERT_TRUE(recorded.value()[i].has_value()) << updates[i].attempt.skill_name;
        // Results stand in the order of the updates: the first ten belong to the first round over
        // the names, the rest to the second.
        EXPECT_EQ(recorded.value()[i].value(), i < names.size() ? 0.25 : 0.5) << updates[i].attempt.skill_name;
    }
    std::vector<std::string> listed;
    auto estimates = storage->list_estimates(ada);
    ASSERT_TRUE(estimates.has_value());
    for (const auto& estimate : estimates.value()) {
        listed.push_back(estimate.skill_name);
        EXPECT_EQ(estimate.mastery, 0.5) << estimate.skill_name;
    }
    auto expected = names;
    // std::string compares its characters as unsigned bytes, the same byte order in which the
    // storage lists estimates.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    for (const auto& name : names) {
        std::vector<AnswerSequence> read;
        ASSERT_TRUE(
            storage->for_each_answer_sequence(name, [&](const AnswerSequence& s) { read.push_back(s); }).has_value());
        ASSERT_EQ(read.size(), 1u) << name;
        // Exactly one right and one wrong answer in that order: two names merged into one would
        // give a longer sequence, a split name a missing one.
        EXPECT_EQ(read[0].correct, (std::vector<bool>{true, false})) << name;
    }
}

// An answer of a student without an account fails alone: the rest of its batch, new estimates
// and old, is stored once, and the next batch goes through.
TEST(Storage, AnAnswerOfNoAccountFailsAloneInItsBatch)
{
    TestStorage storage;
    auto ada = storage->create_user({"A", "B", "ada", "hash"}).value();
    auto count_up = [](std::optional<double> current) { return current.value_or(0) + 1; };
    ASSERT_TRUE(record_answer(*storage, ada, "Ratios", count_up).has_value());
    const UserId ghost = ada + 1000;
    // The bad answer stands between an update of an existing estimate and the creation of a new
    // one, so both kinds must survive it.
    const AttemptUpdate batch[] = {{{ada, "Ratios", true, 20}, count_up},
                                   {{ghost, "Ratios", true, 20}, count_up},
                                   {{ada, "Angles", true, 20}, count_up}};
    auto recorded = storage->record_attempts(batch);
    ASSERT_TRUE(recorded.has_value()) << recorded.error().message;
    // The earlier answer left 1 and the batch adds one. If a failed batch were stored in part and
    // then run again, this would be higher.
    EXPECT_EQ(recorded.value()[0].value(), 2);
    ASSERT_FALSE(recorded.value()[1].has_value());
    // The failure is reported in the answer's own slot while the batch as a whole succeeds, so
    // callers have to look at each result.
    EXPECT_EQ(recorded.value()[1].error().kind, ErrorKind::NotFound);
    EXPECT_EQ(recorded.value()[2].value(), 1);
    EXPECT_EQ(record_answer(*storage, ada, "Ratios", count_up).value(), 3);
    std::vector<AnswerSequence> read;
    ASSERT_TRUE(
        storage->for_each_answer_sequence("Ratios", [&](const AnswerSequence& s) { read.push_back(s); }).has_value());
    ASSERT_EQ(read.size(), 1u);
    // One answer before the batch, one in it and one after make three, and the only sequence is
    // Ada's: nothing was logged for the missing account.
    EXPECT_EQ(read[0].correct.size(), 3u);
}

// A batch larger than the recorder ever makes: a few students answering several skills each in
// turn. Every answer is logged in batch order, and every estimate points at its own last answer,
// so that a fit replaying the answers may write them all.
TEST(Storage, ALargeBatchLogsItsAnswersInOrderAndEachEstimatesLastAnswer)
{
    TestStorage storage;
    std::vector<UserId> students;
    for (const char* name : {"ada", "bea", "cy"})
        students.push_back(storage->create_user({"A", "B", name, "hash"}).value());
    const std::vector<std::string> skills{"Angles", "Ratios", "Fractions"};
    auto count_up = [](std::optional<double> current) { return current.value_or(0) + 1; };
    std::vector<AttemptUpdate> updates;
    // 500 rounds of 3 students make 1500 updates. The skill changes with each round, so one
    // student's answers on a skill lie nine updates apart.
    for (int round = 0; round < 500; ++round)
        for (UserId student : students)
            updates.push_back({{student, skills[static_cast<std::size_t>(round) % skills.size()], round % 3 == 0, round,
                                1 + round % 4},
                               count_up});
    auto recorded = storage->record_attempts(updates);
    ASSERT_TRUE(recorded.has_value()) << recorded.error().message;
    ASSERT_EQ(recorded.value().size(), updates.size());
    // The last update is round 499, on skill 499 % 3 = 1. That skill comes up in rounds 1, 4 and
    // so on to 499, which is 167 times.
    EXPECT_EQ(recorded.value().back().value(), 167);

    for (const auto& skill : skills) {
        std::vector<AnswerSequence> read;
        ASSERT_TRUE(
            storage->for_each_answer_sequence(skill, [&](const AnswerSequence& s) { read.push_back(s); }).has_value());
        ASSERT_EQ(read.size(), students.size()) << skill;
        for (const auto& sequence : read) {
            std::vector<bool> correct;
            std::vector<std::uint8_t> levels;
            // Rebuilds the expected sequence from the formulas the batch was made with. For
            // "Angles" the rounds are 0, 3, 6, 9 and so on, which gives the levels 1, 4, 3, 2 and
            // repeats.
            for (int round = 0; round < 500; ++round)
                if (skills[static_cast<std::size_t>(round) % skills.size()] == skill) {
                    correct.push_back(round % 3 == 0);
                    levels.push_back(static_cast<std::uint8_t>(1 + round % 4));
                }
            EXPECT_EQ(sequence.correct, correct) << skill;
            EXPECT_EQ(sequence.levels, levels) << skill;
        }
        std::vector<ReplayedEstimate> replayed;
        // Hands back the last answer seen in each sequence; store_fit writes an estimate only if
        // that is still its last one.
        for (const auto& sequence : read)
            replayed.push_back({sequence.user, sequence.last_attempt, 0.5});
        auto written = storage->store_fit(skill, {0.3, 0.1, 0.2, 0.1, 600, 1500, 3}, replayed, 600);
        ASSERT_TRUE(written.has_value()) << written.error().message;
        EXPECT_EQ(written.value(), students.size()) << skill << ": an estimate points at another answer than its last";
    }
    // The ids the batch took are its own: later answers are logged under others.
    EXPECT_TRUE(record_answer(*storage, students[0], "Angles", count_up).has_value());
}

TEST(Storage, AFitReadsEachStudentsAnswersAndReplaysOnlyEstimatesNotAnsweredSince)
{
    TestStorage storage;
    auto ada = storage->create_user({"A", "B", "ada", "hash"}).value();
    auto bea = storage->create_user({"A", "B", "bea", "hash"}).value();
    // These functions ignore the old estimate and set a fixed one, so Ada ends at 0.4 on "Ratios"
    // after two answers.
    for (auto [user, skill, mastery] : {std::tuple{ada, "Ratios", 0.3}, std::tuple{ada, "Ratios", 0.4},
                                        std::tuple{bea, "Ratios", 0.6}, std::tuple{ada, "Angles", 0.5}})
        ASSERT_TRUE(record_answer(*storage, user, skill, [mastery](auto) { return mastery; }).has_value());

    auto skills = storage->list_attempted_skills();
    ASSERT_TRUE(skills.has_value());
    ASSERT_EQ(skills.value().size(), 2u);
    EXPECT_EQ(skills.value()[0].skill_name, "Angles");
    EXPECT_EQ(skills.value()[1].skill_name, "Ratios");
    // Answers and students are counted apart: Ada's two and Bea's one are 3 answers by 2 students.
    EXPECT_EQ(skills.value()[1].answers, 3);
    EXPECT_EQ(skills.value()[1].students, 2);

    std::vector<AnswerSequence> sequences;
    ASSERT_TRUE(storage->for_each_answer_sequence("Ratios", [&](const AnswerSequence& s) { sequences.push_back(s); })
                    .has_value());
    ASSERT_EQ(sequences.size(), 2u);
    EXPECT_EQ(sequences[0].user, ada);
    EXPECT_EQ(sequences[0].correct.size(), 2u);
    EXPECT_EQ(sequences[1].user, bea);
    EXPECT_EQ(sequences[1].correct.size(), 1u);

    // Bea answers while the fit runs: her estimate stays the one that answer made.
    ASSERT_TRUE(record_answer(*storage, bea, "Ratios", [](auto) { return 0.7; }).has_value());
    // Still carries the last answers as read before Bea's new one, which is what a fit that takes
    // a while would hold.
    const ReplayedEstimate replayed[]
        = {{ada, sequences[0].last_attempt, 0.11}, {bea, sequences[1].last_attempt, 0.22}};
    StoredSkillParameters fitted{0.25, 0.15, 0.2, 0.1, 500, 3, 2};
    auto written = storage->store_fit("Ratios", fitted, replayed, 500);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    // Only Ada's estimate is written. Bea's entry names an answer that is no longer her last, so
    // it is passed over without failing the fit.
    EXPECT_EQ(written.value(), 1u);
    auto mastery_of = [&](UserId user, const std::string& skill) {
        auto estimates = storage->list_estimates(user);
        EXPECT_TRUE(estimates.has_value());
        for (const auto& estimate : estimates.value())
            if (estimate.skill_name == skill)
                return estimate.mastery;
        // No estimate here is negative, so -1 shows a missing one plainly in a failed comparison.
        return -1.0;
    };
    EXPECT_EQ(mastery_of(ada, "Ratios"), 0.11);
    // The fit was for "Ratios", so the same student's estimate on another skill stays as it was.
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

TEST(Storage, AStudentHasAtMostSoManySkillsAndKeepsAnsweringOnThem)
{
    TestStorage storage;
    auto ada = storage->create_user({"A", "B", "ada", "hash"}).value();
    auto bea = storage->create_user({"A", "B", "bea", "hash"}).value();
    auto next = [](std::optional<double>) { return 0.5; };
    // One batch past the limit: the new skills earlier in it count.
    std::vector<AttemptUpdate> updates;
    // Runs up to and including the limit, which makes one update more than is allowed; only the
    // last may be refused.
    for (std::int64_t skill = 0; skill <= kMaxSkillsPerStudent; ++skill)
        updates.push_back({{ada, "Skill" + std::to_string(skill), true, 10}, next});
    auto recorded = storage->record_attempts(updates);
    ASSERT_TRUE(recorded.has_value()) << recorded.error().message;
    for (std::int64_t skill = 0; skill < kMaxSkillsPerStudent; ++skill)
        ASSERT_TRUE(recorded.value()[static_cast<std::size_t>(skill)].has_value()) << skill;
    const auto& refused = recorded.value().back();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ErrorKind::LimitReached);
    EXPECT_EQ(storage->list_estimates(ada).value().size(), static_cast<std::size_t>(kMaxSkillsPerStudent));
    // At the limit a skill the student already has still takes answers; only a new name is
    // refused, and another student may still use that name.
    EXPECT_TRUE(record_answer(*storage, ada, "Skill0", next).has_value());
    EXPECT_FALSE(record_answer(*storage, ada, "Another", next).has_value());
    EXPECT_TRUE(record_answer(*storage, bea, "Another", next).has_value());
}

TEST(Storage, LoginFailuresAreTalliedPerKeyAfterTheGivenTimeAndForgotten)
{
    TestStorage storage;
    for (UnixSeconds at : {100, 150, 200})
        ASSERT_TRUE(storage->record_login_failure({"a", "b"}, at, 0).has_value());
    // Leaves "a" with four failures, the latest at 250, and "b" with three, the latest at 200.
    ASSERT_TRUE(storage->record_login_failure({"a"}, 250, 0).has_value());
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        UnixSeconds after;
        std::vector<std::pair<std::int64_t, UnixSeconds>> tallies;  // count, latest
    };
    // Tallies come back in the order the keys were given, which the second case checks by asking
    // for "b" first. After 150, "b" has only 200 left, and "a" has 200 and 250. A key without
    // failures still gets its place, as 0 and 0.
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
    // Forgetting one key leaves failures recorded together with it under another key untouched.
    EXPECT_EQ(tallies_of({"a", "b"}, 0), (std::vector<std::pair<std::int64_t, UnixSeconds>>{{0, 0}, {3, 200}}));
    // Recording deletes what has left the window, up to and including the time given.
    ASSERT_TRUE(storage->record_login_failure({"c"}, 300, 150).has_value());
    // The call recorded a failure of "c" but also deleted those of "b" at 100 and 150: old entries
    // go whichever key is being recorded.
    EXPECT_EQ(tallies_of({"b", "c"}, 0), (std::vector<std::pair<std::int64_t, UnixSeconds>>{{1, 200}, {1, 300}}));
}

}
