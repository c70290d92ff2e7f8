#pragma once
// Every statement on cm_tree_contracts: the section store with its path scheme, moves, document
// slots and the contract columns kept in step by the ledger.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/actor.h"
#include "comm/error.h"
#include "datasource/dbhelper.h"
#include "models/cm_tree_contracts.h"
#include "models/tree_view_rows.h"

namespace cm::dao {

class TreeContractDao {
 public:
  // Every tree edit appends its entry to the tree history in its own transaction; recordHistory
  // false leaves that out (only the benchmark that prices the history write uses it).
  explicit TreeContractDao(db::Engine& engine, bool recordHistory = true)
      : engine_(engine), recordHistory_(recordHistory) {}

  // ---- store: reads, create, save, delete
  // Reads do not report failures: a missing row has Id 0, a failed list read is empty.

  // The first row whose tree_id is treeId.
  models::CmTreeContracts Get(std::int64_t treeId);
  // All rows by id, at most kMaxTreeRows.
  std::vector<models::CmTreeContracts> GetAll();
  // Rows of depth 0 and 1 by id, at most kMaxTreeRows.
  std::vector<models::CmTreeContracts> GetDepth();
  // The row with the highest id.
  models::CmTreeContracts GetLastId();
  // Children of parentId by serial; 0 gives the top-level sections.
  std::vector<models::CmTreeContracts> GetChildren(std::int64_t parentId);
  // Siblings before serial, nearest first.
  std::vector<models::CmTreeContracts> GetElderBrother(std::int64_t serial, std::int64_t depth,
                                                       std::int64_t parentId);
  // Siblings after serial, nearest first.
  std::vector<models::CmTreeContracts> GetYoungerBrother(std::int64_t serial, std::int64_t depth,
                                                         std::int64_t parentId);
  // Rows whose attribution begins with the given text, by serial.
  std::vector<models::CmTreeContracts> GetAttribution(std::string_view attribution);
  // Contract items among the section and its descendants, by serial.
  std::vector<models::CmTreeContracts> GetAttributionContract(
      const models::CmTreeContracts& section);

  // Inserts one row in a transaction: "新增失败" / "新增失败-db".
  Result<models::CmTreeContracts> Create(models::CmTreeContracts data);
  // Inserts all rows in list order in one transaction (recorded as a "template" edit); all or
  // none are stored.
  Error CreateAll(const std::vector<models::CmTreeContracts>& data, Actor actor = {});
  // Updates the row section.Id by the record update rule plus columns, in one transaction with
  // its history entry ("save"): "保存失败" / "保存失败-db".
  Error Save(const models::CmTreeContracts& section, const std::vector<std::string_view>& columns,
             Actor actor = {});
  // Deletes the section and its subtree in one transaction: "删除失败" / "删除失败-db".
  Error Delete(const models::CmTreeContracts& section, Actor actor = {});

  static constexpr std::int64_t kMaxTreeRows = 5000;

  // ---- tree version
  // Every committed change to what the tree views show moves the version on (the tree-edit lock
  // row counts the edits), so a view rendered at one version can be served again until it moves.
  // Writers that do not take the tree-edit lock call MarkTreeChanged after their write.

  // The stored tree's version now.
  Result<std::int64_t> GetTreeVersion();
  // GetAll (depthOnly: GetDepth) with the version it shows, both read in one snapshot.
  struct VersionedRows {
    models::TreeViewRows Rows;
    std::int64_t Version = 0;
  };
  Result<VersionedRows> GetAllVersioned(bool depthOnly);
  // Moves the version on after a committed write outside the tree-edit lock; a failure is
  // logged (a cached view then stays stale until it expires).
  static void MarkTreeChanged(db::Engine& engine);

  // ---- detail reads of the section view

