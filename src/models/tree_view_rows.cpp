/*
 * Packs section records into view rows, copying the numbers and appending the texts to the shared
 * buffer.
 */
#include "models/tree_view_rows.h"

namespace cm::models {

TreeViewRows TreeViewRows::FromRecords(const std::vector<CmTreeContracts>& records) {
  TreeViewRows packed;
  packed.Rows.reserve(records.size());
  for (const auto& record : records) {
    // Add grows only Text, never Rows, so this reference stays valid while the row's texts are
    // appended.
    Row& row = packed.Rows.emplace_back();
    row.TreeId = record.TreeId;
    row.ParentId = record.ParentId;
    row.Depth = record.Depth;
    row.Serial = record.Serial;
    row.ContractId = record.ContractId;
    row.CreateTime = record.CreateTime;
    row.Name = packed.Add(record.Name);
    row.Code = packed.Add(record.Code);
    row.Code2 = packed.Add(record.Code2);
    row.Attribution = packed.Add(record.Attribution);
  }
  return packed;
}

}  // namespace cm::models
