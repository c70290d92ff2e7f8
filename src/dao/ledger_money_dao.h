#pragma once
// Money on the ledger's contracts: returns (received on income contracts, cm_contracts_return)
// and payments (made on expenditure contracts, cm_contracts_paid). Every write and its roll-up
// run in one transaction under the bid section's lock row, in exact decimals: the row, the
// contract's total with its status (unlocked), the section's copies, and the bid section's node
// total, moved by the write's difference.
#include <cstdint>
#include <string>
#include <vector>

#include "comm/datetime.h"
#include "comm/error.h"
#include "dao/idempotency_dao.h"
#include "dao/ledger_history_dao.h"
#include "datasource/dbhelper.h"

namespace cm::dao {

enum class MoneyKind { kReturn, kPayment };

struct MoneyRow {
  std::int64_t Id = 0;
  std::int64_t ContractId = 0;
  std::string Time;   // "YYYY-MM-DD HH:MM:SS" or ""
  std::string Price;  // decimal text
  std::string Way;
  std::string Remarks;
  std::string CreateUser;
  std::int64_t AccountId = 0;
  std::int64_t Annexes = 0;
  std::string CreateTime;
};

struct MoneyPage {
  std::int64_t Total = 0;
  std::vector<MoneyRow> Rows;
};

// One write: an add (RowId 0), an edit or a delete of row RowId of a contract.
struct MoneyWrite {
  MoneyKind Kind = MoneyKind::kReturn;
  std::int64_t ProjectId = 0;
  std::int64_t BidsectionId = 0;
  std::int64_t ContractId = 0;
  std::int64_t RowId = 0;
  DateTime Time;
  std::int64_t Cents = 0;
  std::string Way;
  std::string Remarks;
  std::string CreateUser;
  std::int64_t AccountId = 0;
  bool AllowOverpayment = false;
};

// The contract after the write (or, when the guard refused it, as it stands).
struct MoneyWritten {
  std::int64_t RowId = 0;
  std::int64_t TotalCents = 0;  // returned or paid
  std::int64_t PriceCents = 0;
  std::int64_t Status = 0;
  std::int64_t Locking = 0;
  bool AbovePrice = false;  // refused: the total would go above the price
};

class LedgerMoneyDao {
 public:
  explicit LedgerMoneyDao(db::Engine& engine) : engine_(engine) {}

  // One page (from 1) of a contract's rows, newest first, with their count.
  Result<MoneyPage> List(MoneyKind kind, std::int64_t projectId, std::int64_t contractId,
                         std::int64_t page, std::int64_t pageSize);

  // The writes refuse, writing nothing: "未找到合同"; a return on an expenditure contract or a
  // payment on an income one ("回款只能登记在收入合同上" / "支付只能登记在支出合同上"); a closed
  // contract ("合同已关闭"); a row that is not the contract's ("未找到回款" / "未找到支付"); and,
  // unless AllowOverpayment, a total above the contract's price ("超出合同金额", with the
  // contract as it stands in the value). history is appended in the same transaction.
  // A keyed add claims its key first in the same transaction (see LedgerDao::CreateContract).
  Result<MoneyWritten> Add(const MoneyWrite& write, LedgerHistoryEntry history,
                           const KeyedWrite<MoneyWritten>* keyed = nullptr);
  Result<MoneyWritten> Update(const MoneyWrite& write, LedgerHistoryEntry history);
  // Deletes the row with its annexes.
  Result<MoneyWritten> Delete(const MoneyWrite& write, LedgerHistoryEntry history);

 private:
  enum class Op { kAdd, kUpdate, kDelete };
  Result<MoneyWritten> Write(Op op, const MoneyWrite& write, LedgerHistoryEntry history,
                             const KeyedWrite<MoneyWritten>* keyed);

  db::Engine& engine_;
};

}  // namespace cm::dao