  // One document slot of a section as the joins read it; every NULL reads as "".
  struct SectionDocument {
    std::string Content;   // cm_contracts.content
    std::string Filepath;  // cm_upload.path
    std::string Filename;  // cm_upload.name
    std::string Ext;       // cm_upload.ext
    std::string Fid;       // cm_upload.id in decimal
  };
  // Name of the row whose id is id; empty when there is none.
  std::string GetDetailName(std::int64_t id);
  // The PDF slot (contract_id) / the Excel slot (contract_id2) of the row whose id is id.
  SectionDocument GetDetailWithPdf(std::int64_t id);
  SectionDocument GetDetailWithExcel(std::int64_t id);

  // ---- moves
  // Every tree-writing operation here is one transaction that first takes the tree-edit lock and
  // then re-reads the rows that decide the write, so concurrent edits never interleave. The
  // records passed in name the rows (by id) as the caller read them. Each appends its entry to
  // the tree history (who: actor) in the same transaction.

  // Takes the tree-edit lock as the first statement of tx (held until tx ends). Any other
  // transaction that changes paths or adds rows must call this first.
  static Error LockTreeForEdit(db::Transaction& tx);
  // Swaps section with its nearest brother on brother's side and relabels both subtrees:
  // "移动失败" / "操作失败-db". operation is not needed here.
  Error MoveSerial(const models::CmTreeContracts& section, const models::CmTreeContracts& brother,
                   std::string_view operation, Actor actor = {});
  // "downDepth": section becomes the last child of its nearest elder brother ("降级失败");
  // "upDepth": the last sibling of its parent ("升级失败", "升级-未找到上级项目节"); the subtree
  // follows with its depths shifted. Any other operation: "参数错误". elderBrother is re-read.
  Error MoveDepth(const models::CmTreeContracts& section,
                  const models::CmTreeContracts& elderBrother, std::string_view operation,
                  Actor actor = {});
  // Gives section the serial and relabels its subtree: "更新序号失败", "序号已存在" when a sibling
  // has that serial, "操作失败-db".
  Error UpdateSerial(const models::CmTreeContracts& section, std::int64_t serial, Actor actor = {});
  // Adds data (name, code2, create_time) as the last child of parentTreeId (0: top level), with
  // id = tree_id = highest id + 1: "未找到合同项目节", "合同项禁止添加子项", "新增失败",
  // "新增失败-db". Returns the stored row.
  Result<models::CmTreeContracts> AddChild(std::int64_t parentTreeId, models::CmTreeContracts data,
                                           Actor actor = {});
  // Deletes the section (by id) with its current subtree, unless it is top-level or the subtree
  // holds a contract: "未找到合同项目节", "请在项目节第三层开始编辑", "该项目节存在合同",
  // "删除失败", "删除失败-db".
  Error DeleteSubtree(const models::CmTreeContracts& section, Actor actor = {});
  // Every deletion keeps the image of the rows it removed in its history entry. RestoreDeleted
  // puts the rows of deletion historyId back under the section that was their parent: the
  // section at its old serial when that is free among the parent's children, else as the last
  // child, the subtree's codes and paths relabelled as a move would; row and tree ids come back
  // unchanged where still free, else fresh. Recorded as a "restore" entry. Refusals:
  // "该记录无法恢复" (no deletion, no image kept, or restored already),
  // "上级项目节不存在,请先恢复上级", "合同项禁止添加子项"; "恢复失败", "恢复失败-db".
  struct RestoredSection {
    std::int64_t TreeId = 0;
    std::string Code;
  };
  Result<RestoredSection> RestoreDeleted(std::int64_t historyId, Actor actor = {});

  // ---- the tree as a spreadsheet (tree_contract_dao_excel.cpp)

  // A section with the names of its attached documents (empty when none).
  struct SectionWithDocuments {
    models::CmTreeContracts Section;
    std::string PdfName;    // cm_upload.name of contract_id
    std::string ExcelName;  // cm_upload.name of contract_id2
  };
  // All rows by id, at most kMaxTreeRows, with their documents' names.
  Result<std::vector<SectionWithDocuments>> GetAllWithDocuments();

