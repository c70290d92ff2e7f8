#pragma once
// The one implementation of LedgerService; its operations are spread over ledger_*.cpp files by
// topic.
#include "dao/annex_dao.h"
#include "dao/bid_account_dao.h"
#include "dao/contract_dao.h"
#include "dao/ledger_annex_dao.h"
#include "dao/ledger_dao.h"
#include "dao/ledger_history_dao.h"
#include "dao/ledger_money_dao.h"
#include "dao/ledger_report_dao.h"
#include "dao/permission_account_dao.h"
#include "dao/project_account_dao.h"
#include "dao/tree_contract_dao.h"
#include "dao/tree_dao.h"
#include "dao/upload_dao.h"
#include "services/ledger_service.h"

namespace cm::services {

class ledgerService final : public LedgerService {
 public:
  explicit ledgerService(db::Engine& engine);

  Result<std::optional<LedgerCaller>> Caller(std::int64_t accountId) override;
  Result<bool> BidsectionInProject(const LedgerCaller& caller, std::int64_t bidsectionId) override;
  Result<LedgerCallerWithContract> CallerWithContract(std::int64_t accountId,
                                                      std::int64_t contractId) override;
  Result<viewmodels::PermissionSet> RightsIn(const LedgerCaller& caller,
                                             std::int64_t bidsectionId) override;

  Result<viewmodels::LedgerTree> Tree(const LedgerCaller& caller) override;
  Result<std::int64_t> CreateFolder(const LedgerCaller& caller,
                                    const viewmodels::LedgerNodeRequest& request) override;
  Result<CreatedBidsectionIds> CreateBidsection(
      const LedgerCaller& caller, const viewmodels::LedgerNodeRequest& request) override;
  Error RenameNode(const LedgerCaller& caller,
                   const viewmodels::LedgerNodeRequest& request) override;
  Error MoveNode(const LedgerCaller& caller, const viewmodels::LedgerNodeRequest& request) override;
  Error DeleteNode(const LedgerCaller& caller,
                   const viewmodels::LedgerNodeRequest& request) override;
  Error RestoreNode(const LedgerCaller& caller,
                    const viewmodels::LedgerNodeRequest& request) override;

  Result<std::vector<viewmodels::LedgerMember>> Members(const LedgerCaller& caller,
                                                        std::int64_t bidsectionId) override;
  Error AddMember(const LedgerCaller& caller, std::int64_t bidsectionId,
                  std::string_view encryptedAccountId) override;
  Error RemoveMember(const LedgerCaller& caller, std::int64_t bidsectionId,
                     std::string_view encryptedAccountId) override;
  Error SetPermission(const LedgerCaller& caller, std::int64_t bidsectionId,
                      const viewmodels::Permission& permission) override;

  Result<viewmodels::TreeSectionContract> Sections(const LedgerCaller& caller,
                                                   std::int64_t bidsectionId,
                                                   std::int64_t treeType) override;
  Result<viewmodels::LedgerContractPage> Contracts(
      const LedgerCaller& caller, std::int64_t bidsectionId,
      const viewmodels::LedgerContractQuery& query) override;
  Result<viewmodels::LedgerContractView> Contract(const LedgerCaller& caller,
                                                  std::int64_t contractId) override;
  Result<CreatedContractIds> CreateContract(const LedgerCaller& caller, std::int64_t bidsectionId,
                                            const viewmodels::LedgerContractRequest& request,
                                            const IdempotencyKey& key,
                                            const AnswerRenderer<CreatedContractIds>& render,
                                            KeyedAnswer& keyed) override;
  Error UpdateContract(const LedgerCaller& caller, std::int64_t contractId,
                       const viewmodels::Contracts& request) override;
  Error CloseContract(const LedgerCaller& caller, std::int64_t contractId) override;
  Error UnlockContract(const LedgerCaller& caller, std::int64_t contractId) override;
  Error DeleteContract(const LedgerCaller& caller, std::int64_t contractId) override;

  Result<viewmodels::LedgerMoneyPage> MoneyRows(const LedgerCaller& caller, MoneyKind kind,
                                                std::int64_t contractId, std::int64_t page,
                                                std::int64_t pageSize) override;
  Result<MoneyWriteResult> WriteMoney(const LedgerCaller& caller, MoneyKind kind, MoneyOp op,
                                      std::int64_t bidsectionId, std::int64_t contractId,
                                      const viewmodels::LedgerMoneyRequest& request,
                                      const IdempotencyKey& key,
                                      const AnswerRenderer<MoneyWriteResult>& render,
                                      KeyedAnswer& keyed) override;

