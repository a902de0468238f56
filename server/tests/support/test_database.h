#pragma once

#include "storage/storage.h"
#include "support/running_services.h"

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
