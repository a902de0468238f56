#include "storage/sqlite_storage.h"

#include "core/names.h"
#include "storage/wal_checkpointer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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
    explicit SqliteStatement(sqlite3_stmt* statement) : m_statement(statement), m_status(SQLITE_OK), m_owned(false) {}

    sqlite3_stmt* m_statement = nullptr;
    int m_status;
    bool m_owned;
};

using Statement = SqliteStatement;

namespace {

Error skill_limit_reached()
{
    return Error::limit_reached("a student may practise at most " + std::to_string(kMaxSkillsPerStudent) + " skills");
}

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

// Every account's id and username, oldest first.
Result<std::vector<std::pair<std::int64_t, std::string>>> read_usernames(sqlite3* db)
{
    std::vector<std::pair<std::int64_t, std::string>> users;
    Statement select(db, "SELECT id, username FROM users ORDER BY id");
    int status;
    while ((status = select.step()) == SQLITE_ROW)
        users.emplace_back(select.integer(0), select.text(1));
    if (status != SQLITE_DONE)
        return sqlite_error(db, "cannot read usernames");
    return users;
}

// Gives every account its case-folded username key, oldest account first. Where names that
// differed only in letter case were both registered before keys existed, the oldest account
// takes the key and the others keep none: each of them still signs in with its name exactly as
// registered, and no new account can take any spelling of it.
Result<void> fill_username_keys(sqlite3* db)
{
    auto read = read_usernames(db);
    if (!read)
        return read.error();
    auto& users = read.value();
    for (const auto& [id, username] : users) {
        Statement update(db, "UPDATE users SET username_key = ? WHERE id = ?");
        update.bind(1, username_key(username)).bind(2, id);
        int status = update.step();
        if (status == SQLITE_CONSTRAINT) {
            std::fprintf(stderr, "velmora-server: account %lld shares its username, apart from letter case, with an older "
                                 "account; it keeps signing in with its exact name only\n",
                         static_cast<long long>(id));
            continue;
        }
        if (status != SQLITE_DONE)
            return sqlite_error(db, "cannot store username key");
    }
    return {};
}

// Gives every account the key and skeleton of today's rules (see username_key): keys made before
// usernames were compared in composed form differ for names typed with combining marks. Oldest
// account first, as above: where two names are now one, the older account takes the key.
Result<void> refill_username_keys(sqlite3* db)
{
    auto read = read_usernames(db);
    if (!read)
        return read.error();
    auto& users = read.value();
    // Cleared first, so that no key is briefly held by two accounts while they are rewritten.
    if (Statement clear(db, "UPDATE users SET username_key = NULL"); clear.step() != SQLITE_DONE)
        return sqlite_error(db, "cannot clear username keys");
    for (const auto& [id, username, key] : assign_username_keys(users)) {
        Statement update(db, "UPDATE users SET username_key = ?, username_skeleton = ? WHERE id = ?");
        if (key)
            update.bind(1, *key);
        update.bind(2, username_skeleton(username)).bind(3, id);
        if (update.step() != SQLITE_DONE)
            return sqlite_error(db, "cannot store username key");
    }
    return {};
}

struct Migration {
    const char* sql;
    Result<void> (*then)(sqlite3*) = nullptr;  // data changes SQL alone cannot express
};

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
     refill_username_keys},
};
static_assert(std::size(kMigrations) == SqliteStorage::kSchemaVersion);

}

std::string SqliteStorage::damage_advice(const std::filesystem::path& file)
{
    return "Stop the service and put back the latest backup of " + file.string() + " (moving the damaged file aside "
           "together with its " + file.filename().string() + "-wal and -shm files), or move them aside to start over "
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
    int status = sqlite3_open_v2(file.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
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
    if (auto checked = storage->check_integrity(); !checked)
        return checked.error();
    // WAL lets a backup or an inspecting sqlite3 shell read while we write; NORMAL sync is
    // durable across a process crash, which is what a single-machine service needs.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
        if (auto result = storage->execute(pragma); !result)
            return result.error();
    }
    if (auto result = storage->migrate(); !result)
        return result.error();
    if (!file.empty() && file != ":memory:") {
        auto checkpointer = WalCheckpointer::start(db, file);
        if (!checkpointer)
            return checkpointer.error();
        storage->m_checkpointer = std::move(checkpointer).value();
    }
    return storage;
}

