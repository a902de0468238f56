#include "storage/sqlite_storage.h"

#include "core/names.h"
#include "storage/wal_checkpointer.h"

#include <base/try.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace velmora::server {

// Not in the anonymous namespace: SqliteStorage names it.
// A prepared statement. An owned one is finalised at the end of its scope; a borrowed one, from
// the connection's cache, is only reset and unbound so that the next use skips compiling it.
// Every value reaches SQL through bind(), never by pasting text into a query.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const char* sql) : m_owned(true)
    {
        m_status = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
    }
    static SqliteStatement borrowed(sqlite3_stmt* statement) { return SqliteStatement(statement); }
    ~SqliteStatement()
    {
        if (m_owned) {
            sqlite3_finalize(m_statement);
        } else if (m_statement) {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
        }
    }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool prepared() const { return m_status == SQLITE_OK && m_statement; }

    SqliteStatement& bind(int index, const std::string& text)
    {
        sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    SqliteStatement& bind(int index, std::int64_t value)
    {
        sqlite3_bind_int64(m_statement, index, value);
        return *this;
    }
    SqliteStatement& bind(int index, double value)
    {
        sqlite3_bind_double(m_statement, index, value);
        return *this;
    }
    SqliteStatement& bind_value(int index, const SqlValue& value)
    {
        switch (value.type()) {
        case SqlValue::Type::Integer:
            return bind(index, value.integer());
        case SqlValue::Type::Real:
            return bind(index, value.real());
        case SqlValue::Type::Text:
            // An empty view may point nowhere, and SQLite would bind NULL for it.
            sqlite3_bind_text(m_statement, index, value.text().empty() ? "" : value.text().data(),
                              static_cast<int>(value.text().size()), SQLITE_TRANSIENT);
            return *this;
        }
        return *this;
    }

    // SQLITE_ROW, SQLITE_DONE or an error code; SQLITE_MISUSE when the statement failed to compile.
    int step() { return m_statement ? sqlite3_step(m_statement) : SQLITE_MISUSE; }

    std::int64_t integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    double real(int column) const { return sqlite3_column_double(m_statement, column); }
    std::string text(int column) const
    {
        auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                    : std::string();
    }

private:
    explicit SqliteStatement(sqlite3_stmt* statement) : m_statement(statement), m_status(SQLITE_OK), m_owned(false) { }

    sqlite3_stmt* m_statement = nullptr;
    int m_status;
    bool m_owned;
};

using Statement = SqliteStatement;

namespace {

Error sqlite_error(sqlite3* db, std::string_view doing)
{
    return Error::failure(std::string(doing) + ": " + sqlite3_errmsg(db));
}

// Rolls back unless committed, so that an early return never leaves a transaction open.
class WriteTransaction {
public:
    explicit WriteTransaction(sqlite3* db) : m_db(db)
    {
        // IMMEDIATE takes the write lock up front: a read-then-write transaction that started as
        // a reader could otherwise fail half-way with SQLITE_BUSY.
        m_open = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~WriteTransaction() { rollback(); }
    bool open() const { return m_open; }
    bool commit()
    {
        bool ok = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        m_open = !ok;
        return ok;
    }
    void rollback()
    {
        if (m_open)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_open = false;
    }

private:
    sqlite3* m_db;
    bool m_open;
};

const SqlTexts& sqlite_sql()
{
    static const SqlTexts texts = sql_texts(
        "SELECT skill_name, prior, learn, guess, slip, fitted_at, answers, students FROM skill_parameters ORDER BY "
        "skill_name",
        "SELECT skill_name, count(*), count(DISTINCT user_id) FROM attempts GROUP BY skill_name ORDER BY skill_name",
        "SELECT skill_name, mastery FROM skill_estimates WHERE user_id = ? ORDER BY skill_name",
        "SELECT DISTINCT skill_name FROM skill_history WHERE user_id = ? ORDER BY skill_name");
    return texts;
}

class SqliteRow final : public SqlRow {
public:
    explicit SqliteRow(const Statement& statement) : m_statement(statement) { }
    std::int64_t integer(int column) const override { return m_statement.integer(column); }
    double real(int column) const override { return m_statement.real(column); }
    std::string text(int column) const override { return m_statement.text(column); }

private:
    const Statement& m_statement;
};

}

// Not in the anonymous namespace either: SqliteStorage lets it use the connection's internals.
// A connection held for one request: the writer under its lock, its statements compiled once;
// or, for a fit's reads, the reader under its own, each statement compiled as it comes.
class SqliteSession final : public SqlSession {
public:
    SqliteSession(SqliteStorage& storage, sqlite3* db, bool cached, std::unique_lock<std::mutex> writer_lock,
                  std::unique_lock<std::mutex> reader_lock = {})
        : m_reader_lock(std::move(reader_lock)),
          m_writer_lock(std::move(writer_lock)),
          m_storage(storage),
          m_db(db),
          m_cached(cached)
    {
    }

