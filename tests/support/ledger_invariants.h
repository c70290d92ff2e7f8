#pragma once
// The contract ledger's invariants over the whole database, for tests that write the ledger
// concurrently, as the store check of cm-admin finds them: the folder tree of each project
// (parents, depth, attribution, distinct sibling serials), every rolled-up total equal to the sum
// of its payments, and one contract per section.
#include <string>
#include <vector>

#include "datasource/dbhelper.h"

namespace cm::test {

// One line per violation found; empty when the ledger is sound. A failed read is a violation too.
std::vector<std::string> LedgerInvariantViolations(db::Engine& db);

}  // namespace cm::test
