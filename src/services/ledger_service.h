#pragma once
// The contract ledger behind the "/api/ledger" routes: the folder and bid-section tree, members
// and their rights, contracts and the ledger's history. Everything is confined to the caller's
// project; ids come in and go out encrypted. One shared instance, built at start-up.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/error.h"
#include "datasource/dbhelper.h"
#include "web/viewmodels/contract.h"
#include "web/viewmodels/ledger.h"
#include "web/viewmodels/ledger_annex.h"
#include "web/viewmodels/permission.h"
#include "web/viewmodels/tree_section_contract.h"

namespace cm::services {

// The account behind a ledger request.
struct LedgerCaller {
  std::int64_t AccountId = 0;
  std::int64_t ProjectId = 0;
  bool IsAdmin = false;
  std::string Name;  // the account's name (its account name when it has none)
};

struct LedgerCallerWithContract {
  std::optional<LedgerCaller> Caller;
  std::optional<std::int64_t> ContractBidsection;
};

struct CreatedBidsectionIds {
  std::int64_t NodeId = 0;
  std::int64_t BidsectionId = 0;
};

struct CreatedContractIds {
  std::int64_t Id = 0;
  std::int64_t TreeId = 0;
};

// Returns are received on income contracts, payments made on expenditure contracts.
enum class MoneyKind { kReturn, kPayment };
enum class MoneyOp { kAdd, kUpdate, kDelete };

// A money write's outcome: the row and the contract's money after it (or, when the write would
// take the total above the price, the contract as it stands with the error "超出合同金额").
struct MoneyWriteResult {
  std::int64_t RowId = 0;
  viewmodels::LedgerMoneyState Contract;
  bool AbovePrice = false;  // the refusal was the price's: Contract tells what it can still take
};

// A client's Idempotency-Key on a creating request (an empty Key: none), with the route and the
// body it came with.
struct IdempotencyKey {
  std::string Key;
  std::string Route;
  std::string_view Body;
};

// How a keyed request went when it wrote nothing: the stored answer of the key's first request
// (same route and body), another request's key, or a first request still running.
enum class KeyOutcome { kFresh, kReplayed, kOtherRequest, kInFlight };
struct KeyedAnswer {
  KeyOutcome Outcome = KeyOutcome::kFresh;
  std::string Answer;  // kReplayed: the first answer's body, byte for byte
};

// The owner row of annexes and the bid section and contract it belongs to.
struct AnnexOwnerIds {
  std::int64_t BidsectionId = 0;
  std::int64_t ContractId = 0;
  // Set when the kind does not fit the owner: answered only once the caller's rights in the
  // owner's bid section are known, so that it tells nothing to one without them.
  Error KindMismatch;
};

// Renders a creating request's answer body from its result; with a key the text is stored with
// the write, in its transaction.
template <class T>
using AnswerRenderer = std::function<std::string(const T&)>;

class LedgerService {
 public:
  virtual ~LedgerService() = default;

  // ---- access (the ledger's one access check uses these)

  // Reads of the access check fail only when the database does ("查询失败", internal).

  // The enabled account with a project; nullopt for any other.
  virtual Result<std::optional<LedgerCaller>> Caller(std::int64_t accountId) = 0;
  // Whether the bid section is a live one of the caller's project.
  virtual Result<bool> BidsectionInProject(const LedgerCaller& caller,
                                           std::int64_t bidsectionId) = 0;
  // Caller(accountId) and, read with it, the bid section of the contract of the caller's project
  // that a request names (nullopt when it names none, or its bid section is deleted).
  virtual Result<LedgerCallerWithContract> CallerWithContract(std::int64_t accountId,
                                                              std::int64_t contractId) = 0;
  // The caller's rights in a bid section of its project (an admin: all of them).
  virtual Result<viewmodels::PermissionSet> RightsIn(const LedgerCaller& caller,
                                                     std::int64_t bidsectionId) = 0;

  // ---- folder and bid-section tree

  // The live tree; a non-admin sees the bid sections it may read (the contract access right) and
  // the folders above them.
  virtual Result<viewmodels::LedgerTree> Tree(const LedgerCaller& caller) = 0;
  virtual Result<std::int64_t> CreateFolder(const LedgerCaller& caller,
                                            const viewmodels::LedgerNodeRequest& request) = 0;
  virtual Result<CreatedBidsectionIds> CreateBidsection(
      const LedgerCaller& caller, const viewmodels::LedgerNodeRequest& request) = 0;
  virtual Error RenameNode(const LedgerCaller& caller,
                           const viewmodels::LedgerNodeRequest& request) = 0;
  virtual Error MoveNode(const LedgerCaller& caller,
                         const viewmodels::LedgerNodeRequest& request) = 0;
  virtual Error DeleteNode(const LedgerCaller& caller,
                           const viewmodels::LedgerNodeRequest& request) = 0;
  virtual Error RestoreNode(const LedgerCaller& caller,
                            const viewmodels::LedgerNodeRequest& request) = 0;

  // ---- members and permissions (bid sections already checked to be the caller's project's)

