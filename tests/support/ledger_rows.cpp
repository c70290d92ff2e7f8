/*
 * Writes contract tree rows straight into cm_tree_contracts, working out the code of each and the
 * id and name that a test leaves unset.
 */
#include "support/ledger_rows.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace cm::test {

void InsertLedgerSections(const std::vector<LedgerSection>& sections) {
  for (const LedgerSection& s : sections) {
    // With treeId 7, attribution "1-" and serial 2, a zero id becomes 7, an empty name "s7", and
    // the code is "1-2".
    auto done = TestEngine().Exec(
        "INSERT INTO cm_tree_contracts (id, tree_id, parent_id, name, code, depth, serial, "
        "attribution, sort, contract_id, contract_id2, contract_name, project_id, bidsection_id, "
        "tree_type, contract_price, contract_returned, contracts_paid, contract_locking) VALUES "
        "(?, ?, ?, ?, ?, ?, ?, ?, 0, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?)",
        {s.id != 0 ? s.id : s.treeId, s.treeId, s.parentId,
         s.name.empty() ? "s" + std::to_string(s.treeId) : s.name,
         s.attribution + std::to_string(s.serial), s.depth, s.serial, s.attribution, s.contractId,
         s.contractName, s.projectId, s.bidsectionId, s.treeType, s.contractPrice,
         s.contractReturned, s.contractsPaid, s.contractLocking});
    // ASSERT returns from this function at the first error: earlier rows stay and the call after
    // the loop is not reached.
    ASSERT_FALSE(done.err) << done.err.Text() << " inserting section " << s.treeId;
  }
  MarkSectionsEditedByHand();
}

}  // namespace cm::test
