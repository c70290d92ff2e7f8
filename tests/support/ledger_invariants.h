#pragma once
// A checker of the contract ledger's invariants over the whole database, for tests that write the
// ledger concurrently:
//   1. the folder tree of each project: live siblings have distinct serials; a live child's parent
//      is live, its attribution is the parent's children prefix and its depth the parent's + 1;
//      a top-level node has an empty attribution;
//   2. every rolled-up total is the sum of its payments: a contract's paid and returned, the same
//      columns of its section row, and the bid section's node totals;
//   3. one contract per section: no two contracts name one section, every section's contract
//      names that section, and every contract whose section exists is the one that section carries.
#include <string>
#include <vector>

#include "datasource/dbhelper.h"

namespace cm::test {

// One line per violation found; empty when the ledger is sound. A failed read is a violation too.
std::vector<std::string> LedgerInvariantViolations(db::Executor& db);

}  // namespace cm::test
