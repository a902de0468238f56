#include "storage/postgres_storage.h"

#include "core/names.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>

namespace velmora::server {

namespace {

// Gives every account the key and skeleton of today's rules (see username_key), oldest account
// first: where two names are now one, the older account takes the key.
Result<void> refill_username_keys(PostgresConnection& connection)
{
    auto rows = connection.query("SELECT id, username FROM users ORDER BY id");
    if (!rows)
        return rows.error();
    std::vector<std::pair<std::int64_t, std::string>> users;
    for (int row = 0; row < rows.value().size(); ++row)
        users.emplace_back(rows.value().integer(row, 0), rows.value().text(row, 1));
    // Cleared first, so that no key is briefly held by two accounts while they are rewritten.
    if (auto cleared = connection.query("UPDATE users SET username_key = NULL"); !cleared)
        return cleared.error();
    for (const auto& [id, username, key] : assign_username_keys(users)) {
        auto updated = key ? connection.query("UPDATE users SET username_key = $1, username_skeleton = $2 WHERE id = $3",
                                              {*key, username_skeleton(username), id})
                           : connection.query("UPDATE users SET username_skeleton = $1 WHERE id = $2",
                                              {username_skeleton(username), id});
        if (!updated)
            return updated.error();
    }
    return {};
}

struct Migration {
    const char* sql;
    Result<void> (*then)(PostgresConnection&) = nullptr;  // data changes SQL alone cannot express
};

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
     refill_username_keys},
};
static_assert(std::size(kMigrations) == PostgresStorage::kSchemaVersion);

// Taken for the length of a migration, so that instances starting together migrate one after
// the other instead of racing to create the same tables. Any constant will do as long as it
// stays the same; this one is "velmora" in ASCII, read as a number.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(33325563618751073)";

// Commits on commit(), rolls back when it goes out of scope without one.
class Transaction {
public:
    explicit Transaction(PostgresConnection& connection) : m_connection(connection) {}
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

std::optional<UserRecord> user_of(const PostgresRows& rows)
{
    if (rows.size() == 0)
        return std::nullopt;
    return UserRecord {rows.integer(0, 0), rows.text(0, 1), rows.text(0, 2), rows.text(0, 3), rows.text(0, 4)};
}

}

Result<std::unique_ptr<PostgresStorage>> PostgresStorage::open(const std::string& url, unsigned connections)
{
    auto pool = PostgresPool::open(url, connections);
    if (!pool)
        return pool.error();
    std::unique_ptr<PostgresStorage> storage(new PostgresStorage(std::move(pool.value())));
    if (auto migrated = storage->migrate(); !migrated)
        return migrated.error();
    return storage;
}

PostgresStorage::PostgresStorage(std::unique_ptr<PostgresPool> pool) : m_pool(std::move(pool)) {}

