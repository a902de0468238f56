#include "storage/postgres_storage.h"

#include "core/names.h"

#include <base/try.h>

#include <iterator>
#include <limits>
#include <map>

namespace velmora::server {

namespace {

Result<void> refill_keys(SqlSession& session) { return refill_username_keys(session, postgres_sql_texts()); }

// Each entry moves the schema from version (index) to version (index + 1). Entries are never
// edited once released; a change of schema appends one. Usernames carry their case-folded key
// from the start: this storage came after usernames became unique regardless of letter case.
constexpr Migration kMigrations[] = {
    {R"sql(
    CREATE TABLE users (
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        username TEXT NOT NULL UNIQUE,
        username_key TEXT UNIQUE,
        first_name TEXT NOT NULL,
        last_name TEXT NOT NULL,
        password_hash TEXT NOT NULL,
        created_at BIGINT NOT NULL
    );
    CREATE TABLE refresh_tokens (
        token_hash TEXT PRIMARY KEY,
        user_id BIGINT NOT NULL REFERENCES users(id),
        created_at BIGINT NOT NULL,
        expires_at BIGINT NOT NULL
    );
    CREATE INDEX refresh_tokens_by_expiry ON refresh_tokens(expires_at);
    CREATE TABLE skill_parameters (
        skill_name TEXT PRIMARY KEY,
        prior DOUBLE PRECISION NOT NULL,
        learn DOUBLE PRECISION NOT NULL,
        guess DOUBLE PRECISION NOT NULL,
        slip DOUBLE PRECISION NOT NULL,
        fitted_at BIGINT NOT NULL DEFAULT 0,
        answers BIGINT NOT NULL DEFAULT 0,
        students BIGINT NOT NULL DEFAULT 0
    );
    CREATE TABLE skill_estimates (
        user_id BIGINT NOT NULL REFERENCES users(id),
        skill_name TEXT NOT NULL,
        mastery DOUBLE PRECISION NOT NULL,
        updated_at BIGINT NOT NULL,
        last_attempt BIGINT,  -- the attempts row of the last answer it includes
        PRIMARY KEY (user_id, skill_name)
    );
    -- Every answer, for fitting each skill's tracing parameters and replaying the estimates.
    CREATE TABLE attempts (
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        user_id BIGINT NOT NULL REFERENCES users(id),
        skill_name TEXT NOT NULL,
        correct SMALLINT NOT NULL CHECK (correct IN (0, 1)),
        answered_at BIGINT NOT NULL
    );
    CREATE INDEX attempts_by_skill ON attempts(skill_name, user_id);
    CREATE TABLE skill_history (
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        user_id BIGINT NOT NULL REFERENCES users(id),
        skill_name TEXT NOT NULL,
        mastery DOUBLE PRECISION NOT NULL,
        recorded_at BIGINT NOT NULL
    );
    CREATE INDEX skill_history_by_skill ON skill_history(user_id, skill_name, id);
    CREATE TABLE login_failures (
        key TEXT NOT NULL,
        failed_at BIGINT NOT NULL
    );
    CREATE INDEX login_failures_by_key ON login_failures(key, failed_at);
    CREATE INDEX login_failures_by_time ON login_failures(failed_at);
    )sql"},
    // The database gets an identity of its own, which tokens carry; usernames are compared in
    // composed form and checked for look-alikes by their skeleton; successful sign-ins remember
    // their address, where guesses from elsewhere do not slow the student down.
    {R"sql(
    CREATE TABLE deployment (id TEXT NOT NULL);
    INSERT INTO deployment (id) VALUES (replace(gen_random_uuid()::text, '-', ''));
    ALTER TABLE users ADD COLUMN username_skeleton TEXT;
    CREATE INDEX users_by_username_skeleton ON users(username_skeleton);
    CREATE TABLE sign_in_addresses (
        username_key TEXT NOT NULL,
        address TEXT NOT NULL,
        signed_in_at BIGINT NOT NULL,
        PRIMARY KEY (username_key, address)
    );
    CREATE INDEX sign_in_addresses_by_time ON sign_in_addresses(signed_in_at);
    )sql",
     refill_keys},
    // Questions have levels: each answer keeps the level of its question (0, unknown, for every
    // answer before), and each level of a skill gets a guess and a slip of its own. The skill's
    // own guess and slip stay those of the unknown level, which is what they were fitted to.
    {R"sql(
    ALTER TABLE attempts ADD COLUMN level SMALLINT NOT NULL DEFAULT 0;
    CREATE TABLE skill_level_parameters (
        skill_name TEXT NOT NULL,
        level SMALLINT NOT NULL,
        guess DOUBLE PRECISION NOT NULL,
        slip DOUBLE PRECISION NOT NULL,
        PRIMARY KEY (skill_name, level)
    );
    )sql"},
    // Registration allowances move out of process memory, so that every instance on the
    // database grants one allowance per address; and stored tracing parameters are announced on
    // a channel (at commit), so that every instance takes them at once, whoever stored them.
    {R"sql(
    CREATE TABLE registration_allowances (
        address TEXT PRIMARY KEY,
        full_at BIGINT NOT NULL
    );
    CREATE INDEX registration_allowances_by_time ON registration_allowances(full_at);
    CREATE FUNCTION velmora_skill_parameters_changed() RETURNS trigger LANGUAGE plpgsql AS $$
    BEGIN
        PERFORM pg_notify('velmora_skill_parameters', NEW.skill_name);
        RETURN NULL;
    END
    $$;
    CREATE TRIGGER skill_parameters_changed AFTER INSERT OR UPDATE ON skill_parameters
        FOR EACH ROW EXECUTE FUNCTION velmora_skill_parameters_changed();
    )sql"},
};
static_assert(std::size(kMigrations) == PostgresStorage::kSchemaVersion);

// Taken for the length of a migration, so that instances starting together migrate one after
// the other instead of racing to create the same tables. Any constant will do as long as it
// stays the same; this one is "velmora" in ASCII, read as a number.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(33325563618751073)";

// Commits on commit(), rolls back when it goes out of scope without one.
class Transaction {
public:
    explicit Transaction(PostgresConnection& connection) : m_connection(connection) { }
    ~Transaction()
    {
        if (m_open)
            (void)m_connection.execute("ROLLBACK");
    }
    Result<void> begin()
    {
        auto begun = m_connection.execute("BEGIN");
        m_open = begun.has_value();
        return begun;
    }
    Result<void> commit()
    {
        m_open = false;
        return m_connection.execute("COMMIT");
    }

private:
    PostgresConnection& m_connection;
    bool m_open = false;
};

class PostgresRow final : public SqlRow {
public:
    PostgresRow(const PostgresRows& rows, int row) : m_rows(rows), m_row(row) { }
    std::int64_t integer(int column) const override { return m_rows.integer(m_row, column); }
    double real(int column) const override { return m_rows.real(m_row, column); }
    std::string text(int column) const override { return m_rows.text(m_row, column); }

private:
    const PostgresRows& m_rows;
    int m_row;
};

PostgresValue postgres_value(const SqlValue& value)
{
    switch (value.type()) {
    case SqlValue::Type::Integer:
        return value.integer();
    case SqlValue::Type::Real:
        return value.real();
    case SqlValue::Type::Text:
        break;
    }
    return std::string(value.text());
}

// A connection borrowed from the pool for one request. Each statement is one round trip (and one
// more the first time the connection prepares it), as are BEGIN and COMMIT.
class PostgresSession final : public SqlSession {
public:
    explicit PostgresSession(PostgresPool::Lease lease) : m_lease(std::move(lease)) { }

