#pragma once
// The one implementation of ContractService; its operations are spread over
// contract_service*.cpp files by topic.
#include "dao/annex_dao.h"
#include "dao/contract_dao.h"
#include "dao/tree_contract_dao.h"
#include "dao/tree_dao.h"
#include "dao/tree_history_dao.h"
#include "dao/upload_dao.h"
#include "services/contract_service.h"
#include "web/viewmodels/contract.h"

namespace cm::services {

class contractService final : public ContractService {
 public:
  explicit contractService(db::Engine& engine);

  // ---- tree views and section documents (reading endpoints)
  viewmodels::TreeSectionContract GetSecionTree(std::string_view operation) override;
  VersionedSectionTree GetSecionTreeVersioned(std::string_view operation) override;
  Result<std::int64_t> GetSecionTreeVersion() override;
  SectionDocuments GetSection(std::int64_t id) override;
  Result<viewmodels::TreeSectionContract> ValidRuleGet(const http::Context& ctx) override;
  Result<viewmodels::TreeSectionContract> ValidRuleSectionNot(const http::Context& ctx) override;

  // ---- templates and tree creation
  Error SetSection(Actor actor = {}) override;
  Result<viewmodels::TreeSectionContract> ValidRuleTemplate(const http::Context& ctx) override;

  // ---- section editing and moves
  Result<viewmodels::TreeSectionContract> ValidRuleSectionAdd(const http::Context& ctx) override;
  Result<viewmodels::TreeSectionContract> ValidRuleSectionDelete(const http::Context& ctx) override;
  Result<viewmodels::TreeSectionContract> ValidRuleDepth(const http::Context& ctx) override;
  Result<viewmodels::TreeSectionContract> ValidRuleSerial(const http::Context& ctx) override;
  Result<std::int64_t> SectionAdd(const viewmodels::TreeSectionContract& sectionData,
                                  Actor actor = {}) override;
  Error SectionSave(const viewmodels::TreeSectionContract& sectionData, Actor actor = {}) override;
  Error SectionDelete(std::int64_t treeId, Actor actor = {}) override;
  Error MoveSerial(const viewmodels::TreeSectionContract& sectionData, Actor actor = {}) override;
  Error MoveDepth(const viewmodels::TreeSectionContract& sectionData, Actor actor = {}) override;
  Error UpdateSerial(const viewmodels::TreeSectionContract& sectionData, Actor actor = {}) override;

  // ---- history of tree edits (contract_section_history_service.cpp)
  Result<viewmodels::TreeHistoryPage> GetSectionHistory(std::string_view encryptedId,
                                                        std::int64_t page) override;
  Result<viewmodels::TreeHistoryPage> GetSectionHistory(std::string_view encryptedId,
                                                        std::string_view operation,
                                                        std::int64_t page) override;
  Result<viewmodels::TreeRestoreRequest> ValidRuleSectionRestore(const http::Context& ctx) override;
  Result<viewmodels::RestoredSection> SectionRestore(std::string_view encryptedHistoryId,
                                                     Actor actor = {}) override;

  // ---- the tree as a spreadsheet (contract_section_excel_service.cpp)
  Result<std::string> ExportSections() override;
  Result<viewmodels::SectionImportResult> ImportSections(std::string_view xlsx,
                                                         std::string_view encryptedId, bool dryRun,
                                                         Actor actor) override;

  // ---- document attachment (contract_file_service.cpp)
  Result<std::string> SaveUpload(std::string_view Location, std::string_view Filename,
                                 std::string_view ext) override;
  Error UpdateContractId(std::int64_t id, std::int64_t contractId) override;
  Result<viewmodels::TreeSectionContract> ValidRuleUpdateFile(const http::Context& ctx) override;

  // ---- contract creation on a section (ledger)
  // Methods of this implementation only; no route reaches them.

  // The body as JSON checked by ValidateAdd, with Code, Name and Price HTML-escaped. The record
  // read so far comes back with the error.
  Result<viewmodels::Contracts> ValidRuleContractAdd(const http::Context& ctx);
  // A new last child, ready to carry a contract, of the section whose encrypted tree id is
  // sectionData.Id (uses Name and Code2); it takes its parent's project, bid section and tree type.
  Result<models::CmTreeContracts> ContractSectionAdd(
      const viewmodels::TreeSectionContract& sectionData);
  // Creates a contract of the requested type (income unless 2) on the section treeId, in the
  // section's project and bid section.
  Error Add(const viewmodels::Contracts& contractData, std::int64_t treeId);
  // The sections of one tree of a bid section that carry no contract, as a tree view under the
  // virtual root.
  viewmodels::TreeSectionContract GetSecionTreeNotContract(std::int64_t bidsectionId,
                                                           std::int64_t projectId,
                                                           std::int64_t treeType);

 private:
  dao::TreeContractDao treeContractDao_;
  dao::ContractDao contractDao_;
  dao::TreeDao treeDao_;
  dao::AnnexDao annexDao_;
  dao::UploadDao uploadDao_;
  dao::TreeHistoryDao treeHistoryDao_;
};

}  // namespace cm::services