    sqlite3* db() const { return m_db; }

    Result<std::int64_t> run(const char* sql, std::initializer_list<SqlValue> values, std::string_view doing,
                             RowReader read) override
    {
        Statement statement = m_cached ? m_storage.cached(sql) : Statement(m_db, sql);
        if (!statement.prepared())
            return m_storage.failed(m_db, doing);
        int index = 0;
        for (const auto& value : values)
            statement.bind_value(++index, value);
        int status;
        while ((status = statement.step()) == SQLITE_ROW) {
            if (read)
                read(SqliteRow(statement));
        }
        if (status != SQLITE_DONE)
            return m_storage.failed(m_db, doing);
        return static_cast<std::int64_t>(sqlite3_changes(m_db));
    }

    Result<void> run_script(const char* sql) override { return m_storage.execute(sql); }

    Result<void> begin(std::string_view doing) override
    {
        m_transaction.emplace(m_db);
        if (m_transaction->open())
            return {};
        auto error = m_storage.failed(m_db, doing);
        m_transaction.reset();
        return error;
    }

    Result<void> commit(std::string_view doing) override
    {
        // Left open when the commit fails, so that it is rolled back.
        if (!m_transaction || !m_transaction->commit())
            return m_storage.failed(m_db, doing);
        m_transaction.reset();
        return {};
    }

private:
    std::unique_lock<std::mutex> m_reader_lock;
    std::unique_lock<std::mutex> m_writer_lock;
    SqliteStorage& m_storage;
    sqlite3* m_db;
    bool m_cached;
    std::optional<WriteTransaction> m_transaction;  // ends before the locks are let go
};

namespace {

// Gives every account its case-folded username key, oldest account first. Where names that
// differed only in letter case were both registered before keys existed, the oldest account
// takes the key and the others keep none: each of them still signs in with its name exactly as
// registered, and no new account can take any spelling of it.
Result<void> fill_username_keys(SqlSession& session)
{
    auto users = TRY(read_usernames(session, sqlite_sql()));
    sqlite3* db = static_cast<SqliteSession&>(session).db();
    for (const auto& [id, username] : users) {
        Statement update(db, "UPDATE users SET username_key = ? WHERE id = ?");
        update.bind(1, username_key(username)).bind(2, id);
        int status = update.step();
        if (status == SQLITE_CONSTRAINT) {
            std::fprintf(stderr,
                         "velmora-server: account %lld shares its username, apart from letter case, with an older "
                         "account; it keeps signing in with its exact name only\n",
                         static_cast<long long>(id));
            continue;
        }
        if (status != SQLITE_DONE)
            return sqlite_error(db, "cannot store username key");
    }
    return {};
}

Result<void> refill_keys(SqlSession& session) { return refill_username_keys(session, sqlite_sql()); }

// Each entry moves the schema from version (index) to version (index + 1). Entries are never
// edited once released; a change of schema appends one.
constexpr Migration kMigrations[] = {
    {R"sql(
    CREATE TABLE users (
        id INTEGER PRIMARY KEY,
        username TEXT NOT NULL UNIQUE,
        first_name TEXT NOT NULL,
        last_name TEXT NOT NULL,
        password_hash TEXT NOT NULL,
        created_at INTEGER NOT NULL
    );
    CREATE TABLE refresh_tokens (
        token_hash TEXT PRIMARY KEY,
        user_id INTEGER NOT NULL REFERENCES users(id),
        created_at INTEGER NOT NULL,
        expires_at INTEGER NOT NULL
    );
    CREATE INDEX refresh_tokens_by_expiry ON refresh_tokens(expires_at);
    CREATE TABLE skill_parameters (
        skill_name TEXT PRIMARY KEY,
        prior REAL NOT NULL,
        learn REAL NOT NULL,
        guess REAL NOT NULL,
        slip REAL NOT NULL
    );
    CREATE TABLE skill_estimates (
        user_id INTEGER NOT NULL REFERENCES users(id),
        skill_name TEXT NOT NULL,
        mastery REAL NOT NULL,
        updated_at INTEGER NOT NULL,
        PRIMARY KEY (user_id, skill_name)
    );
    CREATE TABLE skill_history (
        id INTEGER PRIMARY KEY,
        user_id INTEGER NOT NULL REFERENCES users(id),
        skill_name TEXT NOT NULL,
        mastery REAL NOT NULL,
        recorded_at INTEGER NOT NULL
    );
    CREATE INDEX skill_history_by_skill ON skill_history(user_id, skill_name, id);
    )sql"},
    // Usernames become unique regardless of letter case.
    {R"sql(
    ALTER TABLE users ADD COLUMN username_key TEXT;
    CREATE UNIQUE INDEX users_by_username_key ON users(username_key);
    )sql",
     fill_username_keys},
    // Every answer is kept, so that each skill's tracing parameters can be fitted to them and the
    // estimates replayed; fitted parameters say when and from how much data they came. The index
    // is by skill alone: new answers then land at the end of their skill's range, one page per
    // commit, where one by (skill, student) would dirty a page per student. An estimate names
    // the last answer it includes, so that a refit can tell whether it is still current.
    {R"sql(
    CREATE TABLE attempts (
        id INTEGER PRIMARY KEY,
        user_id INTEGER NOT NULL REFERENCES users(id),
        skill_name TEXT NOT NULL,
        correct INTEGER NOT NULL CHECK (correct IN (0, 1)),
        answered_at INTEGER NOT NULL
    );
    CREATE INDEX attempts_by_skill ON attempts(skill_name);
    ALTER TABLE skill_estimates ADD COLUMN last_attempt INTEGER;
    ALTER TABLE skill_parameters ADD COLUMN fitted_at INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE skill_parameters ADD COLUMN answers INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE skill_parameters ADD COLUMN students INTEGER NOT NULL DEFAULT 0;
    )sql"},
    // Failed sign-ins move out of process memory, so that the throttle survives a restart.
    {R"sql(
    CREATE TABLE login_failures (
        key TEXT NOT NULL,
        failed_at INTEGER NOT NULL
    );
    CREATE INDEX login_failures_by_key ON login_failures(key, failed_at);
    CREATE INDEX login_failures_by_time ON login_failures(failed_at);
    )sql"},
    // The database gets an identity of its own, which tokens carry; usernames are compared in
    // composed form and checked for look-alikes by their skeleton; successful sign-ins remember
    // their address, where guesses from elsewhere do not slow the student down.
    {R"sql(
    CREATE TABLE deployment (id TEXT NOT NULL);
    INSERT INTO deployment (id) VALUES (lower(hex(randomblob(16))));
    ALTER TABLE users ADD COLUMN username_skeleton TEXT;
    CREATE INDEX users_by_username_skeleton ON users(username_skeleton);
    CREATE TABLE sign_in_addresses (
        username_key TEXT NOT NULL,
        address TEXT NOT NULL,
        signed_in_at INTEGER NOT NULL,
        PRIMARY KEY (username_key, address)
    );
    CREATE INDEX sign_in_addresses_by_time ON sign_in_addresses(signed_in_at);
    )sql",
     refill_keys},
    // Questions have levels: each answer keeps the level of its question (0, unknown, for every
    // answer before), and each level of a skill gets a guess and a slip of its own. The skill's
    // own guess and slip stay those of the unknown level, which is what they were fitted to.
    {R"sql(
    ALTER TABLE attempts ADD COLUMN level INTEGER NOT NULL DEFAULT 0;
    CREATE TABLE skill_level_parameters (
        skill_name TEXT NOT NULL,
        level INTEGER NOT NULL,
        guess REAL NOT NULL,
        slip REAL NOT NULL,
        PRIMARY KEY (skill_name, level)
    );
    )sql"},
    // Registration allowances move out of process memory, so that instances sharing a database
    // (and a restart) grant one allowance per address.
    {R"sql(
    CREATE TABLE registration_allowances (
        address TEXT PRIMARY KEY,
        full_at INTEGER NOT NULL
    );
    CREATE INDEX registration_allowances_by_time ON registration_allowances(full_at);
    )sql"},
};
static_assert(std::size(kMigrations) == SqliteStorage::kSchemaVersion);

}

