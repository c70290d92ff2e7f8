// Members of a bid section: the check of a membership change and the list.
#include "dao/ledger_dao.h"

#include <optional>

#include "dao/contract_dao.h"
#include "dao/ledger_support.h"
#include "dao/locked_transaction.h"
#include "dao/tree_contract_dao.h"
#include "datasource/store.h"

namespace cm::dao {

using ledger::IntOf;
using ledger::ScalarIn;
using models::CmContracts;
using models::CmTreeContracts;

// Returns a step to be run later, which is why it captures its arguments by value. It only checks;
// the membership change itself belongs in the same transaction.
TxStep LedgerDao::MembershipStep(std::int64_t projectId, std::int64_t bidsectionId,
                                 std::int64_t accountId, bool member) {
  return [=](db::Transaction& tx) -> Error {
    // Locked before the count, so that two changes made through this step for one bid section
    // cannot both decide on the same state.
    if (Error err = LockLedgerRow(tx, LedgerLock::kRollUp, bidsectionId)) return err;
    if (Error err = RequireLiveBidsection(tx, projectId, bidsectionId)) return err;
    auto rows = ScalarIn(tx,
                         "SELECT COUNT(*) FROM `cm_bid_account` WHERE project_id=? and "
                         "bidsection_id=? and account_id=?",
                         {projectId, bidsectionId, accountId});
    if (rows.err) return rows.err;
    if (member && rows.value == 0) return Error::Conflict("该账号不是标段成员");
    if (!member && rows.value != 0) return Error::Conflict("该账号已是标段成员");
    return {};
  };
}

// Members without a permission row are kept, with empty permission texts, thanks to the LEFT JOIN;
// a membership whose account row no longer exists is dropped by the inner join. The order is that
// of the membership rows' ids.
Result<std::vector<MemberRow>> LedgerDao::ListMembers(std::int64_t projectId,
                                                      std::int64_t bidsectionId) {
  auto rows = engine_.Query(
      "SELECT b.account_id, a.account, a.name, p.contract_permission, p.quality_permission, "
      "p.safe_permission FROM `cm_bid_account` b JOIN `cm_project_account` a ON a.id = "
      "b.account_id LEFT JOIN `cm_permission_account` p ON p.project_id = b.project_id and "
      "p.bidsection_id = b.bidsection_id and p.account_id = b.account_id WHERE b.project_id=? and "
      "b.bidsection_id=? ORDER BY b.id",
      {projectId, bidsectionId});
  std::vector<MemberRow> members;
  if (rows.err) return {{}, rows.err};
  // The values are placed by position, so the SELECT list must stay in the order of MemberRow's
  // fields; NULL texts become empty strings.
  for (const db::Row& row : rows.value.rows)
    members.push_back({IntOf(row[0]), row[1].value_or(""), row[2].value_or(""), row[3].value_or(""),
                       row[4].value_or(""), row[5].value_or("")});
  return {std::move(members), {}};
}

}  // namespace cm::dao