    PostgresConnection& connection() { return *m_lease; }

    Result<std::int64_t> run(const char* sql, std::initializer_list<SqlValue> values, std::string_view,
                             RowReader read) override
    {
        std::vector<PostgresValue> parameters;
        parameters.reserve(values.size());
        for (const auto& value : values)
            parameters.push_back(postgres_value(value));
        auto rows = TRY(m_lease->query(sql, parameters));
        if (read) {
            for (int row = 0; row < rows.size(); ++row)
                read(PostgresRow(rows, row));
        }
        return rows.affected();
    }

    Result<void> run_script(const char* sql) override { return m_lease->execute(sql); }

    Result<void> begin(std::string_view) override
    {
        m_transaction.emplace(*m_lease);
        return m_transaction->begin();
    }

    Result<void> commit(std::string_view) override
    {
        if (!m_transaction)
            return Error::failure("no transaction to commit");
        return m_transaction->commit();
    }

private:
    PostgresPool::Lease m_lease;
    std::optional<Transaction> m_transaction;  // rolled back, if still open, before the lease goes back
};

}

Result<std::unique_ptr<PostgresStorage>> PostgresStorage::open(const std::string& url, unsigned connections)
{
    // Opened before `new`: a TRY inside the new-expression would return with the memory already taken.
    auto pool = TRY(PostgresPool::open(url, connections));
    std::unique_ptr<PostgresStorage> storage(new PostgresStorage(std::move(pool)));
    TRY(storage->migrate(kMigrations));
    return storage;
}

