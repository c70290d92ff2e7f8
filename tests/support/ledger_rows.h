#pragma once
// Rows of the contract ledger written by hand, for tests that start from a ledger of their own
// rather than one built through the service.
#include <cstdint>
#include <string>
#include <vector>

namespace cm::test {

// A section of a bid section's contract tree (cm_tree_contracts), with the copies of its
// contract's figures that the section keeps.
struct LedgerSection {
  std::int64_t id = 0;  // the row id; the tree id when 0
  std::int64_t treeId = 0;
  std::int64_t parentId = 0;
  std::string name{};  // "s<treeId>" when empty
  std::int64_t depth = 0;
  std::int64_t serial = 1;
  std::string attribution{};  // the path above it; its code is attribution + serial
  std::int64_t projectId = 0;
  std::int64_t bidsectionId = 0;
  std::int64_t treeType = 1;  // 1 income, 2 expenditure
  std::int64_t contractId = 0;
  std::string contractName{};
  std::string contractPrice = "0.00";
  std::string contractReturned = "0.00";
  std::string contractsPaid = "0.00";
  std::int64_t contractLocking = 0;
};

// Inserts the sections and moves the tree version on; fails the current test on an error.
void InsertLedgerSections(const std::vector<LedgerSection>& sections);

}  // namespace cm::test
