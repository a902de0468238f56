#include "storage/sqlite_storage.h"

#include "core/names.h"

#include <sqlite3.h>

#include <cstdio>
#include <utility>
#include <vector>

namespace velmora::server {

namespace {

Error sqlite_error(sqlite3* db, std::string_view doing)
{
    return Error::failure(std::string(doing) + ": " + sqlite3_errmsg(db));
}

// A prepared statement that finalises itself. Every value reaches SQL through bind(), never by
// pasting text into a query.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        m_status = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool prepared() const { return m_status == SQLITE_OK; }

    Statement& bind(int index, const std::string& text)
    {
        sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::int64_t value)
    {
        sqlite3_bind_int64(m_statement, index, value);
        return *this;
    }
    Statement& bind(int index, double value)
    {
        sqlite3_bind_double(m_statement, index, value);
        return *this;
    }

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(m_statement); }

    std::int64_t integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    double real(int column) const { return sqlite3_column_double(m_statement, column); }
    std::string text(int column) const
    {
        auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                    : std::string();
    }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_status;
};

// Rolls back unless committed, so that an early return never leaves a transaction open.
class WriteTransaction {
public:
    explicit WriteTransaction(sqlite3* db) : m_db(db)
    {
        // IMMEDIATE takes the write lock up front: a read-then-write transaction that started as
        // a reader could otherwise fail half-way with SQLITE_BUSY.
        m_open = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~WriteTransaction()
    {
        if (m_open)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool open() const { return m_open; }
    bool commit()
    {
        bool ok = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        m_open = !ok;
        return ok;
    }

private:
    sqlite3* m_db;
    bool m_open;
};

// Gives every account its case-folded username key, oldest account first. Where names that
// differed only in letter case were both registered before keys existed, the oldest account
// takes the key and the others keep none: each of them still signs in with its name exactly as
// registered, and no new account can take any spelling of it.
Result<void> fill_username_keys(sqlite3* db)
{
    std::vector<std::pair<std::int64_t, std::string>> users;
    {
        Statement select(db, "SELECT id, username FROM users ORDER BY id");
        int status;
        while ((status = select.step()) == SQLITE_ROW)
            users.emplace_back(select.integer(0), select.text(1));
        if (status != SQLITE_DONE)
            return sqlite_error(db, "cannot read usernames");
    }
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
};
static_assert(std::size(kMigrations) == SqliteStorage::kSchemaVersion);

}

Result<std::unique_ptr<SqliteStorage>> SqliteStorage::open(const std::filesystem::path& file)
{
    sqlite3* db = nullptr;
    int status = sqlite3_open_v2(file.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (status != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(status);
        sqlite3_close(db);
        return Error::failure("cannot open database " + file.string() + ": " + message);
    }
    std::unique_ptr<SqliteStorage> storage(new SqliteStorage(db));
    sqlite3_busy_timeout(db, 5000);
    // WAL lets a backup or an inspecting sqlite3 shell read while we write; NORMAL sync is
    // durable across a process crash, which is what a single-machine service needs.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
        if (auto result = storage->execute(pragma); !result)
            return result.error();
    }
    if (auto result = storage->migrate(); !result)
        return result.error();
    return storage;
}

SqliteStorage::SqliteStorage(sqlite3* db) : m_db(db) {}

SqliteStorage::~SqliteStorage()
{
    sqlite3_close(m_db);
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
        return sqlite_error(m_db, "cannot start migration");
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
        return sqlite_error(m_db, "cannot record schema version");
    return {};
}

Result<UserId> SqliteStorage::create_user(const NewUser& user)
{
    std::lock_guard lock(m_mutex);
    Statement insert(m_db, "INSERT INTO users (username, username_key, first_name, last_name, password_hash, created_at) "
                           "VALUES (?, ?, ?, ?, ?, strftime('%s','now'))");
    insert.bind(1, user.username).bind(2, username_key(user.username)).bind(3, user.first_name).bind(4, user.last_name)
        .bind(5, user.password_hash);
    int status = insert.step();
    if (status == SQLITE_CONSTRAINT)
        return Error::conflict("username is taken");
    if (status != SQLITE_DONE)
        return sqlite_error(m_db, "cannot create user");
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
    Statement exact(m_db, "SELECT id, first_name, last_name, username, password_hash FROM users WHERE username = ?");
    if (!exact.prepared())
        return sqlite_error(m_db, "cannot look up user");
    exact.bind(1, username);
    if (auto user = read_user(exact))
        return user;
    Statement folded(m_db, "SELECT id, first_name, last_name, username, password_hash FROM users WHERE username_key = ?");
    if (!folded.prepared())
        return sqlite_error(m_db, "cannot look up user");
    folded.bind(1, username_key(username));
    return read_user(folded);
}

Result<std::optional<UserRecord>> SqliteStorage::find_user_by_id(UserId id)
{
    std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT id, first_name, last_name, username, password_hash FROM users WHERE id = ?");
    if (!select.prepared())
        return sqlite_error(m_db, "cannot look up user");
    select.bind(1, static_cast<std::int64_t>(id));
    return read_user(select);
}

Result<void> SqliteStorage::update_password_hash(UserId id, const std::string& password_hash)
{
    std::lock_guard lock(m_mutex);
    Statement update(m_db, "UPDATE users SET password_hash = ? WHERE id = ?");
    update.bind(1, password_hash).bind(2, static_cast<std::int64_t>(id));
    if (update.step() != SQLITE_DONE)
        return sqlite_error(m_db, "cannot update password hash");
    return {};
}

Result<void> SqliteStorage::store_refresh_token(const std::string& token_hash, UserId owner, UnixSeconds created_at,
                                                UnixSeconds expires_at)
{
    std::lock_guard lock(m_mutex);
    Statement insert(m_db, "INSERT INTO refresh_tokens (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)");
    insert.bind(1, token_hash).bind(2, static_cast<std::int64_t>(owner)).bind(3, created_at).bind(4, expires_at);
    if (insert.step() != SQLITE_DONE)
        return sqlite_error(m_db, "cannot store refresh token");
    return {};
}

Result<std::optional<UserId>> SqliteStorage::find_refresh_token_owner(const std::string& token_hash, UnixSeconds now)
{
    std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT user_id FROM refresh_tokens WHERE token_hash = ? AND expires_at > ?");
    if (!select.prepared())
        return sqlite_error(m_db, "cannot look up refresh token");
    select.bind(1, token_hash).bind(2, now);
    if (select.step() != SQLITE_ROW)
        return std::optional<UserId>();
    return std::optional<UserId>(select.integer(0));
}

Result<void> SqliteStorage::delete_expired_refresh_tokens(UnixSeconds now)
{
    std::lock_guard lock(m_mutex);
    Statement remove(m_db, "DELETE FROM refresh_tokens WHERE expires_at <= ?");
    remove.bind(1, now);
    if (remove.step() != SQLITE_DONE)
        return sqlite_error(m_db, "cannot delete expired refresh tokens");
    return {};
}

Result<std::optional<StoredSkillParameters>> SqliteStorage::find_skill_parameters(const std::string& skill)
{
    std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT prior, learn, guess, slip FROM skill_parameters WHERE skill_name = ?");
    if (!select.prepared())
        return sqlite_error(m_db, "cannot read skill parameters");
    select.bind(1, skill);
    if (select.step() != SQLITE_ROW)
        return std::optional<StoredSkillParameters>();
    return std::optional(StoredSkillParameters {select.real(0), select.real(1), select.real(2), select.real(3)});
}

Result<void> SqliteStorage::store_skill_parameters(const std::string& skill, const StoredSkillParameters& parameters)
{
    std::lock_guard lock(m_mutex);
    WriteTransaction transaction(m_db);
    if (!transaction.open())
        return sqlite_error(m_db, "cannot start transaction");
    Statement remove(m_db, "DELETE FROM skill_parameters WHERE skill_name = ?");
    remove.bind(1, skill);
    Statement insert(m_db, "INSERT INTO skill_parameters (skill_name, prior, learn, guess, slip) VALUES (?, ?, ?, ?, ?)");
    insert.bind(1, skill).bind(2, parameters.prior).bind(3, parameters.learn).bind(4, parameters.guess).bind(5, parameters.slip);
    if (remove.step() != SQLITE_DONE || insert.step() != SQLITE_DONE || !transaction.commit())
        return sqlite_error(m_db, "cannot store skill parameters");
    return {};
}

Result<double> SqliteStorage::update_estimate(UserId user, const std::string& skill,
                                              const std::function<double(std::optional<double>)>& next,
                                              UnixSeconds now)
{
    std::lock_guard lock(m_mutex);
    WriteTransaction transaction(m_db);
    if (!transaction.open())
        return sqlite_error(m_db, "cannot start transaction");
    Statement select(m_db, "SELECT mastery FROM skill_estimates WHERE user_id = ? AND skill_name = ?");
    select.bind(1, static_cast<std::int64_t>(user)).bind(2, skill);
    std::optional<double> current;
    if (select.step() == SQLITE_ROW)
        current = select.real(0);
    double updated = next(current);
    // Two statements instead of an upsert keep the SQL the same on every database we may move to.
    Statement write(m_db, current ? "UPDATE skill_estimates SET mastery = ?, updated_at = ? WHERE user_id = ? AND skill_name = ?"
                                  : "INSERT INTO skill_estimates (mastery, updated_at, user_id, skill_name) VALUES (?, ?, ?, ?)");
    write.bind(1, updated).bind(2, now).bind(3, static_cast<std::int64_t>(user)).bind(4, skill);
    if (write.step() != SQLITE_DONE || !transaction.commit())
        return sqlite_error(m_db, "cannot store estimate");
    return updated;
}

Result<std::vector<SkillEstimate>> SqliteStorage::list_estimates(UserId user)
{
    std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT skill_name, mastery FROM skill_estimates WHERE user_id = ? ORDER BY skill_name");
    if (!select.prepared())
        return sqlite_error(m_db, "cannot list estimates");
    select.bind(1, static_cast<std::int64_t>(user));
    std::vector<SkillEstimate> estimates;
    int status;
    while ((status = select.step()) == SQLITE_ROW)
        estimates.push_back({select.text(0), select.real(1)});
    if (status != SQLITE_DONE)
        return sqlite_error(m_db, "cannot list estimates");
    return estimates;
}

Result<std::optional<HistoryEntry>> SqliteStorage::append_history(UserId user, const std::string& skill, UnixSeconds now)
{
    std::lock_guard lock(m_mutex);
    WriteTransaction transaction(m_db);
    if (!transaction.open())
        return sqlite_error(m_db, "cannot start transaction");
    Statement select(m_db, "SELECT mastery FROM skill_estimates WHERE user_id = ? AND skill_name = ?");
    select.bind(1, static_cast<std::int64_t>(user)).bind(2, skill);
    if (select.step() != SQLITE_ROW)
        return std::optional<HistoryEntry>();
    double mastery = select.real(0);
    Statement insert(m_db, "INSERT INTO skill_history (user_id, skill_name, mastery, recorded_at) VALUES (?, ?, ?, ?)");
    insert.bind(1, static_cast<std::int64_t>(user)).bind(2, skill).bind(3, mastery).bind(4, now);
    if (insert.step() != SQLITE_DONE || !transaction.commit())
        return sqlite_error(m_db, "cannot append history");
    return std::optional(HistoryEntry {skill, mastery, now});
}

Result<std::vector<std::string>> SqliteStorage::list_history_skills(UserId user)
{
    std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT DISTINCT skill_name FROM skill_history WHERE user_id = ? ORDER BY skill_name");
    if (!select.prepared())
        return sqlite_error(m_db, "cannot list history");
    select.bind(1, static_cast<std::int64_t>(user));
    std::vector<std::string> names;
    int status;
    while ((status = select.step()) == SQLITE_ROW)
        names.push_back(select.text(0));
    if (status != SQLITE_DONE)
        return sqlite_error(m_db, "cannot list history");
    return names;
}

Result<std::vector<HistoryEntry>> SqliteStorage::list_history(UserId user, const std::string& skill)
{
    std::lock_guard lock(m_mutex);
    Statement select(m_db, "SELECT mastery, recorded_at FROM skill_history WHERE user_id = ? AND skill_name = ? ORDER BY id");
    if (!select.prepared())
        return sqlite_error(m_db, "cannot read history");
    select.bind(1, static_cast<std::int64_t>(user)).bind(2, skill);
    std::vector<HistoryEntry> entries;
    int status;
    while ((status = select.step()) == SQLITE_ROW)
        entries.push_back({skill, select.real(0), select.integer(1)});
    if (status != SQLITE_DONE)
        return sqlite_error(m_db, "cannot read history");
    return entries;
}

}