PostgresStorage::PostgresStorage(std::unique_ptr<PostgresPool> pool)
    : SqlStorage(postgres_sql_texts()),
      m_pool(std::move(pool))
{
}

Result<std::unique_ptr<SqlSession>> PostgresStorage::session(Access)
{
    return std::unique_ptr<SqlSession>(new PostgresSession(m_pool->borrow()));
}

Result<void> PostgresStorage::begin_migration(SqlSession& session)
{
    TRY(session.begin("cannot start migration"));
    TRY(session.run(kMigrationLock, {}, "cannot lock the schema"));
    return session.run_script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
}

Result<UserId> PostgresStorage::create_user(const NewUser& user)
{
    auto opened = TRY(session(Access::AddData));
    std::optional<UserId> id;
    auto inserted = opened->run("INSERT INTO users (username, username_key, first_name, last_name, password_hash, "
                                "created_at, username_skeleton) "
                                "VALUES ($1, $2, $3, $4, $5, extract(epoch FROM now())::bigint, $6) RETURNING id",
                                {user.username, username_key(user.username), user.first_name, user.last_name,
                                 user.password_hash, username_skeleton(user.username)},
                                "cannot create user", [&](const SqlRow& row) { id = row.integer(0); });
    if (!inserted) {
        if (inserted.error().kind == ErrorKind::Conflict)
            return Error::conflict("username is taken");
        return inserted.error();
    }
    if (!id)
        return Error::failure("cannot create user: the database answered no id");
    return *id;
}

Result<std::optional<UserRecord>> PostgresStorage::find_user_by_username(const std::string& username)
{
    auto opened = TRY(session(Access::Read));
    std::optional<UserRecord> user;
    // The exact name ahead of one that matches only regardless of case, as in the SQLite storage.
    TRY(opened->run("SELECT id, first_name, last_name, username, password_hash FROM users "
                    "WHERE username = $1 OR username_key = $2 ORDER BY username = $1 DESC LIMIT 1",
                    {username, username_key(username)}, "cannot look up user",
                    [&](const SqlRow& row) { user = user_of(row); }));
    return user;
}

Result<std::optional<HistoryEntry>> PostgresStorage::append_history(UserId user, const std::string& skill,
                                                                    UnixSeconds now)
{
    auto opened = TRY(session(Access::AddData));
    std::optional<double> mastery;
    // One statement reads the estimate and appends it: nothing to interleave with.
    TRY(opened->run(
        "INSERT INTO skill_history (user_id, skill_name, mastery, recorded_at) "
        "SELECT user_id, skill_name, mastery, $3 FROM skill_estimates WHERE user_id = $1 AND skill_name = $2 "
        "RETURNING mastery",
        {user, skill, now}, "cannot append history", [&](const SqlRow& row) { mastery = row.real(0); }));
    if (!mastery)
        return std::optional<HistoryEntry>();
    return std::optional(HistoryEntry{skill, *mastery, now});
}

