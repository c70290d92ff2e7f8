/*
 * Runs the service's own consistency check over the whole store and keeps the findings on the
 * folder tree and the ledger, one line each.
 */
#include "support/ledger_invariants.h"

#include "services/consistency_service.h"

namespace cm::test {

std::vector<std::string> LedgerInvariantViolations(db::Engine& db) {
  services::ConsistencyService checker(db);
  auto report = checker.Check();
  if (report.err) return {"cannot read the store: " + report.err.Text()};
  std::vector<std::string> violations;
  // Findings of other areas are left out, so they don't fail a ledger test.
  for (const auto& finding : report.value.Findings) {
    if (finding.Area == services::CheckArea::kFolderTree ||
        finding.Area == services::CheckArea::kLedger)
      violations.push_back(services::FindingLine(finding));
  }
  return violations;
}

}  // namespace cm::test
