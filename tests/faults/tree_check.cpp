// cm-tree-check: checks the section tree's and the ledger's invariants on the database named by
// CM_TEST_DB_* (for the fault and cluster scripts, which edit through running servers), with the
// store check of cm-admin. Prints one line per violation and exits 1 when there is any, 2 when
// the database cannot be read.
#include <iostream>

#include "services/consistency_service.h"
#include "support/test_env.h"

int main() {
  cm::services::ConsistencyService checker(cm::test::TestEngine());
  auto report = checker.Check();
  if (report.err) {
    std::cerr << "cm-tree-check: cannot read the tree: " << report.err.Text() << "\n";
    return 2;
  }
  std::size_t violations = 0;
  for (const auto& finding : report.value.Findings) {
    std::cout << cm::services::FindingLine(finding) << "\n";
    ++violations;
  }
  std::cout << "cm-tree-check: " << report.value.Sections << " sections, " << violations
            << " violations\n";
  return violations == 0 ? 0 : 1;
}
