#include "storage/postgres_storage.h"

#include "core/names.h"

#include <base/try.h>

#include <algorithm>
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
    // Each draw from the attempts' sequence reserves a block of ids (kAttemptIdBlock), which a
    // batch of answers numbers in order: one draw a batch instead of one an answer. Ids already
    // given stay; the next block starts past them. The sequence gets a name of our own, which
    // the statements name directly rather than look it up for every batch.
    {R"sql(
    DO $$
    BEGIN
        EXECUTE format('ALTER SEQUENCE %s RENAME TO attempt_ids', pg_get_serial_sequence('attempts', 'id'));
    END
    $$;
    ALTER TABLE attempts ALTER COLUMN id SET INCREMENT BY 1024;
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

// A batch of answers costs two round trips however many answers it holds (three when it brings
// a student's first answer on a skill): BEGIN and the locks, then the writes and COMMIT, each
// sent together. The statements carry the whole batch in arrays, one per column.

// Locks the estimates the batch touches, in one order (student, then skill, by bytes) that every
// writer keeps, fits included: two writers then never wait for each other in a circle. Rows are
// locked as the sort hands them out.
constexpr const char* kLockEstimates = "SELECT e.user_id, e.skill_name, e.mastery FROM skill_estimates e "
                                       "JOIN unnest($1::bigint[], $2::text[]) AS k(user_id, skill_name) "
                                       "ON e.user_id = k.user_id AND e.skill_name = k.skill_name "
                                       "ORDER BY e.user_id, e.skill_name COLLATE \"C\" FOR UPDATE OF e";
constexpr const char* kCountEstimates
    = "SELECT user_id, count(*) FROM skill_estimates WHERE user_id = ANY($1::bigint[]) GROUP BY user_id";
// Logs up to a block of answers, in batch order, under the block of ids one draw reserves: the
// n-th answer gets the block's first id plus n - 1. Drawn after the locks, so that a student's
// answers have ids in the order their estimates were computed, whichever instance wrote them,
// which is the order a fit replays them in.
constexpr const char* kLogAttempts
    = "WITH block AS MATERIALIZED (SELECT nextval('attempt_ids') AS first) "
      "INSERT INTO attempts (id, user_id, skill_name, correct, answered_at, level) OVERRIDING SYSTEM VALUE "
      "SELECT block.first + a.position - 1, a.user_id, a.skill_name, a.correct, a.answered_at, a.level "
      "FROM block, unnest($1::bigint[], $2::text[], $3::smallint[], $4::bigint[], $5::smallint[]) WITH ORDINALITY "
      "AS a(user_id, skill_name, correct, answered_at, level, position)";
// The estimates whose last answer is in the block just logged, each pointing at that answer: its
// position in the block, counted from the block's first id, which is this session's currval.
constexpr const char* kUpdateEstimates
    = "UPDATE skill_estimates e SET mastery = n.mastery, updated_at = n.updated_at, "
      "last_attempt = currval('attempt_ids') + n.position - 1 "
      "FROM unnest($1::bigint[], $2::text[], $3::float8[], $4::bigint[], $5::bigint[]) "
      "AS n(user_id, skill_name, mastery, updated_at, position) "
      "WHERE e.user_id = n.user_id AND e.skill_name = n.skill_name";
// Without ON CONFLICT: a first answer that raced another writer's breaks the unique key, which
// fails the pipeline and the COMMIT sent behind it.
constexpr const char* kInsertEstimates
    = "INSERT INTO skill_estimates (user_id, skill_name, mastery, updated_at, last_attempt) "
      "SELECT n.user_id, n.skill_name, n.mastery, n.updated_at, "
      "currval('attempt_ids') + n.position - 1 "
      "FROM unnest($1::bigint[], $2::text[], $3::float8[], $4::bigint[], $5::bigint[]) "
      "AS n(user_id, skill_name, mastery, updated_at, position)";

// Rolls back whatever transaction the batch left open, committed or failed.
class RollbackUnlessEnded {
public:
    explicit RollbackUnlessEnded(PostgresConnection& connection) : m_connection(connection) { }
    ~RollbackUnlessEnded()
    {
        if (m_connection.in_transaction())
            (void)m_connection.execute("ROLLBACK");
    }
    RollbackUnlessEnded(const RollbackUnlessEnded&) = delete;
    RollbackUnlessEnded& operator=(const RollbackUnlessEnded&) = delete;

private:
    PostgresConnection& m_connection;
};

// One estimate a batch touches.
struct BatchEstimate {
    bool stored = false;            // its row exists, and the batch holds its lock
    std::optional<double> mastery;  // as the batch's answers so far have left it
    UnixSeconds updated_at = 0;
    std::size_t last_answer = 0;  // the batch position of its last answer
};

// Estimate columns, one array each, of the estimates whose last answer is in one block.
struct EstimateColumns {
    PostgresArray users, skills, masteries, updated_at, positions;
    bool empty = true;

    void add(const EstimateKey& key, const BatchEstimate& estimate, std::int64_t position)
    {
        users.add(key.first);
        skills.add(key.second);
        masteries.add(*estimate.mastery);
        updated_at.add(estimate.updated_at);
        positions.add(position);
        empty = false;
    }
    std::vector<PostgresValue> values() const
    {
        return {users.value(), skills.value(), masteries.value(), updated_at.value(), positions.value()};
    }
};

// The statements that write one block of a batch's answers from `first` on, and the estimates
// whose last answer is in that block; after the last block, COMMIT.
std::vector<PostgresStatement> write_block(std::span<const AttemptUpdate> updates, std::size_t first,
                                           const std::map<EstimateKey, BatchEstimate>& estimates)
{
    const std::size_t end
        = std::min(updates.size(), first + static_cast<std::size_t>(PostgresStorage::kAttemptIdBlock));
    PostgresArray users, skills, correct, answered_at, levels;
    for (std::size_t i = first; i < end; ++i) {
        const Attempt& attempt = updates[i].attempt;
        users.add(attempt.user);
        skills.add(attempt.skill_name);
        correct.add(std::int64_t{attempt.correct ? 1 : 0});
        answered_at.add(attempt.answered_at);
        levels.add(std::int64_t{attempt.level});
    }
    EstimateColumns changed, added;
    for (const auto& [key, estimate] : estimates) {
        if (estimate.last_answer >= first && estimate.last_answer < end)
            (estimate.stored ? changed : added)
                .add(key, estimate, static_cast<std::int64_t>(estimate.last_answer - first + 1));
    }
    std::vector<PostgresStatement> statements;
    statements.push_back(
        {kLogAttempts, {users.value(), skills.value(), correct.value(), answered_at.value(), levels.value()}});
    if (!changed.empty)
        statements.push_back({kUpdateEstimates, changed.values()});
    if (!added.empty)
        statements.push_back({kInsertEstimates, added.values()});
    if (end == updates.size())
        statements.push_back({"COMMIT", {}});
    return statements;
}

// Applies the updates in order in one transaction. ErrorKind::Conflict: a first answer for an
// estimate raced another writer's first answer for the same one; the caller starts over, and
// then finds the row to lock.
Result<std::vector<double>> apply_together(PostgresConnection& connection, std::span<const AttemptUpdate> updates)
{
    RollbackUnlessEnded rollback(connection);
    std::map<EstimateKey, BatchEstimate> estimates;
    for (const auto& update : updates)
        estimates.emplace(EstimateKey{update.attempt.user, update.attempt.skill_name}, BatchEstimate{});
    PostgresArray lock_users, lock_skills;
    for (const auto& [key, estimate] : estimates) {
        lock_users.add(key.first);
        lock_skills.add(key.second);
    }
    const PostgresStatement begin_and_lock[]
        = {{"BEGIN", {}}, {kLockEstimates, {lock_users.value(), lock_skills.value()}}};
    auto locked = TRY(connection.pipeline(begin_and_lock));
    const PostgresRows& rows = locked[1];
    for (int row = 0; row < rows.size(); ++row) {
        auto& estimate = estimates[EstimateKey{rows.integer(row, 0), rows.text(row, 1)}];
        estimate.stored = true;
        estimate.mastery = rows.real(row, 2);
    }

    // How many skills each student adding one has: the batch's new skills count on top. Two
    // instances adding a student's last skills at once may overshoot by a few.
    std::map<UserId, std::int64_t> skills_held;
    for (const auto& [key, estimate] : estimates)
        if (!estimate.stored)
            skills_held.emplace(key.first, 0);
    if (!skills_held.empty()) {
        PostgresArray users;
        for (const auto& [user, held] : skills_held)
            users.add(user);
        auto counted = TRY(connection.query(kCountEstimates, {users.value()}));
        for (int row = 0; row < counted.size(); ++row)
            skills_held[counted.integer(row, 0)] = counted.integer(row, 1);
    }

    std::vector<double> results;
    results.reserve(updates.size());
    for (std::size_t i = 0; i < updates.size(); ++i) {
        const Attempt& attempt = updates[i].attempt;
        auto& estimate = estimates[EstimateKey{attempt.user, attempt.skill_name}];
        if (!estimate.stored && !estimate.mastery && skills_held[attempt.user]++ >= kMaxSkillsPerStudent)
            return skill_limit_reached();
        estimate.mastery = updates[i].next(estimate.mastery);
        estimate.updated_at = attempt.answered_at;
        estimate.last_answer = i;
        results.push_back(*estimate.mastery);
    }
    // One block holds any batch the recorder makes; a larger one takes a round trip per block.
    Result<std::vector<PostgresRows>> written = std::vector<PostgresRows>();
    for (std::size_t first = 0; written && first < updates.size();
         first += static_cast<std::size_t>(PostgresStorage::kAttemptIdBlock))
        written = connection.pipeline(write_block(updates, first, estimates));
    // Users are never deleted, but a token signed with a kept key can outlive a replaced database.
    if (!written)
        return written.error().kind == ErrorKind::NotFound ? Error::not_found("no such student") : written.error();
    if (connection.in_transaction())
        return Error::failure("the database did not commit the answers");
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