std::string SqliteStorage::damage_advice(const std::filesystem::path& file)
{
    return "Stop the service and put back the latest backup of " + file.string()
        + " (moving the damaged file aside "
          "together with its "
        + file.filename().string()
        + "-wal and -shm files), or move them aside to start over "
          "with no accounts at all";
}

Result<std::unique_ptr<SqliteStorage>> SqliteStorage::open(const std::filesystem::path& file, EmptyFile empty)
{
    std::error_code size_error;
    if (empty == EmptyFile::IsDamaged && !file.empty() && file != ":memory:"
        && std::filesystem::is_regular_file(file, size_error) && std::filesystem::file_size(file, size_error) == 0
        && !size_error) {
        // SQLite would take an empty file for a new database and start over, every account gone.
        return Error::failure("the database " + file.string() + " is empty, though the data directory was in use. "
                              + damage_advice(file) + ".");
    }
    sqlite3* db = nullptr;
    int status = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
    if (status != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(status);
        sqlite3_close(db);
        return Error::failure("cannot open database " + file.string() + ": " + message);
    }
    std::unique_ptr<SqliteStorage> storage(new SqliteStorage(db, file));
    sqlite3_busy_timeout(db, 5000);
    // A damaged file opens without complaint and takes writes until a statement happens upon
    // the damage; answers acknowledged meanwhile could be lost with it. Checked whole before
    // anything is written, at the cost of reading the file once per start.
    TRY(storage->check_integrity());
    // WAL lets a backup or an inspecting sqlite3 shell read while we write; NORMAL sync is
    // durable across a process crash, which is what a single-machine service needs.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"})
        TRY(storage->execute(pragma));
    TRY(storage->migrate(kMigrations));
    if (!file.empty() && file != ":memory:")
        storage->m_checkpointer = TRY(WalCheckpointer::start(db, file));
    return storage;
}