  virtual Result<std::vector<viewmodels::LedgerMember>> Members(const LedgerCaller& caller,
                                                                std::int64_t bidsectionId) = 0;
  virtual Error AddMember(const LedgerCaller& caller, std::int64_t bidsectionId,
                          std::string_view encryptedAccountId) = 0;
  virtual Error RemoveMember(const LedgerCaller& caller, std::int64_t bidsectionId,
                             std::string_view encryptedAccountId) = 0;
  virtual Error SetPermission(const LedgerCaller& caller, std::int64_t bidsectionId,
                              const viewmodels::Permission& permission) = 0;

  // ---- contracts (bid sections and contracts already checked to be the caller's project's)

  // The sections of one tree of the bid section that can take a contract, under the virtual root.
  virtual Result<viewmodels::TreeSectionContract> Sections(const LedgerCaller& caller,
                                                           std::int64_t bidsectionId,
                                                           std::int64_t treeType) = 0;
  virtual Result<viewmodels::LedgerContractPage> Contracts(
      const LedgerCaller& caller, std::int64_t bidsectionId,
      const viewmodels::LedgerContractQuery& query) = 0;
  virtual Result<viewmodels::LedgerContractView> Contract(const LedgerCaller& caller,
                                                          std::int64_t contractId) = 0;
  virtual Result<CreatedContractIds> CreateContract(
      const LedgerCaller& caller, std::int64_t bidsectionId,
      const viewmodels::LedgerContractRequest& request, const IdempotencyKey& key,
      const AnswerRenderer<CreatedContractIds>& render, KeyedAnswer& keyed) = 0;
  virtual Error UpdateContract(const LedgerCaller& caller, std::int64_t contractId,
                               const viewmodels::Contracts& request) = 0;
  virtual Error CloseContract(const LedgerCaller& caller, std::int64_t contractId) = 0;
  virtual Error UnlockContract(const LedgerCaller& caller, std::int64_t contractId) = 0;
  virtual Error DeleteContract(const LedgerCaller& caller, std::int64_t contractId) = 0;

  // ---- returns and payments (contracts already checked to be the caller's project's)

  virtual Result<viewmodels::LedgerMoneyPage> MoneyRows(const LedgerCaller& caller, MoneyKind kind,
                                                        std::int64_t contractId, std::int64_t page,
                                                        std::int64_t pageSize) = 0;
  // Adds, edits or deletes a row of the contract and rolls its money up, in one transaction. The
  // key counts for adds.
  virtual Result<MoneyWriteResult> WriteMoney(const LedgerCaller& caller, MoneyKind kind,
                                              MoneyOp op, std::int64_t bidsectionId,
                                              std::int64_t contractId,
                                              const viewmodels::LedgerMoneyRequest& request,
                                              const IdempotencyKey& key,
                                              const AnswerRenderer<MoneyWriteResult>& render,
                                              KeyedAnswer& keyed) = 0;

  // ---- annexes: files attached to returns, payments and contracts

  // The owner that a kind (dataType) and an encrypted id name in the caller's project; the error
  // names a bad field, or is the kind's not-found text ("未找到回款", "未找到支付", "未找到合同").
  virtual Result<AnnexOwnerIds> AnnexOwner(const LedgerCaller& caller, std::int64_t dataType,
                                           std::string_view encryptedDataId) = 0;
  // The owner of an annex of the caller's project; "未找到附件" otherwise.
  virtual Result<AnnexOwnerIds> OwnerOfAnnex(const LedgerCaller& caller,
                                             std::string_view encryptedAnnexId) = 0;
  // One page of an owner's annexes (the owner already found by AnnexOwner).
  virtual Result<viewmodels::LedgerAnnexPage> Annexes(
      const LedgerCaller& caller, const viewmodels::LedgerAnnexQuery& query) = 0;
  // Adds an annex (a stored upload or an object-storage key) and keeps its owner's count, with
  // the history, in one transaction; the annex id.
  virtual Result<std::int64_t> AddAnnex(const LedgerCaller& caller, std::int64_t bidsectionId,
                                        const viewmodels::LedgerAnnexRequest& request,
                                        const IdempotencyKey& key,
                                        const AnswerRenderer<std::int64_t>& render,
                                        KeyedAnswer& keyed) = 0;
  virtual Error DeleteAnnex(const LedgerCaller& caller, std::int64_t bidsectionId,
                            std::string_view encryptedAnnexId) = 0;

  // ---- history: of one contract when contractId is not 0, else of one bid section
  virtual Result<viewmodels::LedgerHistoryView> History(const LedgerCaller& caller,
                                                        std::int64_t bidsectionId,
                                                        std::int64_t contractId, std::int64_t page,
                                                        std::int64_t pageSize) = 0;

  // ---- reconciliation report: of the bid section named (checked to be the caller's project's
  // and readable), or with 0 of every live bid section of the project the caller may read (an
  // admin: all; others: those where they hold the contract access right)
  virtual Result<viewmodels::LedgerReport> Report(const LedgerCaller& caller,
                                                  std::int64_t bidsectionId) = 0;
  // The same report as the bytes of an .xlsx workbook, one sheet per bid section.
  virtual Result<std::string> ReportWorkbook(const LedgerCaller& caller,
                                             std::int64_t bidsectionId) = 0;
};

std::unique_ptr<LedgerService> NewLedgerService();
std::unique_ptr<LedgerService> NewLedgerService(db::Engine& engine);

}  // namespace cm::services
