#pragma once

#include "storage/sql_storage.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::server {

class SqliteSession;
class SqliteStatement;
class WalCheckpointer;

// Storage in one SQLite file. One connection behind a mutex: SQLite allows one writer at a time
// anyway, and our transactions are a few statements long, so a pool would buy little.
class SqliteStorage final : public SqlStorage {
public:
    // What an empty (0-byte) database file means: a database being made, when the data directory
    // is new, or one that lost its contents, which must not be made anew over them.
    enum class EmptyFile { IsNew, IsDamaged };

    // Opens (creating if needed) the database and brings its schema to the current version.
    // Refuses, saying how to restore it, a file that PRAGMA quick_check finds damaged. Once
    // open, a statement that finds damage (SQLITE_CORRUPT, SQLITE_NOTADB) or a full disk fails
    // with ErrorKind::Unavailable and is logged once (a full disk once per episode); after damage
    // nothing more is written.
    static Result<std::unique_ptr<SqliteStorage>> open(const std::filesystem::path& file,
                                                       EmptyFile empty = EmptyFile::IsNew);
    // How to restore the file: part of every message about its damage.
    static std::string damage_advice(const std::filesystem::path& file);
    ~SqliteStorage() override;

    SqliteStorage(const SqliteStorage&) = delete;
    SqliteStorage& operator=(const SqliteStorage&) = delete;

    // The id is the row's, as SQLite last inserted it; a taken name shows as a constraint.
    Result<UserId> create_user(const NewUser& user) override;
    // Two look-ups, the exact name first, each an index search.
    Result<std::optional<UserRecord>> find_user_by_username(const std::string& username) override;
    // Read, then written, inside one write transaction.
    Result<std::optional<HistoryEntry>> append_history(UserId user, const std::string& skill, UnixSeconds now) override;

    // The schema version this build writes; the database's own version after open().
    static constexpr int kSchemaVersion = 7;

protected:
    // The writer under its lock; a fit's reads through the reader connection when there is one.
    Result<std::unique_ptr<SqlSession>> session(Access access) override;
    // Outside any transaction, the version table is made; then the write lock is taken.
    Result<void> begin_migration(SqlSession& session) override;
    // Each answer reads its estimate under the write lock already held: no row locks, and a
    // failing BEGIN or COMMIT fails the whole batch (each alone would fail the same way).
    AppliedAnswers apply_answers(SqlSession& session, std::span<const AttemptUpdate> updates, bool alone) override;
    // One statement, stepped through as the fit consumes it.
    Result<void> read_answers(SqlSession& session, const std::string& skill, AnswerSequenceReader& sequences) override;

private:
    friend class SqliteSession;

    SqliteStorage(sqlite3* db, std::filesystem::path file);
    Result<void> execute(const char* sql);
    SqliteStatement cached(const char* sql);
    Result<double> apply_attempt(const AttemptUpdate& update);
    Result<void> check_integrity();
    // The error of the statement that just failed on db; logs damage and a full disk once.
    Error failed(sqlite3* db, std::string_view doing);
    // After a commit: ends a full-disk episode.
    void wrote();
    Result<void> writable() const;

    // A second connection, opened on first use, for the long reads of a fit: WAL lets it read
    // while the first one writes. None for an in-memory database, which the first one reads.
    Result<sqlite3*> reader();

    sqlite3* m_db;
    std::filesystem::path m_file;
    std::mutex m_mutex;
    sqlite3* m_reader = nullptr;
    std::mutex m_reader_mutex;
    std::unordered_map<const char*, sqlite3_stmt*> m_statements;  // under m_mutex
    std::unique_ptr<WalCheckpointer> m_checkpointer;
    std::atomic<bool> m_damaged{false};
    std::atomic<bool> m_disk_full{false};
};

}