namespace {

using EstimateKey = std::pair<std::int64_t, std::string>;

// Applies the updates in order in one transaction. ErrorKind::Conflict: a first answer for an
// estimate raced another writer's first answer for the same one; the caller starts over, and
// then finds the row to lock.
Result<std::vector<double>> apply_together(PostgresConnection& connection, std::span<const AttemptUpdate> updates)
{
    // An early return leaves `transaction` to roll back.
    Transaction transaction(connection);
    TRY(transaction.begin());
    // Every estimate the updates touch is locked before any is written, in one order (student,
    // then skill) that every writer keeps, fits included: two writers then never wait for each
    // other in a circle.
    std::map<EstimateKey, std::optional<double>> estimates;
    for (const auto& update : updates)
        estimates.emplace(EstimateKey{update.attempt.user, update.attempt.skill_name}, std::nullopt);
    for (auto& [key, current] : estimates) {
        auto read = TRY(
            connection.query("SELECT mastery FROM skill_estimates WHERE user_id = $1 AND skill_name = $2 FOR UPDATE",
                             {key.first, key.second}));
        if (read.size() > 0)
            current = read.real(0, 0);
    }
    std::vector<double> results;
    for (const auto& update : updates) {
        const Attempt& attempt = update.attempt;
        auto& current = estimates[EstimateKey{attempt.user, attempt.skill_name}];
        double next = update.next(current);
        const std::int64_t user = attempt.user;
        auto logged = connection.query(
            "INSERT INTO attempts (user_id, skill_name, correct, answered_at, level) VALUES ($1, $2, $3, $4, $5) "
            "RETURNING id",
            {user, attempt.skill_name, std::int64_t{attempt.correct ? 1 : 0}, attempt.answered_at,
             std::int64_t{attempt.level}});
        // Users are never deleted, but a token signed with a kept key can outlive a replaced database.
        if (!logged)
            return logged.error().kind == ErrorKind::NotFound ? Error::not_found("no such student") : logged.error();
        auto last_attempt = logged.value().integer(0, 0);
        if (!current) {
            // Counted inside the transaction, so that new skills earlier in the batch count too;
            // two instances adding a student's last skills at once may overshoot by a few.
            auto counted
                = TRY(connection.query(postgres_sql_texts()[static_cast<std::size_t>(Sql::CountEstimates)], {user}));
            if (counted.integer(0, 0) >= kMaxSkillsPerStudent)
                return skill_limit_reached();
        }
        if (current) {
            TRY(connection.query("UPDATE skill_estimates SET mastery = $1, updated_at = $2, last_attempt = $3 "
                                 "WHERE user_id = $4 AND skill_name = $5",
                                 {next, attempt.answered_at, last_attempt, user, attempt.skill_name}));
        } else {
            auto written = TRY(connection.query("INSERT INTO skill_estimates (mastery, updated_at, last_attempt, "
                                                "user_id, skill_name) VALUES ($1, $2, $3, $4, $5) "
                                                "ON CONFLICT (user_id, skill_name) DO NOTHING",
                                                {next, attempt.answered_at, last_attempt, user, attempt.skill_name}));
            if (written.affected() == 0)
                return Error::conflict("another first answer for this estimate came in at the same time");
        }
        current = next;
        results.push_back(next);
    }
    TRY(transaction.commit());
    return results;
}

// apply_together, started over while first answers race.
Result<std::vector<double>> apply_with_retries(PostgresConnection& connection, std::span<const AttemptUpdate> updates)
{
    for (int round = 0;; ++round) {
        auto applied = apply_together(connection, updates);
        if (applied || applied.error().kind != ErrorKind::Conflict || round == 2)
            return applied;
    }
}

}

PostgresStorage::AppliedAnswers PostgresStorage::apply_answers(SqlSession& session,
                                                               std::span<const AttemptUpdate> updates, bool)
{
    auto applied = apply_with_retries(static_cast<PostgresSession&>(session).connection(), updates);
    if (!applied)
        return {applied.error(), true};
    return {std::move(applied).value()};
}

Result<void> PostgresStorage::read_answers(SqlSession& session, const std::string& skill,
                                           AnswerSequenceReader& sequences)
{
    // A few hundred students per statement: libpq holds a statement's whole answer in memory,
    // and a large skill's answers need not be. Each student's answers come whole in one
    // statement, and last_attempt pins what the fit saw.
    constexpr std::int64_t kStudentsPerRead = 500;
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        std::int64_t rows = 0;
        TRY(session.run(
            "SELECT user_id, id, correct, level FROM attempts WHERE skill_name = $1 AND user_id IN ("
            "SELECT DISTINCT user_id FROM attempts WHERE skill_name = $1 AND user_id > $2 ORDER BY user_id LIMIT $3) "
            "ORDER BY user_id, id",
            {skill, after, kStudentsPerRead}, "cannot read answers", [&](const SqlRow& row) {
                ++rows;
                sequences.add(row.integer(0), row.integer(1), row.integer(2) != 0, row.integer(3));
            }));
        if (rows == 0)

            return {};
        sequences.flush();
        after = sequences.last_user();
    }
}

}
