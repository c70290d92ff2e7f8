#pragma once
// Annexes of the ledger's rows as the ledger writes them: proofs of returns and payments and the
// files of contracts. An add or a delete keeps the owner row's annex count equal to its annexes
// and appends to the ledger's history, in one transaction under the bid section's lock row (the
// one money writes take), so concurrent writers on one owner lose nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "comm/error.h"
#include "dao/idempotency_dao.h"
#include "dao/ledger_history_dao.h"
#include "datasource/dbhelper.h"

namespace cm::dao {

// cm_annex.data_type of the owners the ledger has.
inline constexpr std::int64_t kAnnexReturnProof = 1;              // a row of cm_contracts_return
inline constexpr std::int64_t kAnnexIncomeContractFile = 4;       // an income contract
inline constexpr std::int64_t kAnnexPaymentProof = 5;             // a row of cm_contracts_paid
inline constexpr std::int64_t kAnnexExpenditureContractFile = 6;  // an expenditure contract

// Whether the ledger has owners of this kind.
bool IsLedgerAnnexKind(std::int64_t dataType);
// The contracts_type a kind's owner stands on (1 income, 2 expenditure).
std::int64_t ContractsTypeOfAnnexKind(std::int64_t dataType);

// An owner row of the project and the contract it belongs to; DataId 0 when there is none.
struct AnnexOwner {
  std::int64_t DataType = 0;
  std::int64_t DataId = 0;
  std::int64_t BidsectionId = 0;
  std::int64_t ContractId = 0;
  std::int64_t ContractsType = 0;
  std::int64_t ContractStatus = 0;
};

struct AnnexAdd {
  std::int64_t ProjectId = 0;
  std::int64_t BidsectionId = 0;  // the owner's, as the access check found it
  std::int64_t DataType = 0;
  std::int64_t DataId = 0;
  std::int64_t AccountId = 0;
  std::string Name;
  std::string OssUrl;
};

class LedgerAnnexDao {
 public:
  explicit LedgerAnnexDao(db::Engine& engine) : engine_(engine) {}

  // The owner of kind dataType with id dataId in the project.
  Result<AnnexOwner> Owner(std::int64_t projectId, std::int64_t dataType, std::int64_t dataId);
  // The owner of the annex annexId, when it is one of the project's.
  Result<AnnexOwner> OwnerOfAnnex(std::int64_t projectId, std::int64_t annexId);

  // The writes refuse, writing nothing: an owner that is gone or of another bid section (the
  // owner kind's "未找到回款" / "未找到支付" / "未找到合同"; for a delete "未找到附件"), a kind
  // that does not fit the owner's contract ("dataType: 附件类型与所属记录不符."), and a closed
  // contract
  // ("合同已关闭"). A keyed add claims its key first in the same transaction.
  Result<std::int64_t> Add(const AnnexAdd& add, LedgerHistoryEntry history,
                           const KeyedWrite<std::int64_t>* keyed = nullptr);
  Error Delete(std::int64_t projectId, std::int64_t bidsectionId, std::int64_t annexId,
               LedgerHistoryEntry history);

  // A step that deletes every annex of one owner (with the owner's own delete).
  static TxStep DeleteOwnerAnnexesStep(std::int64_t dataType, std::int64_t dataId);

 private:
  db::Engine& engine_;
};

// The text that refuses a write on an owner of this kind that does not exist.
std::string_view AnnexOwnerMissing(std::int64_t dataType);

}  // namespace cm::dao