SqliteStorage::SqliteStorage(sqlite3* db, std::filesystem::path file)
    : SqlStorage(sqlite_sql()),
      m_db(db),
      m_file(std::move(file))
{
}

Result<void> SqliteStorage::check_integrity()
{
    Statement check(m_db, "PRAGMA quick_check");
    std::string findings;
    int status;
    while ((status = check.step()) == SQLITE_ROW) {
        auto line = check.text(0);
        if (line != "ok")
            findings += (findings.empty() ? "" : "; ") + line;
    }
    if (status != SQLITE_DONE)
        findings = sqlite3_errmsg(m_db);
    if (findings.empty())
        return {};
    if (findings.size() > 300)
        findings = findings.substr(0, 300) + "...";
    return Error::failure("the database " + m_file.string() + " is damaged (" + findings + "). " + damage_advice(m_file)
                          + ".");
}

Error SqliteStorage::failed(sqlite3* db, std::string_view doing)
{
    int code = sqlite3_extended_errcode(db);
    int primary = code & 0xff;
    std::string detail = std::string(doing) + ": " + sqlite3_errmsg(db);
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
        if (!m_damaged.exchange(true))
            std::fprintf(stderr,
                         "velmora-server: the database %s is damaged (%s). Nothing more is written to it. %s, then "
                         "start the service again.\n",
                         m_file.c_str(), detail.c_str(), damage_advice(m_file).c_str());
        return Error::unavailable("the database is damaged; the operator must restore it");
    }
    if (primary == SQLITE_FULL || (primary == SQLITE_IOERR && sqlite3_system_errno(db) == ENOSPC)) {
        if (!m_disk_full.exchange(true))
            std::fprintf(stderr,
                         "velmora-server: the disk holding %s is full (%s): writes are refused with 503 until "
                         "space is freed; nothing acknowledged is lost\n",
                         m_file.c_str(), detail.c_str());
        return Error::unavailable("the disk of the service is full: try again later");
    }
    return Error::failure(detail);
}

void SqliteStorage::wrote()
{
    if (m_disk_full.load(std::memory_order_relaxed) && m_disk_full.exchange(false))
        std::fprintf(stderr, "velmora-server: writes to %s succeed again\n", m_file.c_str());
}

Result<void> SqliteStorage::writable() const
{
    // Once damage has been seen, nothing more is written (or acknowledged) until an operator
    // has looked at the file.
    if (m_damaged.load())
        return Error::unavailable("the database is damaged; the operator must restore it");
    return {};
}

