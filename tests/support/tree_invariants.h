#pragma once
// A checker of the section tree's invariants over the whole cm_tree_contracts table, for tests
// that edit the tree (including concurrent and load tests):
//   1. tree_id is unique and every non-top-level parent_id names an existing tree_id;
//   2. siblings have distinct serials;
//   3. code = attribution + serial;
//   4. a child's attribution is its parent's children prefix and its depth is the parent's + 1
//      (a top-level section has depth 0 and an empty attribution).
#include <string>
#include <vector>

#include "datasource/dbhelper.h"

namespace cm::test {

// One line per violation found; empty when the tree is sound. A failed read is a violation too.
std::vector<std::string> TreeInvariantViolations(db::Executor& db);

}  // namespace cm::test
