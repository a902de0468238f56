#pragma once

#include "storage/storage.h"
#include "support/running_services.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::server::testing {

// Where the tests keep their data. By default SQLite in a temp directory; when
// VELMORA_TEST_POSTGRES names a PostgreSQL server (postgresql://user@host, no database), which
// the PostgreSQL test script starts, each test gets a database of its own on that server instead.
std::optional<std::string> test_postgres_server();
// A new, empty database on the test server; its URL.
std::string fresh_postgres_database();

// One answer through Storage::record_attempts: the estimate follows `next`.
Result<double> record_answer(Storage& storage, UserId user, const std::string& skill,
                             std::function<double(std::optional<double>)> next, UnixSeconds at = 10);

// How many answers the attempts log of a SQLite database file holds, opened read-only by a
// connection of its own; -1 when it cannot be read.
long attempts_in_sqlite_file(const std::filesystem::path& file);

// A storage of the backend under test, empty, removed at the end.
class TestStorage {
public:
    TestStorage();
    Storage& operator*() { return *m_storage; }
    Storage* operator->() { return m_storage.get(); }
    bool is_postgres() const { return m_postgres; }

private:
    TempDir m_dir;
    bool m_postgres = false;
    std::unique_ptr<Storage> m_storage;
};

}