SqliteStorage::~SqliteStorage()
{
    m_checkpointer.reset();
    for (auto& [sql, statement] : m_statements)
        sqlite3_finalize(statement);
    sqlite3_close(m_reader);
    sqlite3_close(m_db);
}

// Compiling is a third of SQLite's work for a statement this small, so each query is compiled
// once per connection. Keyed by the text's address: every caller passes a literal.
Statement SqliteStorage::cached(const char* sql)
{
    auto& statement = m_statements[sql];
    if (!statement && sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    return Statement::borrowed(statement);
}

Result<void> SqliteStorage::execute(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        return Error::failure(std::string("database statement failed: ") + text);
    }
    return {};
}

Result<std::unique_ptr<SqlSession>> SqliteStorage::session(Access access)
{
    if (access == Access::FitRead) {
        std::unique_lock reader_lock(m_reader_mutex);
        sqlite3* db = TRY(reader());
        std::unique_lock writer_lock(m_mutex, std::defer_lock);
        if (!db)
            writer_lock.lock();
        sqlite3* connection = db ? db : m_db;
        return std::unique_ptr<SqlSession>(
            new SqliteSession(*this, connection, false, std::move(writer_lock), std::move(reader_lock)));
    }
    std::unique_lock lock(m_mutex);
    if (access == Access::AddData)
        TRY(writable());
    return std::unique_ptr<SqlSession>(new SqliteSession(*this, m_db, true, std::move(lock)));
}

