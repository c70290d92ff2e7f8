#pragma once
// The section service behind ContractApi and UploadApi: tree views, section editing and moves,
// templates, document attachment and contract creation. One shared instance, built at start-up.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "comm/actor.h"
#include "comm/error.h"
#include "http/context.h"
#include "web/viewmodels/tree_history.h"
#include "web/viewmodels/tree_section_contract.h"
#include "web/viewmodels/tree_section_excel.h"

namespace cm::services {

// The name and the two document slots of one section (GetSection).
struct SectionDocuments {
  std::string Name;
  viewmodels::TreeSectionDetail PdfData;
  viewmodels::TreeSectionDetail ExcelData;
};

// A tree view with the version of the stored tree it shows; no version when a read failed.
struct VersionedSectionTree {
  viewmodels::SectionTree Tree;
  std::optional<std::int64_t> Version;
};

class ContractService {
 public:
  virtual ~ContractService() = default;

  // ---- tree views and section documents (reading endpoints)

  // The virtual root with every section nested under it; operation "1" shows depths 0 and 1 only.
  virtual viewmodels::TreeSectionContract GetSecionTree(std::string_view operation) = 0;
  // GetSecionTree with the version of the stored tree it shows, read in one snapshot.
  virtual VersionedSectionTree GetSecionTreeVersioned(std::string_view operation) = 0;
  // The stored tree's version now: it moves on with every committed change the views show.
  virtual Result<std::int64_t> GetSecionTreeVersion() = 0;
  // The name and document slots of the row whose id is id (empty texts when there is none).
  virtual SectionDocuments GetSection(std::int64_t id) = 0;
  // The query as a record checked by ValidateSectionDelete / ValidateSectionNot.
  virtual Result<viewmodels::TreeSectionContract> ValidRuleGet(const http::Context& ctx) = 0;
  virtual Result<viewmodels::TreeSectionContract> ValidRuleSectionNot(const http::Context& ctx) = 0;

  // ---- templates and tree creation

  // Stores one copy of section template 1: "设置合同项目节模板错误" when it cannot be stored.
  virtual Error SetSection(Actor actor = {}) = 0;
  // The body as JSON checked by ValidateTemplate (no rules).
  virtual Result<viewmodels::TreeSectionContract> ValidRuleTemplate(const http::Context& ctx) = 0;

  // ---- section editing and moves
  // Every edit is recorded in the tree history with actor, the account that asked for it.

  // Request readers: the body as JSON checked by ValidateSectionAdd / ValidateSectionDelete /
  // ValidateDepth / ValidateSectionSerial. The record read so far comes back with the error.
  virtual Result<viewmodels::TreeSectionContract> ValidRuleSectionAdd(const http::Context& ctx) = 0;
  virtual Result<viewmodels::TreeSectionContract> ValidRuleSectionDelete(
      const http::Context& ctx) = 0;
  virtual Result<viewmodels::TreeSectionContract> ValidRuleDepth(const http::Context& ctx) = 0;
  virtual Result<viewmodels::TreeSectionContract> ValidRuleSerial(const http::Context& ctx) = 0;
  // Adds a section (Name, Code2) as the last child of the section whose encrypted tree id is Id
  // (the encrypted 0: the top level); returns the new tree id.
  virtual Result<std::int64_t> SectionAdd(const viewmodels::TreeSectionContract& sectionData,
                                          Actor actor = {}) = 0;
  // Writes Name and Code2 of the section Id (nothing when both are unchanged).
  virtual Error SectionSave(const viewmodels::TreeSectionContract& sectionData,
                            Actor actor = {}) = 0;
  // Deletes the section treeId with its subtree; top-level sections and subtrees holding a
  // contract are refused.
  virtual Error SectionDelete(std::int64_t treeId, Actor actor = {}) = 0;
  // Operation "upSerial"/"downSerial": swaps the section Id with its nearest brother.
  virtual Error MoveSerial(const viewmodels::TreeSectionContract& sectionData,
                           Actor actor = {}) = 0;
  // Operation "upDepth"/"downDepth": raises the section Id one level or lowers it under its
  // nearest elder brother.
  virtual Error MoveDepth(const viewmodels::TreeSectionContract& sectionData, Actor actor = {}) = 0;
  // Gives the section Id the serial Serial ("序号已存在" when a sibling has it).
  virtual Error UpdateSerial(const viewmodels::TreeSectionContract& sectionData,
                             Actor actor = {}) = 0;

  // ---- history of tree edits (contract_section_history_service.cpp)

  // One page (from 1; below 1: the first) of the recorded edits, newest first: of the section
  // whose encrypted tree id is encryptedId, or of the whole tree when it is empty.
  virtual Result<viewmodels::TreeHistoryPage> GetSectionHistory(std::string_view encryptedId,
                                                                std::int64_t page) = 0;
  // The same, of one operation only (operation "delete": the deletions, each saying whether it
  // can still be restored); an empty operation lists every entry.
  virtual Result<viewmodels::TreeHistoryPage> GetSectionHistory(std::string_view encryptedId,
                                                                std::string_view operation,
                                                                std::int64_t page) = 0;
  // The restore request body: "解析参数出错" when it cannot be read, "历史记录ID不能为空"
  // without historyId.
  virtual Result<viewmodels::TreeRestoreRequest> ValidRuleSectionRestore(
      const http::Context& ctx) = 0;
  // Puts the subtree that the deletion entry encryptedHistoryId removed back under its old
  // parent; returns the restored section with its new code.
  virtual Result<viewmodels::RestoredSection> SectionRestore(std::string_view encryptedHistoryId,
                                                             Actor actor = {}) = 0;

  // ---- the tree as a spreadsheet (contract_section_excel_service.cpp)

  // The whole tree as an .xlsx workbook, one row per section in tree order (at most as many as
  // the views show): "导出失败" when it cannot be read or written.
  virtual Result<std::string> ExportSections() = 0;
  // Checks the workbook xlsx against the section whose encrypted tree id is encryptedId (the
  // encrypted 0: the top level) and, unless dryRun, creates its sections there in one locked
  // transaction, recorded as an "import" by actor. The error is the answer's message; a sheet
  // that fails its checks carries its row-numbered failures in the value.
  virtual Result<viewmodels::SectionImportResult> ImportSections(std::string_view xlsx,
                                                                 std::string_view encryptedId,
                                                                 bool dryRun, Actor actor) = 0;

  // ---- document attachment

  // Records a stored upload (the path to record, the client's file name, its content type) and
  // returns the new row's encrypted id.
  virtual Result<std::string> SaveUpload(std::string_view Location, std::string_view Filename,
                                         std::string_view ext) = 0;
  // Attaches document contractId to section id by its content type: a PDF to the PDF slot, an
  // Excel file to the Excel slot; another type changes nothing. Errors are database errors.
  virtual Error UpdateContractId(std::int64_t id, std::int64_t contractId) = 0;
  // The attach request body (id, contractId) checked by ValidateFile.
  virtual Result<viewmodels::TreeSectionContract> ValidRuleUpdateFile(const http::Context& ctx) = 0;

  // ---- contract creation on a section (ledger)
};

// Builds the service with its seven data access objects over the shared engine.
std::unique_ptr<ContractService> NewContractService();

}  // namespace cm::services
