#pragma once
// Contracts (cm_contracts) and the copy of each contract that its section row in
// cm_tree_contracts carries. Every write keeps the two in step inside one transaction; the
// ledger's writes of a contract run under its bid section's lock row and decide on what they read
// there.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/error.h"
#include "comm/ledger_rules.h"
#include "dao/ledger_history_dao.h"
#include "datasource/dbhelper.h"
#include "models/cm_contracts.h"

namespace cm::dao {

// The one way to a contract's section row: by project, bid section and contract (the index
// idx_tree_contracts_contract), three arguments in that order.
inline constexpr std::string_view kContractSectionWhere =
    "project_id=? and bidsection_id=? and contract_id=?";

// The contract a ledger write names: it is found again under its bid section's lock.
struct ContractKey {
  std::int64_t ProjectId = 0;
  std::int64_t BidsectionId = 0;
  std::int64_t Id = 0;
};

// How a ledger write of a contract is recorded: Entry, its Before and After made by Describe of
// the contract as read under the lock and as written.
struct ContractRecord {
  LedgerHistoryEntry Entry;
  std::function<std::string(const models::CmContracts&)> Describe;
};

// A contract's money as the rules take it.
ledger_rules::ContractMoney MoneyOf(const models::CmContracts& contract);

// Inside a transaction that holds the bid section's lock row: the contract of key while its bid
// section is live (a contract of a deleted bid section, or of one below a deleted folder, is gone
// until it is restored); nullopt when there is none. The row is locked; read are the columns that
// place it and that its money, status and history picture need (not its texts).
Result<std::optional<models::CmContracts>> ReadLiveContract(db::Transaction& tx,
                                                            const ContractKey& key);
// Inside such a transaction: "未找到标段" unless the bid section is a live one of the project.
Error RequireLiveBidsection(db::Transaction& tx, std::int64_t projectId, std::int64_t bidsectionId);
// Inside such a transaction: the contract count and the income and expenditure totals of the bid
// section's nodes, from its contracts.
Error RefreshBidFigures(db::Transaction& tx, std::int64_t projectId, std::int64_t bidsectionId);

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

  // The writes below run in one transaction under the bid section's lock row, retried when they
  // lose a deadlock, and refuse with "未找到合同" when the contract is gone (see
  // ReadLiveContract). Each appends its history entry in the same transaction.

  // Writes the non-empty fields of edit and the named columns, derives the status anew and copies
  // name, price and status to the section row; the bid section's figures follow. Refused: a
  // closed contract ("合同已关闭"); a price below what was already received or paid
  // ("合同金额低于已收付金额").
  Error Update(const models::CmContracts& edit, const std::vector<std::string_view>& columns,
               const ContractKey& key, ContractRecord record);
  // Removes an income contract and its section row (with the contract's files); refused while it
  // has returns ("合同已有回款或支付记录,不能删除").
  Error Delete(const ContractKey& key, ContractRecord record);
  // The same for an expenditure contract and its payments.
  Error DeleteExpenditure(const ContractKey& key, ContractRecord record);
  // Status 2 and locked, on the contract and its section row.
  Error Close(const ContractKey& key, ContractRecord record);
  // Unlocked, with the status its money gives, on the contract and its section row.
  Error Unlock(const ContractKey& key, ContractRecord record);

 private:
  Error deleteContract(std::int64_t contractsType, const ContractKey& key, ContractRecord record);
  // Runs change on the contract read under the lock; change edits the record that is then
  // written back (status and locking on the contract and its section row) and recorded.
  Error changeState(std::string_view failure, const ContractKey& key, ContractRecord record,
                    const std::function<Error(models::CmContracts&)>& change);

  db::Engine& engine_;
};

}  // namespace cm::dao
