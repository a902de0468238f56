#include "app/open_storage.h"

#include "storage/postgres_storage.h"
#include "storage/sqlite_storage.h"

#include <base/try.h>

namespace velmora::server {

namespace {

// Whether the data directory has been in use: it holds something besides the database file and
// its journals (the signing key, above all). A new directory may hold an empty database file, left
// by a first start that ended before writing to it; one in use may not.
bool data_dir_in_use(const std::filesystem::path& dir, const std::filesystem::path& database)
{
    std::error_code error;
    const auto name = database.filename().string();
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        auto entry_name = entry.path().filename().string();
        if (entry_name != name && entry_name != name + "-wal" && entry_name != name + "-shm"
            && entry_name != name + "-journal")
            return true;
    }
    return false;
}

}

Result<std::unique_ptr<Storage>> open_storage(const Settings& settings)
{
    if (settings.database_url) {
        return std::unique_ptr<Storage>(
            TRY(PostgresStorage::open(*settings.database_url, settings.database_connections)));
    }
    auto file = settings.data_dir / "velmora.sqlite3";
    auto empty = data_dir_in_use(settings.data_dir, file) ? SqliteStorage::EmptyFile::IsDamaged
                                                          : SqliteStorage::EmptyFile::IsNew;
    return std::unique_ptr<Storage>(TRY(SqliteStorage::open(file, empty)));
}

}