SqliteStorage::SqliteStorage(sqlite3* db, std::filesystem::path file) : m_db(db), m_file(std::move(file)) {}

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
            std::fprintf(stderr, "velmora-server: the database %s is damaged (%s). Nothing more is written to it. %s, then "
                                 "start the service again.\n",
                         m_file.c_str(), detail.c_str(), damage_advice(m_file).c_str());
        return Error::unavailable("the database is damaged; the operator must restore it");
    }
    if (primary == SQLITE_FULL || (primary == SQLITE_IOERR && sqlite3_system_errno(db) == ENOSPC)) {
        if (!m_disk_full.exchange(true))
            std::fprintf(stderr, "velmora-server: the disk holding %s is full (%s): writes are refused with 503 until "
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

Result<void> SqliteStorage::migrate()
{
    std::lock_guard lock(m_mutex);
    if (auto result = execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"); !result)
        return result;
    WriteTransaction transaction(m_db);
    if (!transaction.open())
        return failed(m_db, "cannot start migration");
    Statement read(m_db, "SELECT version FROM schema_version");
    int version = 0;
    bool has_row = false;
    if (read.step() == SQLITE_ROW) {
        version = static_cast<int>(read.integer(0));
        has_row = true;
    }
    if (version > kSchemaVersion)
        return Error::failure("the database has schema version " + std::to_string(version)
                              + ", newer than this program's " + std::to_string(kSchemaVersion));
    for (int step = version; step < kSchemaVersion; ++step) {
        if (auto result = execute(kMigrations[step].sql); !result)
            return result;
        if (kMigrations[step].then) {
            if (auto result = kMigrations[step].then(m_db); !result)
                return result;
        }
    }
    Statement write(m_db, has_row ? "UPDATE schema_version SET version = ?" : "INSERT INTO schema_version (version) VALUES (?)");
    write.bind(1, static_cast<std::int64_t>(kSchemaVersion));
    if (write.step() != SQLITE_DONE || !transaction.commit())
        return failed(m_db, "cannot record schema version");
    return {};
}

Result<UserId> SqliteStorage::create_user(const NewUser& user)
{
    std::lock_guard lock(m_mutex);
    if (auto usable = writable(); !usable)
        return usable.error();
    Statement insert = cached("INSERT INTO users (username, username_key, first_name, last_name, password_hash, created_at, "
                              "username_skeleton) VALUES (?, ?, ?, ?, ?, strftime('%s','now'), ?)");
    insert.bind(1, user.username).bind(2, username_key(user.username)).bind(3, user.first_name).bind(4, user.last_name)
        .bind(5, user.password_hash).bind(6, username_skeleton(user.username));
    int status = insert.step();
    if (status == SQLITE_CONSTRAINT)
        return Error::conflict("username is taken");
    if (status != SQLITE_DONE)
        return failed(m_db, "cannot create user");
    return static_cast<UserId>(sqlite3_last_insert_rowid(m_db));
}

static std::optional<UserRecord> read_user(Statement& statement)
{
    if (statement.step() != SQLITE_ROW)
        return std::nullopt;
    return UserRecord {statement.integer(0), statement.text(1), statement.text(2), statement.text(3), statement.text(4)};
}

Result<std::optional<UserRecord>> SqliteStorage::find_user_by_username(const std::string& username)
{
    std::lock_guard lock(m_mutex);
    // The exact name first: accounts from before usernames were compared regardless of case may
    // differ from an older one in case alone, and only their exact name reaches them.
    Statement exact = cached("SELECT id, first_name, last_name, username, password_hash FROM users WHERE username = ?");
    if (!exact.prepared())
        return failed(m_db, "cannot look up user");
    exact.bind(1, username);
    if (auto user = read_user(exact))
        return user;
    Statement folded = cached("SELECT id, first_name, last_name, username, password_hash FROM users WHERE username_key = ?");
    if (!folded.prepared())
        return failed(m_db, "cannot look up user");
    folded.bind(1, username_key(username));
    return read_user(folded);
}

Result<std::optional<UserRecord>> SqliteStorage::find_user_by_id(UserId id)
{
    std::lock_guard lock(m_mutex);
    Statement select = cached("SELECT id, first_name, last_name, username, password_hash FROM users WHERE id = ?");
    if (!select.prepared())
        return failed(m_db, "cannot look up user");
    select.bind(1, static_cast<std::int64_t>(id));
    return read_user(select);
}

Result<std::vector<std::string>> SqliteStorage::find_usernames_by_skeleton(const std::string& skeleton)
{
    std::lock_guard lock(m_mutex);
    Statement select = cached("SELECT username FROM users WHERE username_skeleton = ? ORDER BY id");
    if (!select.prepared())
        return sqlite_error(m_db, "cannot look up usernames");
    select.bind(1, skeleton);
    std::vector<std::string> names;
    int status;
    while ((status = select.step()) == SQLITE_ROW)
        names.push_back(select.text(0));
    if (status != SQLITE_DONE)
        return sqlite_error(m_db, "cannot look up usernames");
    return names;
}

Result<void> SqliteStorage::update_password_hash(UserId id, const std::string& password_hash)
{
    std::lock_guard lock(m_mutex);
    Statement update = cached("UPDATE users SET password_hash = ? WHERE id = ?");
    update.bind(1, password_hash).bind(2, static_cast<std::int64_t>(id));
    if (update.step() != SQLITE_DONE)
        return failed(m_db, "cannot update password hash");
    return {};
}

Result<void> SqliteStorage::store_refresh_token(const std::string& token_hash, UserId owner, UnixSeconds created_at,
                                                UnixSeconds expires_at)
{
    std::lock_guard lock(m_mutex);
    if (auto usable = writable(); !usable)
        return usable.error();
    Statement insert = cached("INSERT INTO refresh_tokens (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)");
    insert.bind(1, token_hash).bind(2, static_cast<std::int64_t>(owner)).bind(3, created_at).bind(4, expires_at);
    if (insert.step() != SQLITE_DONE)
        return failed(m_db, "cannot store refresh token");
    return {};
}

Result<std::optional<UserId>> SqliteStorage::find_refresh_token_owner(const std::string& token_hash, UnixSeconds now)
{
    std::lock_guard lock(m_mutex);
    Statement select = cached("SELECT user_id FROM refresh_tokens WHERE token_hash = ? AND expires_at > ?");
    if (!select.prepared())
        return failed(m_db, "cannot look up refresh token");
    select.bind(1, token_hash).bind(2, now);
    if (select.step() != SQLITE_ROW)
        return std::optional<UserId>();
    return std::optional<UserId>(select.integer(0));
}

Result<void> SqliteStorage::delete_expired_refresh_tokens(UnixSeconds now)
{
    std::lock_guard lock(m_mutex);
    Statement remove = cached("DELETE FROM refresh_tokens WHERE expires_at <= ?");
    remove.bind(1, now);
    if (remove.step() != SQLITE_DONE)
        return failed(m_db, "cannot delete expired refresh tokens");
    return {};
}

Result<std::size_t> SqliteStorage::revoke_refresh_token(const std::string& token_hash)
{
    std::lock_guard lock(m_mutex);
    Statement remove = cached("DELETE FROM refresh_tokens WHERE token_hash = ?");
    remove.bind(1, token_hash);
    if (remove.step() != SQLITE_DONE)
        return sqlite_error(m_db, "cannot revoke refresh token");
    return static_cast<std::size_t>(sqlite3_changes(m_db));
}

Result<std::size_t> SqliteStorage::revoke_refresh_tokens_of(UserId owner)
{
    std::lock_guard lock(m_mutex);
    Statement remove(m_db, "DELETE FROM refresh_tokens WHERE user_id = ?");
    remove.bind(1, static_cast<std::int64_t>(owner));
    if (remove.step() != SQLITE_DONE)
        return sqlite_error(m_db, "cannot revoke refresh tokens");
    return static_cast<std::size_t>(sqlite3_changes(m_db));
}

Result<std::optional<StoredSkillParameters>> SqliteStorage::find_skill_parameters(const std::string& skill)
{
    std::lock_guard lock(m_mutex);
    Statement select = cached("SELECT prior, learn, guess, slip, fitted_at, answers, students FROM skill_parameters "
                              "WHERE skill_name = ?");
    if (!select.prepared())
        return failed(m_db, "cannot read skill parameters");
    select.bind(1, skill);
    if (select.step() != SQLITE_ROW)
        return std::optional<StoredSkillParameters>();
    return std::optional(StoredSkillParameters {select.real(0), select.real(1), select.real(2), select.real(3),
                                                select.integer(4), select.integer(5), select.integer(6)});
}

Result<std::vector<NamedSkillParameters>> SqliteStorage::list_skill_parameters()
{
    std::lock_guard lock(m_mutex);
    Statement select = cached("SELECT skill_name, prior, learn, guess, slip, fitted_at, answers, students "
                              "FROM skill_parameters ORDER BY skill_name");
    if (!select.prepared())
        return failed(m_db, "cannot read skill parameters");
    std::vector<NamedSkillParameters> all;
    int status;
    while ((status = select.step()) == SQLITE_ROW)
        all.push_back({select.text(0), {select.real(1), select.real(2), select.real(3), select.real(4), select.integer(5),
                                        select.integer(6), select.integer(7)}});
    if (status != SQLITE_DONE)
        return failed(m_db, "cannot read skill parameters");
    return all;
}

Result<void> SqliteStorage::store_skill_parameters(const std::string& skill, const StoredSkillParameters& parameters)
{
    std::lock_guard lock(m_mutex);
    Statement upsert = cached("INSERT INTO skill_parameters (skill_name, prior, learn, guess, slip, fitted_at, answers, students) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (skill_name) DO UPDATE SET prior = excluded.prior, "
                              "learn = excluded.learn, guess = excluded.guess, slip = excluded.slip, "
                              "fitted_at = excluded.fitted_at, answers = excluded.answers, students = excluded.students");
    upsert.bind(1, skill).bind(2, parameters.prior).bind(3, parameters.learn).bind(4, parameters.guess)
        .bind(5, parameters.slip).bind(6, parameters.fitted_at).bind(7, parameters.answers).bind(8, parameters.students);
    if (upsert.step() != SQLITE_DONE)
        return failed(m_db, "cannot store skill parameters");
    return {};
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
        Statement count = cached("SELECT count(*) FROM skill_estimates WHERE user_id = ?");
        count.bind(1, user);
        if (count.step() != SQLITE_ROW)
            return failed(m_db, "cannot count skills");
        if (count.integer(0) >= kMaxSkillsPerStudent)
            return skill_limit_reached();
    }
    double updated = update.next(current);
    Statement log = cached("INSERT INTO attempts (user_id, skill_name, correct, answered_at) VALUES (?, ?, ?, ?)");
    log.bind(1, user).bind(2, attempt.skill_name).bind(3, std::int64_t {attempt.correct ? 1 : 0}).bind(4, attempt.answered_at);
    int status = log.step();
    // Users are never deleted, but a token signed with a kept key can outlive a replaced database.
    if (status == SQLITE_CONSTRAINT)
        return Error::not_found("no such student");
    if (status != SQLITE_DONE)
        return failed(m_db, "cannot log the answer");
    Statement write = cached("INSERT INTO skill_estimates (user_id, skill_name, mastery, updated_at, last_attempt) "
                             "VALUES (?, ?, ?, ?, ?) ON CONFLICT (user_id, skill_name) DO UPDATE SET "
                             "mastery = excluded.mastery, updated_at = excluded.updated_at, last_attempt = excluded.last_attempt");
    write.bind(1, user).bind(2, attempt.skill_name).bind(3, updated).bind(4, attempt.answered_at)
        .bind(5, static_cast<std::int64_t>(sqlite3_last_insert_rowid(m_db)));
    if (write.step() != SQLITE_DONE)
        return failed(m_db, "cannot store estimate");
    return updated;
}

Result<std::vector<Result<double>>> SqliteStorage::record_attempts(std::span<const AttemptUpdate> updates)
{
    std::lock_guard lock(m_mutex);
    if (auto usable = writable(); !usable)
        return usable.error();
    std::vector<Result<double>> results;
    results.reserve(updates.size());
    {
        WriteTransaction transaction(m_db);
        if (!transaction.open())
            return failed(m_db, "cannot start transaction");
        for (const auto& update : updates) {
            auto applied = apply_attempt(update);
            if (!applied) {
                // A full disk or a damaged file fails every update alike: no use trying each alone.
                if (applied.error().kind == ErrorKind::Unavailable)
                    return applied.error();
                break;
            }
            results.push_back(std::move(applied));
        }
        if (results.size() == updates.size()) {
            if (!transaction.commit())
                return failed(m_db, "cannot commit answers");
            wrote();
            return results;
        }
    }
    // One update failed and took the shared transaction with it: each goes again on its own, so
    // that one bad update costs the others nothing but time.
    results.clear();
    for (const auto& update : updates) {
        WriteTransaction transaction(m_db);
        if (!transaction.open()) {
            results.push_back(failed(m_db, "cannot start transaction"));
            continue;
        }
        auto applied = apply_attempt(update);
        if (applied && !transaction.commit())
            applied = failed(m_db, "cannot commit answer");
        results.push_back(std::move(applied));
    }
    return results;
}

Result<std::vector<SkillEstimate>> SqliteStorage::list_estimates(UserId user)
{
    std::lock_guard lock(m_mutex);
    Statement select = cached("SELECT skill_name, mastery FROM skill_estimates WHERE user_id = ? ORDER BY skill_name");
    if (!select.prepared())
        return failed(m_db, "cannot list estimates");
    select.bind(1, static_cast<std::int64_t>(user));
    std::vector<SkillEstimate> estimates;
    int status;
    while ((status = select.step()) == SQLITE_ROW)
        estimates.push_back({select.text(0), select.real(1)});
    if (status != SQLITE_DONE)
        return failed(m_db, "cannot list estimates");
    return estimates;
}

Result<std::optional<HistoryEntry>> SqliteStorage::append_history(UserId user, const std::string& skill, UnixSeconds now)
{
    std::lock_guard lock(m_mutex);
    if (auto usable = writable(); !usable)
        return usable.error();
    WriteTransaction transaction(m_db);
    if (!transaction.open())
        return failed(m_db, "cannot start transaction");
    Statement select = cached("SELECT mastery FROM skill_estimates WHERE user_id = ? AND skill_name = ?");
    select.bind(1, static_cast<std::int64_t>(user)).bind(2, skill);
    if (select.step() != SQLITE_ROW)
        return std::optional<HistoryEntry>();
    double mastery = select.real(0);
    Statement insert = cached("INSERT INTO skill_history (user_id, skill_name, mastery, recorded_at) VALUES (?, ?, ?, ?)");
    insert.bind(1, static_cast<std::int64_t>(user)).bind(2, skill).bind(3, mastery).bind(4, now);
    if (insert.step() != SQLITE_DONE || !transaction.commit())
        return failed(m_db, "cannot append history");
    return std::optional(HistoryEntry {skill, mastery, now});
}

Result<std::vector<std::string>> SqliteStorage::list_history_skills(UserId user)
{
    std::lock_guard lock(m_mutex);
    Statement select = cached("SELECT DISTINCT skill_name FROM skill_history WHERE user_id = ? ORDER BY skill_name");
    if (!select.prepared())
        return failed(m_db, "cannot list history");
    select.bind(1, static_cast<std::int64_t>(user));
    std::vector<std::string> names;
    int status;
    while ((status = select.step()) == SQLITE_ROW)
        names.push_back(select.text(0));
    if (status != SQLITE_DONE)
        return failed(m_db, "cannot list history");
    return names;
}

Result<std::vector<HistoryEntry>> SqliteStorage::list_history(UserId user, const std::string& skill)
{
    std::lock_guard lock(m_mutex);
    Statement select = cached("SELECT mastery, recorded_at FROM skill_history WHERE user_id = ? AND skill_name = ? ORDER BY id");
    if (!select.prepared())
        return failed(m_db, "cannot read history");
    select.bind(1, static_cast<std::int64_t>(user)).bind(2, skill);
    std::vector<HistoryEntry> entries;
    int status;
    while ((status = select.step()) == SQLITE_ROW)
        entries.push_back({skill, select.real(0), select.integer(1)});
    if (status != SQLITE_DONE)
        return failed(m_db, "cannot read history");
    return entries;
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

Result<SqliteStorage::ReadConnection> SqliteStorage::lock_read_connection()
{
    std::unique_lock reader_lock(m_reader_mutex);
    auto db = reader();
    if (!db)
        return db.error();
    std::unique_lock writer_lock(m_mutex, std::defer_lock);
    if (!db.value())
        writer_lock.lock();
    sqlite3* connection = db.value() ? db.value() : m_db;
    return ReadConnection {std::move(reader_lock), std::move(writer_lock), connection};
}

Result<std::vector<AttemptedSkill>> SqliteStorage::list_attempted_skills()
{
    auto read = lock_read_connection();
    if (!read)
        return read.error();
    sqlite3* connection = read.value().db;
    Statement select(connection, "SELECT skill_name, count(*), count(DISTINCT user_id) FROM attempts GROUP BY skill_name "
                                 "ORDER BY skill_name");
    std::vector<AttemptedSkill> skills;
    int status;
    while ((status = select.step()) == SQLITE_ROW)
        skills.push_back({select.text(0), select.integer(1), select.integer(2)});
    if (status != SQLITE_DONE)
        return failed(connection, "cannot list answered skills");
    return skills;
}

Result<void> SqliteStorage::for_each_answer_sequence(const std::string& skill,
                                                     const std::function<void(const AnswerSequence&)>& each)
{
    auto read = lock_read_connection();
    if (!read)
        return read.error();
    sqlite3* connection = read.value().db;
    // Sorted by student here, once per fit, rather than kept sorted by an index on every answer.
    Statement select(connection, "SELECT user_id, id, correct FROM attempts WHERE skill_name = ? ORDER BY user_id, id");
    select.bind(1, skill);
    AnswerSequence sequence;
    int status;
    while ((status = select.step()) == SQLITE_ROW) {
        UserId user = select.integer(0);
        if (!sequence.correct.empty() && user != sequence.user) {
            each(sequence);
            sequence.correct.clear();
        }
        sequence.user = user;
        sequence.last_attempt = select.integer(1);
        sequence.correct.push_back(select.integer(2) != 0);
    }
    if (status != SQLITE_DONE)
        return failed(connection, "cannot read answers");
    if (!sequence.correct.empty())
        each(sequence);
    return {};
}

Result<std::size_t> SqliteStorage::store_fit(const std::string& skill, const StoredSkillParameters& parameters,
                                             std::span<const ReplayedEstimate> estimates, UnixSeconds now)
{
    // In slices, each its own transaction: answers coming in wait for one slice, not for all
    // of a large skill's students.
    constexpr std::size_t kEstimatesPerTransaction = 500;
    std::size_t written = 0;
    std::size_t next = 0;
    do {
        std::lock_guard lock(m_mutex);
        WriteTransaction transaction(m_db);
        if (!transaction.open())
            return failed(m_db, "cannot start transaction");
        if (next == 0) {
            Statement upsert = cached("INSERT INTO skill_parameters (skill_name, prior, learn, guess, slip, fitted_at, answers, students) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (skill_name) DO UPDATE SET prior = excluded.prior, "
                                      "learn = excluded.learn, guess = excluded.guess, slip = excluded.slip, "
                                      "fitted_at = excluded.fitted_at, answers = excluded.answers, students = excluded.students");
            upsert.bind(1, skill).bind(2, parameters.prior).bind(3, parameters.learn).bind(4, parameters.guess)
                .bind(5, parameters.slip).bind(6, parameters.fitted_at).bind(7, parameters.answers).bind(8, parameters.students);
            if (upsert.step() != SQLITE_DONE)
                return failed(m_db, "cannot store skill parameters");
        }
        std::size_t end = std::min(estimates.size(), next + kEstimatesPerTransaction);
        for (; next < end; ++next) {
            const auto& estimate = estimates[next];
            Statement update = cached("UPDATE skill_estimates SET mastery = ?, updated_at = ? WHERE user_id = ? "
                                      "AND skill_name = ? AND last_attempt = ?");
            update.bind(1, estimate.mastery).bind(2, now).bind(3, static_cast<std::int64_t>(estimate.user)).bind(4, skill)
                .bind(5, estimate.last_attempt);
            if (update.step() != SQLITE_DONE)
                return failed(m_db, "cannot store replayed estimate");
            written += static_cast<std::size_t>(sqlite3_changes(m_db));
        }
        if (!transaction.commit())
            return failed(m_db, "cannot commit fit");
    } while (next < estimates.size());
    return written;
}

Result<void> SqliteStorage::record_login_failure(const std::vector<std::string>& keys, UnixSeconds at,
                                                 UnixSeconds forget_up_to)
{
    std::lock_guard lock(m_mutex);
    WriteTransaction transaction(m_db);
    if (!transaction.open())
        return failed(m_db, "cannot start transaction");
    Statement forget(m_db, "DELETE FROM login_failures WHERE failed_at <= ?");
    forget.bind(1, forget_up_to);
    if (forget.step() != SQLITE_DONE)
        return failed(m_db, "cannot forget old login failures");
    for (const auto& key : keys) {
        Statement insert(m_db, "INSERT INTO login_failures (key, failed_at) VALUES (?, ?)");
        insert.bind(1, key).bind(2, at);
        if (insert.step() != SQLITE_DONE)
            return failed(m_db, "cannot record login failure");
    }
    if (!transaction.commit())
        return failed(m_db, "cannot record login failure");
    return {};
}

Result<std::vector<FailureTally>> SqliteStorage::tally_login_failures(const std::vector<std::string>& keys,
                                                                      UnixSeconds after)
{
    std::lock_guard lock(m_mutex);
    std::vector<FailureTally> tallies;
    for (const auto& key : keys) {
        Statement select(m_db, "SELECT count(*), coalesce(max(failed_at), 0) FROM login_failures WHERE key = ? AND failed_at > ?");
        if (!select.prepared())
            return failed(m_db, "cannot count login failures");
        select.bind(1, key).bind(2, after);
        if (select.step() != SQLITE_ROW)
            return failed(m_db, "cannot count login failures");
        tallies.push_back({select.integer(0), select.integer(1)});
    }
    return tallies;
}

Result<void> SqliteStorage::forget_login_failures(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    Statement remove(m_db, "DELETE FROM login_failures WHERE key = ?");
    remove.bind(1, key);
    if (remove.step() != SQLITE_DONE)
        return failed(m_db, "cannot forget login failures");
    return {};
}

Result<void> SqliteStorage::record_sign_in_address(const std::string& username_key, const std::string& address,
                                                   UnixSeconds at, UnixSeconds forget_up_to)
{
    std::lock_guard lock(m_mutex);
    WriteTransaction transaction(m_db);
    if (!transaction.open())
        return sqlite_error(m_db, "cannot start transaction");
    Statement forget = cached("DELETE FROM sign_in_addresses WHERE signed_in_at <= ?");
    forget.bind(1, forget_up_to);
    if (forget.step() != SQLITE_DONE)
        return sqlite_error(m_db, "cannot forget old sign-in addresses");
    Statement upsert = cached("INSERT INTO sign_in_addresses (username_key, address, signed_in_at) VALUES (?, ?, ?) "
                              "ON CONFLICT (username_key, address) DO UPDATE SET signed_in_at = excluded.signed_in_at");
    upsert.bind(1, username_key).bind(2, address).bind(3, at);
    if (upsert.step() != SQLITE_DONE || !transaction.commit())
        return sqlite_error(m_db, "cannot record sign-in address");
    return {};
}

Result<bool> SqliteStorage::has_signed_in_from(const std::string& username_key, const std::string& address,
                                               UnixSeconds after)
{
    std::lock_guard lock(m_mutex);
    Statement select = cached("SELECT 1 FROM sign_in_addresses WHERE username_key = ? AND address = ? AND signed_in_at > ?");
    if (!select.prepared())
        return sqlite_error(m_db, "cannot look up sign-in address");
    select.bind(1, username_key).bind(2, address).bind(3, after);
    int status = select.step();
    if (status != SQLITE_ROW && status != SQLITE_DONE)
        return sqlite_error(m_db, "cannot look up sign-in address");
    return status == SQLITE_ROW;
}

Result<std::string> SqliteStorage::deployment_id()
{
    std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT id FROM deployment");
    if (select.step() != SQLITE_ROW)
        return sqlite_error(m_db, "cannot read the database's identity");
    return select.text(0);
}

}