Result<void> SqliteStorage::begin_migration(SqlSession& session)
{
    TRY(session.run_script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"));
    return session.begin("cannot start migration");
}

Result<UserId> SqliteStorage::create_user(const NewUser& user)
{
    std::lock_guard lock(m_mutex);
    TRY(writable());
    Statement insert
        = cached("INSERT INTO users (username, username_key, first_name, last_name, password_hash, created_at, "
                 "username_skeleton) VALUES (?, ?, ?, ?, ?, strftime('%s','now'), ?)");
    insert.bind(1, user.username)
        .bind(2, username_key(user.username))
        .bind(3, user.first_name)
        .bind(4, user.last_name)
        .bind(5, user.password_hash)
        .bind(6, username_skeleton(user.username));
    int status = insert.step();
    if (status == SQLITE_CONSTRAINT)
        return Error::conflict("username is taken");
    if (status != SQLITE_DONE)
        return failed(m_db, "cannot create user");
    return static_cast<UserId>(sqlite3_last_insert_rowid(m_db));
}

Result<std::optional<UserRecord>> SqliteStorage::find_user_by_username(const std::string& username)
{
    auto opened = TRY(session(Access::Read));
    SqlSession& s = *opened;
    std::optional<UserRecord> user;
    auto read_user = [&](const SqlRow& row) { user = user_of(row); };
    // The exact name first: accounts from before usernames were compared regardless of case may
    // differ from an older one in case alone, and only their exact name reaches them.
    TRY(s.run("SELECT id, first_name, last_name, username, password_hash FROM users WHERE username = ?", {username},
              "cannot look up user", read_user));
    if (user)
        return user;
    TRY(s.run("SELECT id, first_name, last_name, username, password_hash FROM users WHERE username_key = ?",
              {username_key(username)}, "cannot look up user", read_user));
    return user;
}

Result<std::optional<HistoryEntry>> SqliteStorage::append_history(UserId user, const std::string& skill,
                                                                  UnixSeconds now)
{
    // An early return drops the session, which rolls the transaction back.
    auto opened = TRY(transaction(Access::AddData));
    SqlSession& s = *opened;
    std::optional<double> mastery;
    TRY(s.run("SELECT mastery FROM skill_estimates WHERE user_id = ? AND skill_name = ?", {user, skill},
              "cannot append history", [&](const SqlRow& row) { mastery = row.real(0); }));
    if (!mastery)
        return std::optional<HistoryEntry>();
    TRY(s.run("INSERT INTO skill_history (user_id, skill_name, mastery, recorded_at) VALUES (?, ?, ?, ?)",
              {user, skill, *mastery, now}, "cannot append history"));
    TRY(s.commit("cannot append history"));
    return std::optional(HistoryEntry{skill, *mastery, now});
}

// One answer inside the caller's transaction: read the estimate, store the next one, log the
// answer. A failure leaves the transaction to be rolled back by the caller.
Result<double> SqliteStorage::apply_attempt(const AttemptUpdate& update)
{
    const Attempt& attempt = update.attempt;
    auto user = static_cast<std::int64_t>(attempt.user);
    std::optional<double> current;
    {
        Statement select = cached("SELECT mastery FROM skill_estimates WHERE user_id = ? AND skill_name = ?");
        select.bind(1, user).bind(2, attempt.skill_name);
        int status = select.step();
        if (status == SQLITE_ROW)
            current = select.real(0);
        else if (status != SQLITE_DONE)
            return failed(m_db, "cannot read estimate");
    }
    if (!current) {
        // Counted inside the transaction, so that new skills earlier in the batch count too.
        Statement count = cached(sql(Sql::CountEstimates));
        count.bind(1, user);
        if (count.step() != SQLITE_ROW)
            return failed(m_db, "cannot count skills");
        if (count.integer(0) >= kMaxSkillsPerStudent)
            return skill_limit_reached();
    }
    double updated = update.next(current);
    Statement log
        = cached("INSERT INTO attempts (user_id, skill_name, correct, answered_at, level) VALUES (?, ?, ?, ?, ?)");
    log.bind(1, user)
        .bind(2, attempt.skill_name)
        .bind(3, std::int64_t{attempt.correct ? 1 : 0})
        .bind(4, attempt.answered_at)
        .bind(5, std::int64_t{attempt.level});
    int status = log.step();
    // Users are never deleted, but a token signed with a kept key can outlive a replaced database.
    if (status == SQLITE_CONSTRAINT)
        return Error::not_found("no such student");
    if (status != SQLITE_DONE)
        return failed(m_db, "cannot log the answer");
    Statement write
        = cached("INSERT INTO skill_estimates (user_id, skill_name, mastery, updated_at, last_attempt) "
                 "VALUES (?, ?, ?, ?, ?) ON CONFLICT (user_id, skill_name) DO UPDATE SET "
                 "mastery = excluded.mastery, updated_at = excluded.updated_at, last_attempt = excluded.last_attempt");
    write.bind(1, user)
        .bind(2, attempt.skill_name)
        .bind(3, updated)
        .bind(4, attempt.answered_at)
        .bind(5, static_cast<std::int64_t>(sqlite3_last_insert_rowid(m_db)));
    if (write.step() != SQLITE_DONE)
        return failed(m_db, "cannot store estimate");
    return updated;
}

SqliteStorage::AppliedAnswers SqliteStorage::apply_answers(SqlSession&, std::span<const AttemptUpdate> updates,
                                                           bool alone)
{
    // The session holds the writer's lock; the answers go through the writer's own statements.
    WriteTransaction transaction(m_db);
    if (!transaction.open())
        return {failed(m_db, "cannot start transaction")};
    std::vector<double> estimates;
    estimates.reserve(updates.size());
    for (const auto& update : updates) {
        auto applied = apply_attempt(update);
        // A full disk or a damaged file fails every update alike: no use trying each alone.
        if (!applied)
            return {applied.error(), applied.error().kind != ErrorKind::Unavailable};
        estimates.push_back(applied.value());
    }
    if (!transaction.commit())
        return {failed(m_db, alone ? "cannot commit answer" : "cannot commit answers")};
    if (!alone)
        wrote();
    return {std::move(estimates)};
}

Result<sqlite3*> SqliteStorage::reader()
{
    if (m_file.empty() || m_file == ":memory:")
        return static_cast<sqlite3*>(nullptr);
    if (!m_reader) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(m_file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
            std::string message = db ? sqlite3_errmsg(db) : "out of memory";
            sqlite3_close(db);
            return Error::failure("cannot open database for reading: " + message);
        }
        sqlite3_busy_timeout(db, 5000);
        m_reader = db;
    }
    return m_reader;
}

Result<void> SqliteStorage::read_answers(SqlSession& session, const std::string& skill, AnswerSequenceReader& sequences)
{
    // Sorted by student here, once per fit, rather than kept sorted by an index on every answer.
    TRY(session.run("SELECT user_id, id, correct, level FROM attempts WHERE skill_name = ? ORDER BY user_id, id",
                    {skill}, "cannot read answers", [&](const SqlRow& row) {
                        sequences.add(row.integer(0), row.integer(1), row.integer(2) != 0, row.integer(3));
                    }));
    return {};
}

}
