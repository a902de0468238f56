#include "app/open_storage.h"

#include "storage/postgres_storage.h"
#include "storage/sqlite_storage.h"

namespace velmora::server {

Result<std::unique_ptr<Storage>> open_storage(const Settings& settings)
{
    if (settings.database_url) {
        auto storage = PostgresStorage::open(*settings.database_url, settings.database_connections);
        if (!storage)
            return storage.error();
        return std::unique_ptr<Storage>(std::move(storage.value()));
    }
    auto storage = SqliteStorage::open(settings.data_dir / "velmora.sqlite3");
    if (!storage)
        return storage.error();
    return std::unique_ptr<Storage>(std::move(storage.value()));
}

}