  // What an import is planned against: the target section (Id 0: the virtual root), every row
  // below it (for the virtual root: every row) and the highest id in the table.
  struct ImportTarget {
    models::CmTreeContracts Section;
    std::vector<models::CmTreeContracts> Subtree;
    std::int64_t LastId = 0;
  };
  // The target as it stands now: "未找到合同项目节" when there is no such section.
  Result<ImportTarget> ReadImportTarget(std::int64_t targetTreeId);
  // Fills rows (complete records, ids included) from the target, or fails.
  using ImportPlanner =
      std::function<Error(const ImportTarget& target, std::vector<models::CmTreeContracts>& rows)>;
  // In one transaction under the tree-edit lock: reads the target, lets plan make the rows from
  // it and inserts them all, with the "import" history entry; all or nothing. The planner's
  // error is returned as it is; otherwise "导入失败" / "导入失败-db". Returns the number stored.
  Result<std::int64_t> ImportSections(std::int64_t targetTreeId, const ImportPlanner& plan,
                                      Actor actor = {});

  // ---- document slots

  // Attaches cm_upload row contractId to the section whose id is id: an "application/pdf"
  // document to contract_id, an "application/vnd.ms-excel" one to contract_id2. Another type or
  // a missing document writes nothing and succeeds; a failing read or update is the error.
  Error UpdateContract(std::int64_t id, std::int64_t contractId);

  // ---- ledger: contract columns of a section
  // Lists are ordered by id.

  // Sections of one tree of a bid section that carry no contract, at most kMaxTreeRows; a failed
  // read is its error (the ledger answers it, not an empty tree).
  Result<std::vector<models::CmTreeContracts>> GetAllNotContract(std::int64_t bidsectionId,
                                                                 std::int64_t projectId,
                                                                 std::int64_t treeType);
  // All sections of a bid section that carry a contract.
  std::vector<models::CmTreeContracts> GetContractAll(std::int64_t bidsectionId,
                                                      std::int64_t projectId);
  // Sections of one tree of a bid section that carry a contract.
  std::vector<models::CmTreeContracts> GetContract(std::int64_t bidsectionId,
                                                   std::int64_t projectId, std::int64_t treeType);

  // The columns that place a section in the ledger; the record does not carry them.
  struct LedgerPlace {
    std::int64_t Id = 0;  // row id; 0 when the row was not found
    std::int64_t ProjectId = 0;
    std::int64_t BidsectionId = 0;
    std::int64_t TreeType = 0;
  };
  // The ledger place of the row whose id is id.
  LedgerPlace GetLedgerPlace(std::int64_t id);
  // Adds data (name, code2) as the last child of the section whose tree id is parentTreeId, in
  // the parent's project, bid section and tree, with id = tree_id = highest id + 1, all decided
  // and written under the tree-edit lock: "未找到项目节", "合同项禁止添加子项",
  // "该项目节不允许添加合同,请在下一层级新建合同" (a top-level parent that has children),
  // "新增失败", "新增失败-db". Returns the stored row.
  Result<models::CmTreeContracts> AddInLedger(std::int64_t parentTreeId,
                                              models::CmTreeContracts data);
  // AddInLedger's work inside tx, whose caller holds the tree-edit lock.
  static Result<models::CmTreeContracts> AddLedgerSectionIn(db::Transaction& tx,
                                                            std::int64_t parentTreeId,
                                                            models::CmTreeContracts data);

 private:
  // GetAllVersioned of a tree without rows (the version then comes on its own).
  Result<VersionedRows> GetEmptyVersioned(bool depthOnly);
  // Appends a history entry inside tx unless history is off; the error fails the edit.
  Error Record(db::Executor& tx, Actor actor, std::string_view operation, std::int64_t sectionId,
               std::string before, std::string after);
  // Records the deletion of section (its row as read in tx) with the subtree matching
  // descendants, keeping the image of the rows; called before they are deleted.
  Error RecordDeletion(db::Executor& tx, Actor actor, const models::CmTreeContracts& section,
                       const std::vector<std::string>& descendantCodes,
                       const db::Cond& descendants);

  db::Engine& engine_;
  bool recordHistory_;
};

}  // namespace cm::dao
