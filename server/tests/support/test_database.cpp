/*
 * Chooses the database that storage tests run on: a new PostgreSQL database when a test server is
 * configured, otherwise an SQLite file in a temp directory. A database that cannot be created or
 * opened is recorded as a test failure. The PostgreSQL databases are not dropped here.
 */
#include "support/test_database.h"

#include "storage/postgres_connection.h"
#include "storage/postgres_storage.h"
#include "storage/sqlite_storage.h"

#include <base/try.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace velmora::server::testing {

std::optional<std::string> test_postgres_server()
{
    const char* url = std::getenv("VELMORA_TEST_POSTGRES");
    if (!url || !*url)
        return std::nullopt;
    return std::string(url);
}

std::string fresh_postgres_database()
{
    static std::atomic<int> counter{0};
    // value() throws when no server is configured, so callers check test_postgres_server() first.
    auto server = test_postgres_server().value();
    // The test processes of one run share the server: the process id keeps their names apart.
    std::string name = "velmora_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    // A database can only be created from a connection to an existing one, here "postgres". The
    // configured URL must end before the database name, without a slash.
    auto admin = PostgresConnection::open(server + "/postgres");
    if (!admin) {
        ADD_FAILURE() << admin.error().message;
        return server + "/" + name;
    }
    // CREATE DATABASE takes no parameters; the name is made above from digits alone.
    if (auto created = admin.value()->execute("CREATE DATABASE " + name); !created)
        ADD_FAILURE() << created.error().message;
    return server + "/" + name;
}

Result<double> record_answer(Storage& storage, UserId user, const std::string& skill,
                             std::function<double(std::optional<double>)> next, UnixSeconds at)
{
    const AttemptUpdate update{{user, skill, true, at}, std::move(next)};
    // One update goes in, so its result is the one at index 0.
    return TRY(storage.record_attempts(std::span(&update, 1))).at(0);
}

TestStorage::TestStorage()
{
    if (test_postgres_server()) {
        m_postgres = true;
        auto opened = PostgresStorage::open(fresh_postgres_database(), 4);
        if (!opened) {
            ADD_FAILURE() << opened.error().message;
            return;
        }
        m_storage = std::move(opened.value());
        return;
    }
    auto opened = SqliteStorage::open(m_dir.path() / "velmora.sqlite3");
    if (!opened) {
        ADD_FAILURE() << opened.error().message;
        return;
    }
    m_storage = std::move(opened.value());
}

long attempts_in_sqlite_file(const std::filesystem::path& file)
{
    sqlite3* db = nullptr;
    // Stays -1 when the file cannot be opened or has no attempts table, which keeps that apart
    // from an empty table's 0.
    long count = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM attempts", -1, &select, nullptr) == SQLITE_OK
            && sqlite3_step(select) == SQLITE_ROW)
            count = sqlite3_column_int64(select, 0);
        // Has to come before the close, which refuses while a statement is open; with a null
        // statement it does nothing.
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return count;
}

}