  Result<AnnexOwnerIds> AnnexOwner(const LedgerCaller& caller, std::int64_t dataType,
                                   std::string_view encryptedDataId) override;
  Result<AnnexOwnerIds> OwnerOfAnnex(const LedgerCaller& caller,
                                     std::string_view encryptedAnnexId) override;
  Result<viewmodels::LedgerAnnexPage> Annexes(const LedgerCaller& caller,
                                              const viewmodels::LedgerAnnexQuery& query) override;
  Result<std::int64_t> AddAnnex(const LedgerCaller& caller, std::int64_t bidsectionId,
                                const viewmodels::LedgerAnnexRequest& request,
                                const IdempotencyKey& key,
                                const AnswerRenderer<std::int64_t>& render,
                                KeyedAnswer& keyed) override;
  Error DeleteAnnex(const LedgerCaller& caller, std::int64_t bidsectionId,
                    std::string_view encryptedAnnexId) override;

  Result<viewmodels::LedgerHistoryView> History(const LedgerCaller& caller,
                                                std::int64_t bidsectionId, std::int64_t contractId,
                                                std::int64_t page, std::int64_t pageSize) override;

  Result<viewmodels::LedgerReport> Report(const LedgerCaller& caller,
                                          std::int64_t bidsectionId) override;
  Result<std::string> ReportWorkbook(const LedgerCaller& caller,
                                     std::int64_t bidsectionId) override;

 private:
  // A history entry of the caller's project, made by the caller.
  static dao::LedgerHistoryEntry Entry(const LedgerCaller& caller, std::string_view operation);
  // The account of the caller's project that encryptedAccountId names: "未找到账号" otherwise.
  Result<models::CmProjectAccount> AccountInProject(const LedgerCaller& caller,
                                                    std::string_view encryptedAccountId);
  // Adds (add) or removes the account's membership of the bid section, with its history.
  Error ChangeMembership(const LedgerCaller& caller, std::int64_t bidsectionId,
                         std::string_view encryptedAccountId, bool add);
  // How a write of the contract key is recorded: by the caller, with the contract's pictures.
  static dao::ContractRecord ContractEntry(const LedgerCaller& caller, std::string_view operation,
                                           const dao::ContractKey& key);
  // The bid sections the caller may read: those where it holds the contract access right, the
  // right every read route asks; nullopt for an admin, who reads all.
  Result<std::optional<std::vector<std::int64_t>>> ReadableBidsections(const LedgerCaller& caller);
  // The contract of the caller's project that contractId names while its bid section is live:
  // "未找到合同" otherwise.
  Result<models::CmContracts> ContractInProject(const LedgerCaller& caller,
                                                std::int64_t contractId);
  // The live node of the caller's project that encryptedId names: "未找到节点" otherwise.
  Result<models::CmTree> NodeInProject(const LedgerCaller& caller, std::string_view encryptedId);

  dao::LedgerDao ledgerDao_;
  dao::LedgerHistoryDao historyDao_;
  dao::LedgerMoneyDao moneyDao_;
  dao::LedgerReportDao reportDao_;
  dao::TreeDao treeDao_;
  dao::ContractDao contractDao_;
  dao::TreeContractDao treeContractDao_;
  dao::BidAccountDao bidAccountDao_;
  dao::PermissionAccountDao permissionDao_;
  dao::ProjectAccountDao accountDao_;
  dao::AnnexDao annexDao_;
  dao::LedgerAnnexDao ledgerAnnexDao_;
  dao::UploadDao uploadDao_;
};

// The claim of a request's key, by the caller.
dao::IdempotencyClaim ClaimOf(const LedgerCaller& caller, const IdempotencyKey& key);
// After a keyed write that wrote nothing because of its key: how the request went (kFresh when
// failed is another failure).
KeyedAnswer KeyedOutcome(const Error& failed, const dao::IdempotencyClaim& claim,
                         const dao::StoredKey& stored);

// Texts of the ledger's request checks, in the validation error's form ("key: message.").
Error FieldError(std::string_view key, std::string_view message);
// Characters (not bytes) of a UTF-8 text.
std::size_t CharCount(std::string_view text);

}  // namespace cm::services
