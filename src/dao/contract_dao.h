#pragma once
// Contracts (cm_contracts) and the copy of each contract that its section row in
// cm_tree_contracts carries. Every write keeps the two in step inside one transaction.
#include <cstdint>
#include <string_view>
#include <vector>

#include "comm/error.h"
#include "dao/ledger_history_dao.h"
#include "datasource/dbhelper.h"
#include "models/cm_contracts.h"

namespace cm::dao {

class ContractDao {
 public:
  explicit ContractDao(db::Engine& engine) : engine_(engine) {}

  // Reads do not report failures: a missing contract has Id 0, a failed list read is empty.
  models::CmContracts Get(std::int64_t id);
  models::CmContracts GetInProjectAndBidsection(std::int64_t id, std::int64_t projectId,
                                                std::int64_t bidsectionId);
  std::vector<models::CmContracts> GetByCode(std::int64_t projectId, std::int64_t bidsectionId,
                                             std::string_view code, std::int64_t contractsType);
  std::vector<models::CmContracts> GetType(std::int64_t bidsectionId, std::int64_t projectId,
                                           std::int64_t contractsType);
  // The contracts of GetType created within the year, both ends included.
  std::vector<models::CmContracts> GetTypeYear(std::int64_t bidsectionId, std::int64_t projectId,
                                               std::int64_t contractsType, int year);
  // Contracts of a type in a bid section; 0 when the count fails.
  Result<std::int64_t> CountRuleCode(std::int64_t bid, std::int64_t contractType);

  // Inserts the contract (its id written back) and links its section row.
  Error Add(models::CmContracts& contractData);
  // Add's work inside tx: "该项目节上已经存在合同" when the section carries a contract already.
  static Error InsertAndLink(db::Transaction& tx, models::CmContracts& added);

  // The writes below run also, when set, inside their transaction before it commits.
  // Updates the contract by the record update rule plus columns, derives its status from its
  // returns (an expenditure contract: its payments) and copies name, price and status to its
  // section row.
  Error Update(const models::CmContracts& contractsCm, const std::vector<std::string_view>& columns,
               std::int64_t projectId, std::int64_t bidsectionId, std::int64_t treeId,
               const TxStep& also = {});
  // Removes an income contract, its section row and its returns.
  Error Delete(std::int64_t projectId, std::int64_t bidsectionId, std::int64_t treeId,
               std::int64_t id, const TxStep& also = {});
  // Removes an expenditure contract, its section row and its payments.
  Error DeleteExpenditure(std::int64_t projectId, std::int64_t bidsectionId, std::int64_t treeId,
                          std::int64_t id, const TxStep& also = {});
  // Status 2 and locked, on the contract and its section row (selected by id and treeId only).
  Error Close(std::int64_t projectId, std::int64_t bidsectionId, std::int64_t treeId,
              std::int64_t id, const TxStep& also = {});
  // Status 1 and unlocked, on the contract and its section row (selected by id and treeId only).
  Error Unlock(std::int64_t projectId, std::int64_t bidsectionId, std::int64_t treeId,
               std::int64_t id, const TxStep& also = {});

 private:
  struct DeleteTexts;
  Error deleteWithPayments(const DeleteTexts& texts, std::int64_t projectId,
                           std::int64_t bidsectionId, std::int64_t treeId, std::int64_t id,
                           const TxStep& also);
  // Update's status, section copy and commit, given the contract's returns or payments.
  template <class Payment>
  Error finishUpdate(db::Transaction& tx, const models::CmContracts& contractsCm,
                     const std::vector<Payment>& rows, std::int64_t projectId,
                     std::int64_t bidsectionId, std::int64_t treeId, const TxStep& also);

  db::Engine& engine_;
};

}  // namespace cm::dao