Result<void> PostgresStorage::migrate()
{
    auto connection = m_pool->borrow();
    Transaction transaction(*connection);
    if (auto begun = transaction.begin(); !begun)
        return begun;
    if (auto locked = connection->query(kMigrationLock); !locked)
        return locked.error();
    if (auto created = connection->execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"); !created)
        return created;
    auto read = connection->query("SELECT version FROM schema_version");
    if (!read)
        return read.error();
    bool has_row = read.value().size() > 0;
    int version = has_row ? static_cast<int>(read.value().integer(0, 0)) : 0;
    if (version > kSchemaVersion)
        return Error::failure("the database has schema version " + std::to_string(version)
                              + ", newer than this program's " + std::to_string(kSchemaVersion));
    for (int step = version; step < kSchemaVersion; ++step) {
        auto migrated = connection->execute(kMigrations[step].sql);
        if (migrated && kMigrations[step].then)
            migrated = kMigrations[step].then(*connection);
        if (!migrated)
            return Error::failure("cannot migrate the database to schema version " + std::to_string(step + 1) + ": "
                                  + migrated.error().message);
    }
    auto written = connection->query(has_row ? "UPDATE schema_version SET version = $1"
                                             : "INSERT INTO schema_version (version) VALUES ($1)",
                                     {static_cast<std::int64_t>(kSchemaVersion)});
    if (!written)
        return written.error();
    return transaction.commit();
}

Result<UserId> PostgresStorage::create_user(const NewUser& user)
{
    auto connection = m_pool->borrow();
    auto inserted = connection->query(
        "INSERT INTO users (username, username_key, first_name, last_name, password_hash, created_at, username_skeleton) "
        "VALUES ($1, $2, $3, $4, $5, extract(epoch FROM now())::bigint, $6) RETURNING id",
        {user.username, username_key(user.username), user.first_name, user.last_name, user.password_hash,
         username_skeleton(user.username)});
    if (!inserted) {
        if (inserted.error().kind == ErrorKind::Conflict)
            return Error::conflict("username is taken");
        return inserted.error();
    }
    return static_cast<UserId>(inserted.value().integer(0, 0));
}

Result<std::optional<UserRecord>> PostgresStorage::find_user_by_username(const std::string& username)
{
    auto connection = m_pool->borrow();
    // The exact name ahead of one that matches only regardless of case, as in the SQLite storage.
    auto rows = connection->query("SELECT id, first_name, last_name, username, password_hash FROM users "
                                  "WHERE username = $1 OR username_key = $2 ORDER BY username = $1 DESC LIMIT 1",
                                  {username, username_key(username)});
    if (!rows)
        return rows.error();
    return user_of(rows.value());
}

Result<std::optional<UserRecord>> PostgresStorage::find_user_by_id(UserId id)
{
    auto connection = m_pool->borrow();
    auto rows = connection->query("SELECT id, first_name, last_name, username, password_hash FROM users WHERE id = $1",
                                  {static_cast<std::int64_t>(id)});
    if (!rows)
        return rows.error();
    return user_of(rows.value());
}

Result<std::vector<std::string>> PostgresStorage::find_usernames_by_skeleton(const std::string& skeleton)
{
    auto connection = m_pool->borrow();
    auto rows = connection->query("SELECT username FROM users WHERE username_skeleton = $1 ORDER BY id", {skeleton});
    if (!rows)
        return rows.error();
    std::vector<std::string> names;
    for (int row = 0; row < rows.value().size(); ++row)
        names.push_back(rows.value().text(row, 0));
    return names;
}

Result<void> PostgresStorage::update_password_hash(UserId id, const std::string& password_hash)
{
    auto connection = m_pool->borrow();
    auto updated = connection->query("UPDATE users SET password_hash = $1 WHERE id = $2",
                                     {password_hash, static_cast<std::int64_t>(id)});
    if (!updated)
        return updated.error();
    return {};
}

Result<void> PostgresStorage::store_refresh_token(const std::string& token_hash, UserId owner, UnixSeconds created_at,
                                                  UnixSeconds expires_at)
{
    auto connection = m_pool->borrow();
    auto inserted = connection->query(
        "INSERT INTO refresh_tokens (token_hash, user_id, created_at, expires_at) VALUES ($1, $2, $3, $4)",
        {token_hash, static_cast<std::int64_t>(owner), created_at, expires_at});
    if (!inserted)
        return inserted.error();
    return {};
}

Result<std::optional<UserId>> PostgresStorage::find_refresh_token_owner(const std::string& token_hash, UnixSeconds now)
{
    auto connection = m_pool->borrow();
    auto rows = connection->query("SELECT user_id FROM refresh_tokens WHERE token_hash = $1 AND expires_at > $2",
                                  {token_hash, now});
    if (!rows)
        return rows.error();
    if (rows.value().size() == 0)
        return std::optional<UserId>();
    return std::optional<UserId>(rows.value().integer(0, 0));
}

Result<void> PostgresStorage::delete_expired_refresh_tokens(UnixSeconds now)
{
    auto connection = m_pool->borrow();
    auto deleted = connection->query("DELETE FROM refresh_tokens WHERE expires_at <= $1", {now});
    if (!deleted)
        return deleted.error();
    return {};
}

Result<std::size_t> PostgresStorage::revoke_refresh_token(const std::string& token_hash)
{
    auto connection = m_pool->borrow();
    auto deleted = connection->query("DELETE FROM refresh_tokens WHERE token_hash = $1", {token_hash});
    if (!deleted)
        return deleted.error();
    return static_cast<std::size_t>(deleted.value().affected());
}

Result<std::size_t> PostgresStorage::revoke_refresh_tokens_of(UserId owner)
{
    auto connection = m_pool->borrow();
    auto deleted = connection->query("DELETE FROM refresh_tokens WHERE user_id = $1", {static_cast<std::int64_t>(owner)});
    if (!deleted)
        return deleted.error();
    return static_cast<std::size_t>(deleted.value().affected());
}

Result<std::optional<StoredSkillParameters>> PostgresStorage::find_skill_parameters(const std::string& skill)
{
    auto connection = m_pool->borrow();
    auto rows = connection->query(
        "SELECT prior, learn, guess, slip, fitted_at, answers, students FROM skill_parameters WHERE skill_name = $1", {skill});
    if (!rows)
        return rows.error();
    if (rows.value().size() == 0)
        return std::optional<StoredSkillParameters>();
    const auto& row = rows.value();
    return std::optional(StoredSkillParameters {row.real(0, 0), row.real(0, 1), row.real(0, 2), row.real(0, 3),
                                                row.integer(0, 4), row.integer(0, 5), row.integer(0, 6)});
}

Result<void> PostgresStorage::store_skill_parameters(const std::string& skill, const StoredSkillParameters& parameters)
{
    auto connection = m_pool->borrow();
    auto stored = connection->query(
        "INSERT INTO skill_parameters (skill_name, prior, learn, guess, slip, fitted_at, answers, students) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (skill_name) DO UPDATE SET prior = excluded.prior, "
        "learn = excluded.learn, guess = excluded.guess, slip = excluded.slip, fitted_at = excluded.fitted_at, "
        "answers = excluded.answers, students = excluded.students",
        {skill, parameters.prior, parameters.learn, parameters.guess, parameters.slip, parameters.fitted_at,
         parameters.answers, parameters.students});
    if (!stored)
        return stored.error();
    return {};
}

Result<std::vector<SkillEstimate>> PostgresStorage::list_estimates(UserId user)
{
    auto connection = m_pool->borrow();
    // COLLATE "C" orders by bytes, as SQLite does, whatever the database's locale.
    auto rows = connection->query(
        "SELECT skill_name, mastery FROM skill_estimates WHERE user_id = $1 ORDER BY skill_name COLLATE \"C\"",
        {static_cast<std::int64_t>(user)});
    if (!rows)
        return rows.error();
    std::vector<SkillEstimate> estimates;
    for (int row = 0; row < rows.value().size(); ++row)
        estimates.push_back({rows.value().text(row, 0), rows.value().real(row, 1)});
    return estimates;
}

Result<std::optional<HistoryEntry>> PostgresStorage::append_history(UserId user, const std::string& skill, UnixSeconds now)
{
    auto connection = m_pool->borrow();
    // One statement reads the estimate and appends it: nothing to interleave with.
    auto rows = connection->query(
        "INSERT INTO skill_history (user_id, skill_name, mastery, recorded_at) "
        "SELECT user_id, skill_name, mastery, $3 FROM skill_estimates WHERE user_id = $1 AND skill_name = $2 "
        "RETURNING mastery",
        {static_cast<std::int64_t>(user), skill, now});
    if (!rows)
        return rows.error();
    if (rows.value().size() == 0)
        return std::optional<HistoryEntry>();
    return std::optional(HistoryEntry {skill, rows.value().real(0, 0), now});
}

Result<std::vector<std::string>> PostgresStorage::list_history_skills(UserId user)
{
    auto connection = m_pool->borrow();
    auto rows = connection->query(
        "SELECT DISTINCT skill_name COLLATE \"C\" FROM skill_history WHERE user_id = $1 ORDER BY 1",
        {static_cast<std::int64_t>(user)});
    if (!rows)
        return rows.error();
    std::vector<std::string> names;
    for (int row = 0; row < rows.value().size(); ++row)
        names.push_back(rows.value().text(row, 0));
    return names;
}

Result<std::vector<HistoryEntry>> PostgresStorage::list_history(UserId user, const std::string& skill)
{
    auto connection = m_pool->borrow();
    auto rows = connection->query(
        "SELECT mastery, recorded_at FROM skill_history WHERE user_id = $1 AND skill_name = $2 ORDER BY id",
        {static_cast<std::int64_t>(user), skill});
    if (!rows)
        return rows.error();
    std::vector<HistoryEntry> entries;
    for (int row = 0; row < rows.value().size(); ++row)
        entries.push_back({skill, rows.value().real(row, 0), rows.value().integer(row, 1)});
    return entries;
}

Result<void> PostgresStorage::record_login_failure(const std::vector<std::string>& keys, UnixSeconds at,
                                                   UnixSeconds forget_up_to)
{
    auto connection = m_pool->borrow();
    Transaction transaction(*connection);
    if (auto begun = transaction.begin(); !begun)
        return begun;
    if (auto forgotten = connection->query("DELETE FROM login_failures WHERE failed_at <= $1", {forget_up_to}); !forgotten)
        return forgotten.error();
    for (const auto& key : keys) {
        if (auto inserted = connection->query("INSERT INTO login_failures (key, failed_at) VALUES ($1, $2)", {key, at});
            !inserted)
            return inserted.error();
    }
    return transaction.commit();
}

Result<std::vector<FailureTally>> PostgresStorage::tally_login_failures(const std::vector<std::string>& keys,
                                                                        UnixSeconds after)
{
    auto connection = m_pool->borrow();
    std::vector<FailureTally> tallies;
    for (const auto& key : keys) {
        auto rows = connection->query(
            "SELECT count(*), coalesce(max(failed_at), 0) FROM login_failures WHERE key = $1 AND failed_at > $2", {key, after});
        if (!rows)
            return rows.error();
        tallies.push_back({rows.value().integer(0, 0), rows.value().integer(0, 1)});
    }
    return tallies;
}

Result<void> PostgresStorage::forget_login_failures(const std::string& key)
{
    auto connection = m_pool->borrow();
    if (auto deleted = connection->query("DELETE FROM login_failures WHERE key = $1", {key}); !deleted)
        return deleted.error();
    return {};
}

Result<void> PostgresStorage::record_sign_in_address(const std::string& username_key, const std::string& address,
                                                     UnixSeconds at, UnixSeconds forget_up_to)
{
    auto connection = m_pool->borrow();
    Transaction transaction(*connection);
    if (auto begun = transaction.begin(); !begun)
        return begun;
    if (auto forgotten = connection->query("DELETE FROM sign_in_addresses WHERE signed_in_at <= $1", {forget_up_to});
        !forgotten)
        return forgotten.error();
    if (auto upserted = connection->query(
            "INSERT INTO sign_in_addresses (username_key, address, signed_in_at) VALUES ($1, $2, $3) "
            "ON CONFLICT (username_key, address) DO UPDATE SET signed_in_at = excluded.signed_in_at",
            {username_key, address, at});
        !upserted)
        return upserted.error();
    return transaction.commit();
}

Result<bool> PostgresStorage::has_signed_in_from(const std::string& username_key, const std::string& address,
                                                 UnixSeconds after)
{
    auto connection = m_pool->borrow();
    auto rows = connection->query(
        "SELECT 1 FROM sign_in_addresses WHERE username_key = $1 AND address = $2 AND signed_in_at > $3",
        {username_key, address, after});
    if (!rows)
        return rows.error();
    return rows.value().size() > 0;
}

Result<std::string> PostgresStorage::deployment_id()
{
    auto connection = m_pool->borrow();
    auto rows = connection->query("SELECT id FROM deployment");
    if (!rows)
        return rows.error();
    if (rows.value().size() != 1)
        return Error::failure("the database holds no identity of its own");
    return rows.value().text(0, 0);
}

namespace {

using EstimateKey = std::pair<std::int64_t, std::string>;

// Applies the updates in order in one transaction. ErrorKind::Conflict: a first answer for an
// estimate raced another writer's first answer for the same one; the caller starts over, and
// then finds the row to lock.
Result<std::vector<double>> apply_together(PostgresConnection& connection, std::span<const AttemptUpdate> updates)
{
    Transaction transaction(connection);
    if (auto begun = transaction.begin(); !begun)
        return begun.error();
    // Every estimate the updates touch is locked before any is written, in one order (student,
    // then skill) that every writer keeps, fits included: two writers then never wait for each
    // other in a circle.
    std::map<EstimateKey, std::optional<double>> estimates;
    for (const auto& update : updates)
        estimates.emplace(EstimateKey {update.attempt.user, update.attempt.skill_name}, std::nullopt);
    for (auto& [key, current] : estimates) {
        auto read = connection.query("SELECT mastery FROM skill_estimates WHERE user_id = $1 AND skill_name = $2 FOR UPDATE",
                                     {key.first, key.second});
        if (!read)
            return read.error();
        if (read.value().size() > 0)
            current = read.value().real(0, 0);
    }
    std::vector<double> results;
    for (const auto& update : updates) {
        const Attempt& attempt = update.attempt;
        auto& current = estimates[EstimateKey {attempt.user, attempt.skill_name}];
        double next = update.next(current);
        const std::int64_t user = attempt.user;
        auto logged = connection.query(
            "INSERT INTO attempts (user_id, skill_name, correct, answered_at) VALUES ($1, $2, $3, $4) RETURNING id",
            {user, attempt.skill_name, std::int64_t {attempt.correct ? 1 : 0}, attempt.answered_at});
        // Users are never deleted, but a token signed with a kept key can outlive a replaced database.
        if (!logged)
            return logged.error().kind == ErrorKind::NotFound ? Error::not_found("no such student") : logged.error();
        auto last_attempt = logged.value().integer(0, 0);
        if (!current) {
            // Counted inside the transaction, so that new skills earlier in the batch count too;
            // two instances adding a student's last skills at once may overshoot by a few.
            auto counted = connection.query("SELECT count(*) FROM skill_estimates WHERE user_id = $1", {user});
            if (!counted)
                return counted.error();
            if (counted.value().integer(0, 0) >= kMaxSkillsPerStudent)
                return Error::limit_reached("a student may practise at most " + std::to_string(kMaxSkillsPerStudent)
                                            + " skills");
        }
        if (current) {
            auto written = connection.query("UPDATE skill_estimates SET mastery = $1, updated_at = $2, last_attempt = $3 "
                                            "WHERE user_id = $4 AND skill_name = $5",
                                            {next, attempt.answered_at, last_attempt, user, attempt.skill_name});
            if (!written)
                return written.error();
        } else {
            auto written = connection.query(
                "INSERT INTO skill_estimates (mastery, updated_at, last_attempt, user_id, skill_name) VALUES ($1, $2, $3, $4, $5) "
                "ON CONFLICT (user_id, skill_name) DO NOTHING",
                {next, attempt.answered_at, last_attempt, user, attempt.skill_name});
            if (!written)
                return written.error();
            if (written.value().affected() == 0)
                return Error::conflict("another first answer for this estimate came in at the same time");
        }
        current = next;
        results.push_back(next);
    }
    if (auto committed = transaction.commit(); !committed)
        return committed.error();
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

Result<std::vector<Result<double>>> PostgresStorage::record_attempts(std::span<const AttemptUpdate> updates)
{
    auto connection = m_pool->borrow();
    std::vector<Result<double>> results;
    results.reserve(updates.size());
    auto together = apply_with_retries(*connection, updates);
    if (together) {
        for (double value : together.value())
            results.emplace_back(value);
        return results;
    }
    // One update failed and took the shared transaction with it: each goes again on its own, so
    // that one bad update costs the others nothing but time.
    for (const auto& update : updates) {
        auto alone = apply_with_retries(*connection, std::span(&update, 1));
        if (alone)
            results.emplace_back(alone.value().front());
        else
            results.emplace_back(alone.error());
    }
    return results;
}

Result<std::vector<NamedSkillParameters>> PostgresStorage::list_skill_parameters()
{
    auto connection = m_pool->borrow();
    auto rows = connection->query("SELECT skill_name, prior, learn, guess, slip, fitted_at, answers, students "
                                  "FROM skill_parameters ORDER BY skill_name COLLATE \"C\"");
    if (!rows)
        return rows.error();
    const auto& r = rows.value();
    std::vector<NamedSkillParameters> all;
    for (int row = 0; row < r.size(); ++row)
        all.push_back({r.text(row, 0), {r.real(row, 1), r.real(row, 2), r.real(row, 3), r.real(row, 4), r.integer(row, 5),
                                        r.integer(row, 6), r.integer(row, 7)}});
    return all;
}

Result<std::vector<AttemptedSkill>> PostgresStorage::list_attempted_skills()
{
    auto connection = m_pool->borrow();
    auto rows = connection->query("SELECT skill_name, count(*), count(DISTINCT user_id) FROM attempts GROUP BY skill_name "
                                  "ORDER BY skill_name COLLATE \"C\"");
    if (!rows)
        return rows.error();
    std::vector<AttemptedSkill> skills;
    for (int row = 0; row < rows.value().size(); ++row)
        skills.push_back({rows.value().text(row, 0), rows.value().integer(row, 1), rows.value().integer(row, 2)});
    return skills;
}

Result<void> PostgresStorage::for_each_answer_sequence(const std::string& skill,
                                                       const std::function<void(const AnswerSequence&)>& each)
{
    auto connection = m_pool->borrow();
    // A few hundred students per statement: libpq holds a statement's whole answer in memory,
    // and a large skill's answers need not be. Each student's answers come whole in one
    // statement, and last_attempt pins what the fit saw.
    constexpr std::int64_t kStudentsPerRead = 500;
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        auto rows = connection->query(
            "SELECT user_id, id, correct FROM attempts WHERE skill_name = $1 AND user_id IN ("
            "SELECT DISTINCT user_id FROM attempts WHERE skill_name = $1 AND user_id > $2 ORDER BY user_id LIMIT $3) "
            "ORDER BY user_id, id",
            {skill, after, kStudentsPerRead});
        if (!rows)
            return rows.error();
        const auto& r = rows.value();
        if (r.size() == 0)
            return {};
        AnswerSequence sequence;
        for (int row = 0; row < r.size(); ++row) {
            UserId user = r.integer(row, 0);
            if (!sequence.correct.empty() && user != sequence.user) {
                each(sequence);
                sequence.correct.clear();
            }
            sequence.user = user;
            sequence.last_attempt = r.integer(row, 1);
            sequence.correct.push_back(r.integer(row, 2) != 0);
        }
        each(sequence);
        after = sequence.user;
    }
}

Result<std::size_t> PostgresStorage::store_fit(const std::string& skill, const StoredSkillParameters& parameters,
                                               std::span<const ReplayedEstimate> estimates, UnixSeconds now)
{
    auto connection = m_pool->borrow();
    // In slices, each its own transaction: answers coming in wait for one slice, not for all of a
    // large skill's students.
    constexpr std::size_t kEstimatesPerTransaction = 500;
    std::vector<ReplayedEstimate> sorted(estimates.begin(), estimates.end());
    // Written in student order, the order record_attempts locks in: a slice and a batch of
    // answers never wait for each other in a circle. An UPDATE that waited for an answer's lock
    // checks last_attempt again on the row that answer left.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.user < b.user; });
    std::size_t written = 0;
    std::size_t next = 0;
    do {
        Transaction transaction(*connection);
        if (auto begun = transaction.begin(); !begun)
            return begun.error();
        if (next == 0) {
            auto stored = connection->query(
                "INSERT INTO skill_parameters (skill_name, prior, learn, guess, slip, fitted_at, answers, students) "
                "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (skill_name) DO UPDATE SET prior = excluded.prior, "
                "learn = excluded.learn, guess = excluded.guess, slip = excluded.slip, fitted_at = excluded.fitted_at, "
                "answers = excluded.answers, students = excluded.students",
                {skill, parameters.prior, parameters.learn, parameters.guess, parameters.slip, parameters.fitted_at,
                 parameters.answers, parameters.students});
            if (!stored)
                return stored.error();
        }
        std::size_t end = std::min(sorted.size(), next + kEstimatesPerTransaction);
        for (; next < end; ++next) {
            const auto& estimate = sorted[next];
            auto updated = connection->query(
                "UPDATE skill_estimates SET mastery = $1, updated_at = $2 WHERE user_id = $3 AND skill_name = $4 "
                "AND last_attempt = $5",
                {estimate.mastery, now, static_cast<std::int64_t>(estimate.user), skill, estimate.last_attempt});
            if (!updated)
                return updated.error();
            written += static_cast<std::size_t>(updated.value().affected());
        }
        if (auto committed = transaction.commit(); !committed)
            return committed.error();
    } while (next < sorted.size());
    return written;
}

}
