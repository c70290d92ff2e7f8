/*
 * Recomputes totals from the payment rows instead of adjusting the old ones, so running it again
 * on the same rows gives the same result. One pass over the bid section's payments yields two
 * sums: the contract's, which also decides its status, and the whole section's. Both are written
 * in the transaction that read them. The same function serves money received and money paid; the
 * RollUpColumns passed in supplies the four statements.
 */
#include "dao/contract_rollup.h"

#include <spdlog/spdlog.h>

#include <optional>
#include <string>

#include "dao/ledger_support.h"
#include "dao/locked_transaction.h"
#include "datasource/store.h"
#include "models/cm_contracts.h"

namespace cm::dao::ledger {

// RollUpContract binds by position, so both sets must keep this placeholder order: total, status
// and contract id; then total, status, project, bid section and contract id; then total, project
// and bid section.
const RollUpColumns kReturnsRollUp{
    "SELECT contracts_id, price FROM `cm_contracts_return` WHERE  project_id =? and "
    "bidsection_id = ? ",
    "UPDATE `cm_contracts` SET returned=?, status=?, locking=0 WHERE id=?",
    "UPDATE `cm_tree_contracts` SET contract_returned=?, contract_status=?, contract_locking=0 "
    "WHERE project_id=? and bidsection_id=? and contract_id=?",
    "UPDATE `cm_tree` SET contracts_returned=? WHERE project_id=? and bidsection_id=?"};

const RollUpColumns kPaymentsRollUp{
    "SELECT contracts_id, price FROM `cm_contracts_paid` WHERE  project_id =? and "
    "bidsection_id = ? ",
    "UPDATE `cm_contracts` SET paid=?, status=?, locking=0 WHERE id=?",
    "UPDATE `cm_tree_contracts` SET contracts_paid=?, contract_status=?, contract_locking=0 "
    "WHERE project_id=? and bidsection_id=? and contract_id=?",
    "UPDATE `cm_tree` SET contracts_paid=? WHERE project_id=? and bidsection_id=?"};

Error RollUpContract(db::Engine& engine, const RollUpColumns& columns, std::int64_t projectId,
                     std::int64_t bidsectionId, std::int64_t contractsId) {
  // The sums are read and written under the bid section's lock row, so a roll-up always reads
  // every payment committed before it and the last one to commit writes the newest sums.
  auto lock = [&](db::Transaction& tx) {
    return LockLedgerRow(tx, LedgerLock::kRollUp, bidsectionId);
  };
  return InRetriedTransaction(engine, "session出错-db", lock, [&](db::Transaction& tx) -> Error {
    // A contract that does not exist reads as empty: its price counts as 0.
    models::CmContracts contract;
    if (db::Get(tx, contract, {{" id = ? ", {contractsId}}}).err) return Error::Of("未找到合同");

    auto payments = tx.Query(columns.paymentsQuery, {projectId, bidsectionId});
    if (payments.err) {
      spdlog::error("汇总金额, error= {}", payments.err.Text());
      return Error::Of("编辑合同出错-项目节更新失败");
    }

    const int contractColumn = payments.value.ColumnIndex("contracts_id");
    const int priceColumn = payments.value.ColumnIndex("price");
    // Both sums are declared inside the transaction body, so a repeated run starts from 0 and does
    // not add to the previous one.
    double bidsectionSum = 0;
    double contractSum = 0;
    for (const db::Row& row : payments.value.rows) {
      // A NULL price counts as 0.
      const std::optional<std::string>& priceText = row[priceColumn];
      const double price = priceText ? ParseAmount(*priceText) : 0;
      bidsectionSum += price;
      const std::optional<std::string>& owner = row[contractColumn];
      // Ids are compared as text because the row holds text. A payment with a NULL or different
      // contracts_id still counts towards the section's sum, just not the contract's.
      if (owner && *owner == std::to_string(contractsId)) contractSum += price;
    }
    bidsectionSum = RoundAmount(bidsectionSum);
    // Rounding comes before the comparison below, since sums of doubles drift: ten payments of 0.1
    // add up to 0.9999999999999999, which unrounded would fall short of a price of 1 and give
    // status 0.
    contractSum = RoundAmount(contractSum);
    const double price = RoundAmount(ParseAmount(contract.Price));
    // With a price of 1000, payments of 400 and 600 give status 1, and 400 alone gives 0. A price
    // of 0 gives 1 even without payments.
    const std::int64_t status = contractSum >= price ? 1 : 0;

    if (tx.Exec(columns.contractUpdate, {contractSum, status, contractsId}).err)
      return Error::Of("金额更新失败");
    if (tx.Exec(columns.sectionUpdate, {contractSum, status, projectId, bidsectionId, contractsId})
            .err)
      return Error::Of("金额更新失败");
    // The node takes the section's sum: contracts with 300 and 500 received put 800 here,
    // whichever of them was rolled up.
    if (tx.Exec(columns.treeUpdate, {bidsectionSum, projectId, bidsectionId}).err)
      return Error::Of("金额更新失败");
    return {};
  });
}

}  // namespace cm::dao::ledger
