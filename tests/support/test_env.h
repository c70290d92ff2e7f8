#pragma once
// The environment that scripts/test.sh prepares: a throw-away MariaDB with the schema loaded,
// the running cm-server, and the secrets it was started with.
#include <string>

#include "datasource/dbhelper.h"

namespace cm::test {

// Settings for this test process from the environment (CM_SIGN_SECRET, CM_COOKIE_SECRET,
// CM_TEST_DB_*); installs them with conf::Set so crypto and the engine see the same values as
// the server. Safe to call many times.
void LoadTestSettings();

// An engine on the test database (CM_TEST_DB_HOST/PORT/USER/PASSWORD/NAME).
db::Engine& TestEngine();

// Empties the named tables (TRUNCATE). Tests that need a clean table call this first.
void ClearTables(std::initializer_list<const char*> tables);

// Executes SQL text on the test database and fails the current test on an error.
void ExecSql(const std::string& sql);
// Moves the stored tree's version on, as an operator must after editing sections by hand, so that
// the running server does not answer a tree view rendered before the edit. ExecSql does it for
// every statement that names cm_tree_contracts.
void MarkSectionsEditedByHand();

}  // namespace cm::test
