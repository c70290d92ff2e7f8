#pragma once
// The one implementation of ContractService; its operations are spread over
// contract_service*.cpp files by topic.
#include "dao/annex_dao.h"
#include "dao/contract_dao.h"
#include "dao/contract_paid_dao.h"
#include "dao/contract_return_dao.h"
#include "dao/tree_contract_dao.h"
#include "dao/tree_dao.h"
#include "dao/upload_dao.h"
#include "services/contract_service.h"

namespace cm::services {

class contractService final : public ContractService {
 public:
  explicit contractService(db::Engine& engine);

  // ---- tree views and section documents (reading endpoints)
  viewmodels::TreeSectionContract GetSecionTree(std::string_view operation) override;
  SectionDocuments GetSection(std::int64_t id) override;
  Result<viewmodels::TreeSectionContract> ValidRuleGet(const http::Context& ctx) override;
  Result<viewmodels::TreeSectionContract> ValidRuleSectionNot(const http::Context& ctx) override;

  // ---- templates and tree creation
  Error SetSection() override;
  Result<viewmodels::TreeSectionContract> ValidRuleTemplate(const http::Context& ctx) override;

  // ---- section editing and moves
  Result<viewmodels::TreeSectionContract> ValidRuleSectionAdd(const http::Context& ctx) override;
  Result<viewmodels::TreeSectionContract> ValidRuleSectionDelete(const http::Context& ctx) override;
  Result<viewmodels::TreeSectionContract> ValidRuleDepth(const http::Context& ctx) override;
  Result<viewmodels::TreeSectionContract> ValidRuleSerial(const http::Context& ctx) override;
  Result<std::int64_t> SectionAdd(const viewmodels::TreeSectionContract& sectionData) override;
  Error SectionSave(const viewmodels::TreeSectionContract& sectionData) override;
  Error SectionDelete(std::int64_t treeId) override;
  Error MoveSerial(const viewmodels::TreeSectionContract& sectionData) override;
  Error MoveDepth(const viewmodels::TreeSectionContract& sectionData) override;
  Error UpdateSerial(const viewmodels::TreeSectionContract& sectionData) override;

  // ---- document attachment (contract_file_service.cpp)
  Result<std::string> SaveUpload(std::string_view Location, std::string_view Filename,
                                 std::string_view ext) override;
  Error UpdateContractId(std::int64_t id, std::int64_t contractId) override;
  Result<viewmodels::TreeSectionContract> ValidRuleUpdateFile(const http::Context& ctx) override;

  // ---- contract creation on a section (ledger)

 private:
  dao::TreeContractDao treeContractDao_;
  dao::ContractDao contractDao_;
  dao::ContractReturnDao contractReturnDao_;
  dao::ContractPaidDao contractPaidDao_;
  dao::TreeDao treeDao_;
  dao::AnnexDao annexDao_;
  dao::UploadDao uploadDao_;
};

}  // namespace cm::services
