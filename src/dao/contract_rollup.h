#pragma once
// The roll-up of the money received or paid on a contract: recompute the contract's total from
// its payments, derive its status, unlock it, and write the totals into the contract, its section
// row and the bid section's node of the folder tree, all in one transaction.
#include <cstdint>
#include <string_view>

#include "comm/error.h"
#include "datasource/dbhelper.h"

namespace cm::dao::ledger {

// Which table holds the payments and which columns receive the totals.
struct RollUpColumns {
  std::string_view paymentsQuery;  // selects contracts_id, price of a project's bid section
  std::string_view contractUpdate;
  std::string_view sectionUpdate;
  std::string_view treeUpdate;
};

extern const RollUpColumns kReturnsRollUp;
extern const RollUpColumns kPaymentsRollUp;

Error RollUpContract(db::Engine& engine, const RollUpColumns& columns, std::int64_t projectId,
                     std::int64_t bidsectionId, std::int64_t contractsId);

}  // namespace cm::dao::ledger
