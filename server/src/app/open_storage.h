#pragma once

#include "config/settings.h"
#include "storage/storage.h"

#include <memory>

namespace velmora::server {

// The storage the settings name: the PostgreSQL database of --database, else SQLite in the data
// directory, so that one machine needs no database server. For the services and `fit` alike.
Result<std::unique_ptr<Storage>> open_storage(const Settings& settings);

}
