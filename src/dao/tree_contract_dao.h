#pragma once
// Every statement on cm_tree_contracts: the section store with its path scheme, moves, document
// slots and the contract columns kept in step by the ledger.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/error.h"
#include "datasource/dbhelper.h"
#include "models/cm_tree_contracts.h"

namespace cm::dao {

class TreeContractDao {
 public:
  explicit TreeContractDao(db::Engine& engine) : engine_(engine) {}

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
  // Inserts all rows in list order in one transaction; all or none are stored.
  Error CreateAll(const std::vector<models::CmTreeContracts>& data);
  // Updates the row section.Id by the record update rule plus columns: "保存失败".
  Error Save(const models::CmTreeContracts& section, const std::vector<std::string_view>& columns);
  // Deletes the section and its subtree in one transaction: "删除失败" / "删除失败-db".
  Error Delete(const models::CmTreeContracts& section);

  static constexpr std::int64_t kMaxTreeRows = 5000;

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

  // ---- document slots

  // ---- ledger: contract columns of a section

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
