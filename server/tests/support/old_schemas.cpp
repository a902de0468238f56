#include "support/old_schemas.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::server::testing {

void take_back_to_schema(sqlite3* db, int version)
{
    ASSERT_TRUE(version == 5 || version == 4 || version == 2 || version == 1) << "no way back to schema " << version;
    // Version 7 added the registration allowances; version 6 the level of each answer and the
    // levels' tracing parameters.
    std::string statements = "DROP TABLE registration_allowances;"
                             "DROP TABLE skill_level_parameters; ALTER TABLE attempts DROP COLUMN level;";
    if (version <= 4) {
        // Version 5 added the deployment record, the sign-in addresses and the usernames' skeletons.
        statements += "DROP TABLE deployment; DROP TABLE sign_in_addresses;"
                      "DROP INDEX users_by_username_skeleton; ALTER TABLE users DROP COLUMN username_skeleton;";
    }
    if (version <= 2) {
        // Versions 3 and 4: login failures, the attempt log and the refit's bookkeeping.
        statements += "DROP TABLE login_failures;"
                      "DROP TABLE attempts; ALTER TABLE skill_estimates DROP COLUMN last_attempt;"
                      "ALTER TABLE skill_parameters DROP COLUMN fitted_at;"
                      "ALTER TABLE skill_parameters DROP COLUMN answers;"
                      "ALTER TABLE skill_parameters DROP COLUMN students;";
    }
    if (version <= 1) {
        // Version 2: the case-folded username key.
        statements += "DROP INDEX users_by_username_key; ALTER TABLE users DROP COLUMN username_key;";
    }
    statements += "UPDATE schema_version SET version = " + std::to_string(version) + ";";
    ASSERT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
}

}
