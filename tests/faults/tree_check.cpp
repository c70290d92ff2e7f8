// cm-tree-check: checks the section tree's and the ledger's invariants on the database named by
// CM_TEST_DB_* (for the fault and cluster scripts, which edit through running servers). Prints
// one line per violation and exits 1 when there is any, 2 when the database cannot be read.
#include <iostream>

#include "support/ledger_invariants.h"
#include "support/test_env.h"
#include "support/tree_invariants.h"

int main() {
  cm::db::Engine& engine = cm::test::TestEngine();
  auto count = engine.Query("SELECT COUNT(*) FROM cm_tree_contracts", {});
  if (count.err) {
    std::cerr << "cm-tree-check: cannot read the tree: " << count.err.Text() << "\n";
    return 2;
  }
  auto violations = cm::test::TreeInvariantViolations(engine);
  for (auto& line : cm::test::LedgerInvariantViolations(engine))
    violations.push_back(std::move(line));
  for (const auto& line : violations) std::cout << line << "\n";
  std::cout << "cm-tree-check: " << count.value.rows[0][0].value_or("0") << " sections, "
            << violations.size() << " violations\n";
  return violations.empty() ? 0 : 1;
}
