#pragma once

#include <sqlite3.h>

namespace velmora::server::testing {

// Takes a SQLite database the current program created back to an earlier schema version (5, 4, 2
// or 1), the way the migration tests need one: each step back drops what that version's successors
// added, and the version number is set to match. A step that fails fails the test (call it under
// ASSERT_NO_FATAL_FAILURE).
void take_back_to_schema(sqlite3* db, int version);

}
