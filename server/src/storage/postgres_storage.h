#pragma once

#include "storage/postgres_pool.h"
#include "storage/sql_storage.h"

#include <cstdint>
#include <memory>
#include <string>

namespace velmora::server {

// Storage in a PostgreSQL database that several service instances may share. Answers lock the
// estimates they read (SELECT ... FOR UPDATE), so that two instances updating one estimate at
// once take turns instead of both starting from the same old value.
class PostgresStorage final : public SqlStorage {
public:
    // Connects `connections` times to the database at url (a postgresql:// URL or a libpq
    // connection string) and brings its schema to the current version.
    static Result<std::unique_ptr<PostgresStorage>> open(const std::string& url, unsigned connections);

    // The id comes back through RETURNING; a taken name is SQLSTATE 23505.
    Result<UserId> create_user(const NewUser& user) override;
    // One statement that orders the exact name ahead of a match regardless of case.
    Result<std::optional<UserRecord>> find_user_by_username(const std::string& username) override;
    // One INSERT ... SELECT ... RETURNING: one round trip, and nothing to interleave with.
    Result<std::optional<HistoryEntry>> append_history(UserId user, const std::string& skill, UnixSeconds now) override;

    // The schema version this build writes. Numbered on its own: the SQLite schema's history is
    // older, and the two need not move in step.
    static constexpr int kSchemaVersion = 5;
    // How many ids one draw from the attempts' sequence stands for (its increment): a batch of
    // answers takes a block of consecutive ids with one draw.
    static constexpr std::int64_t kAttemptIdBlock = 1024;
    // Where the database announces stored tracing parameters (see PostgresListener).
    static constexpr const char* kSkillParametersChannel = "velmora_skill_parameters";

protected:
    // A connection borrowed from the pool, whatever the access.
    Result<std::unique_ptr<SqlSession>> session(Access access) override;
    // In the transaction, an advisory lock keeps instances starting together from racing.
    Result<void> begin_migration(SqlSession& session) override;
    // Locks the estimates first (FOR UPDATE, in student order) and starts over while first
    // answers race; any failure of the batch leaves each update to go alone.
    AppliedAnswers apply_answers(SqlSession& session, std::span<const AttemptUpdate> updates, bool alone) override;
    // A page of students per statement, since libpq holds a whole answer in memory.
    Result<void> read_answers(SqlSession& session, const std::string& skill, AnswerSequenceReader& sequences) override;

private:
    explicit PostgresStorage(std::unique_ptr<PostgresPool> pool);

    std::unique_ptr<PostgresPool> m_pool;
};

}
