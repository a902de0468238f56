#pragma once

#include "storage/storage.h"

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

class SqliteStatement;
class WalCheckpointer;

// Storage in one SQLite file. One connection behind a mutex: SQLite allows one writer at a time
// anyway, and our transactions are a few statements long, so a pool would buy little.
class SqliteStorage final : public Storage {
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

    Result<UserId> create_user(const NewUser& user) override;
    Result<std::optional<UserRecord>> find_user_by_username(const std::string& username) override;
    Result<std::optional<UserRecord>> find_user_by_id(UserId id) override;
    Result<std::vector<std::string>> find_usernames_by_skeleton(const std::string& skeleton) override;
    Result<void> update_password_hash(UserId id, const std::string& password_hash) override;

    Result<void> store_refresh_token(const std::string& token_hash, UserId owner, UnixSeconds created_at,
                                     UnixSeconds expires_at) override;
    Result<std::optional<UserId>> find_refresh_token_owner(const std::string& token_hash, UnixSeconds now) override;
    Result<void> delete_expired_refresh_tokens(UnixSeconds now) override;
    Result<std::size_t> revoke_refresh_token(const std::string& token_hash) override;
    Result<std::size_t> revoke_refresh_tokens_of(UserId owner) override;

    Result<std::optional<StoredSkillParameters>> find_skill_parameters(const std::string& skill) override;
    Result<std::vector<NamedSkillParameters>> list_skill_parameters() override;
    Result<void> store_skill_parameters(const std::string& skill, const StoredSkillParameters& parameters) override;

    Result<std::vector<Result<double>>> record_attempts(std::span<const AttemptUpdate> updates) override;

    Result<std::vector<AttemptedSkill>> list_attempted_skills() override;
    Result<void> for_each_answer_sequence(const std::string& skill,
                                          const std::function<void(const AnswerSequence&)>& each) override;
    Result<std::size_t> store_fit(const std::string& skill, const StoredSkillParameters& parameters,
                                  std::span<const ReplayedEstimate> estimates, UnixSeconds now) override;
    Result<std::vector<SkillEstimate>> list_estimates(UserId user) override;

    Result<std::optional<HistoryEntry>> append_history(UserId user, const std::string& skill,
                                                       UnixSeconds now) override;
    Result<std::vector<std::string>> list_history_skills(UserId user) override;
    Result<std::vector<HistoryEntry>> list_history(UserId user, const std::string& skill) override;

    Result<void> record_login_failure(const std::vector<std::string>& keys, UnixSeconds at,
                                      UnixSeconds forget_up_to) override;
    Result<std::vector<FailureTally>> tally_login_failures(const std::vector<std::string>& keys,
                                                           UnixSeconds after) override;
    Result<void> forget_login_failures(const std::string& key) override;

    Result<void> record_sign_in_address(const std::string& username_key, const std::string& address, UnixSeconds at,
                                        UnixSeconds forget_up_to) override;
    Result<bool> has_signed_in_from(const std::string& username_key, const std::string& address,
                                    UnixSeconds after) override;
    Result<std::string> deployment_id() override;

    // The schema version this build writes; the database's own version after open().
    static constexpr int kSchemaVersion = 5;

private:
    SqliteStorage(sqlite3* db, std::filesystem::path file);
    Result<void> migrate();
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

    // The connection a fit reads through, held for as long as this lives: the reader under its
    // own lock, or the writer under the writer's lock when there is no reader.
    struct ReadConnection {
        std::unique_lock<std::mutex> reader_lock;
        std::unique_lock<std::mutex> writer_lock;
        sqlite3* db = nullptr;
    };
    Result<ReadConnection> lock_read_connection();

    sqlite3* m_db;
    std::filesystem::path m_file;
    std::mutex m_mutex;
    sqlite3* m_reader = nullptr;
    std::mutex m_reader_mutex;
    std::unordered_map<const char*, sqlite3_stmt*> m_statements;  // under m_mutex
    std::unique_ptr<WalCheckpointer> m_checkpointer;
    std::atomic<bool> m_damaged {false};
    std::atomic<bool> m_disk_full {false};
};

}
