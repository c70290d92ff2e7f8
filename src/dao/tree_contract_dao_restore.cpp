// Restoring a deleted subtree from the image its deletion kept in the history: one transaction
// under the tree-edit lock finds the rows' parent as it stands now, places the subtree under it as
// a move would, and inserts every row back with all its columns as they were.
#include <spdlog/spdlog.h>

#include <algorithm>

#include "dao/tree_contract_dao.h"
#include "dao/tree_edit.h"
#include "dao/tree_history_dao.h"
#include "datasource/store.h"

namespace cm::dao {

using models::CmTreeContracts;

namespace {

constexpr std::string_view kNotRestorable = "该记录无法恢复";
constexpr std::string_view kParentGone = "上级项目节不存在,请先恢复上级";

// A parent deleted and restored again more often than this is taken as a broken history.
constexpr int kMaxParentRestores = 10000;

std::int64_t IntAt(const db::Row& row, std::size_t i) {
  return row[i] ? std::stoll(*row[i]) : 0;
}

// A kept row as the restore needs it, and whether its ids are taken by a section now.
struct ImageRow {
  std::int64_t Id = 0;
  std::int64_t TreeId = 0;
  std::int64_t Depth = 0;
  std::int64_t ParentId = 0;
  std::int64_t Serial = 0;
  std::string Attribution;
  std::string Code;
  std::string Name;
  bool IdTaken = false;
  bool TreeIdTaken = false;
};

Result<std::vector<ImageRow>> ReadImage(db::Executor& tx, std::int64_t historyId) {
  auto rs = tx.Query(
      "SELECT i.id, i.tree_id, i.depth, i.parent_id, i.serial, i.attribution, i.code, i.name, "
      "EXISTS (SELECT 1 FROM cm_tree_contracts t WHERE t.id = i.id), "
      "EXISTS (SELECT 1 FROM cm_tree_contracts t WHERE t.tree_id = i.tree_id) "
      "FROM cm_tree_history_image i WHERE i.history_id = ? ORDER BY i.id",
      {historyId});
  if (rs.err) return {{}, rs.err};
  std::vector<ImageRow> rows;
  rows.reserve(rs.value.rows.size());
  for (const auto& row : rs.value.rows) {
    ImageRow r;
    r.Id = IntAt(row, 0);
    r.TreeId = IntAt(row, 1);
    r.Depth = IntAt(row, 2);
    r.ParentId = IntAt(row, 3);
    r.Serial = IntAt(row, 4);
    r.Attribution = row[5].value_or("");
    r.Code = row[6].value_or("");
    r.Name = row[7].value_or("");
    r.IdTaken = IntAt(row, 8) != 0;
    r.TreeIdTaken = IntAt(row, 9) != 0;
    rows.push_back(std::move(r));
  }
  return {std::move(rows), {}};
}

// The section that had tree id parentTreeId when deletion historyId was made, as it stands now:
// every later deletion of it must have been restored (each restore may have given it a fresh tree
// id). Id 0 when it is gone (parentTreeId 0, the top level, never is: Id 0 with found true).
struct Parent {
  bool Found = false;
  CmTreeContracts Row;  // Id 0: the top level
};

Result<Parent> CurrentParent(db::Executor& tx, std::int64_t parentTreeId, std::int64_t historyId) {
  if (parentTreeId == 0) return {{true, {}}, {}};
  std::int64_t tree_id = parentTreeId;
  std::int64_t after = historyId;
  for (int restores = 0;; ++restores) {
    if (restores == kMaxParentRestores) return {{}, {}};
    auto later = TreeHistoryDao::NextDeletionOf(tx, tree_id, after);
    if (later.err) return {{}, later.err};
    if (later.value.HistoryId == 0) break;
    if (later.value.RestoreId == 0) return {{}, {}};  // deleted since and not back
    auto restored = TreeHistoryDao::RestoredTreeId(tx, later.value.HistoryId, tree_id);
    if (restored.err) return {{}, restored.err};
    tree_id = restored.value;
    after = later.value.RestoreId;
  }
  Parent parent;
  auto found = db::Get(tx, parent.Row, {db::Cond{"tree_id = ?", {tree_id}}}, "id");
  if (found.err) return {{}, found.err};
  parent.Found = found.value;
  return {std::move(parent), {}};
}

// The serial the restored section gets among parentTreeId's children: its old one when no child
// has it, else one past the last.
Result<std::int64_t> FreeSerial(db::Executor& tx, std::int64_t parentTreeId, std::int64_t serial) {
  auto rs = tx.Query(
      "SELECT EXISTS (SELECT 1 FROM cm_tree_contracts WHERE parent_id = ? AND serial = ?), "
      "(SELECT MAX(serial) FROM cm_tree_contracts WHERE parent_id = ?)",
      {parentTreeId, serial, parentTreeId});
  if (rs.err) return {0, rs.err};
  const db::Row& row = rs.value.rows.front();
  if (IntAt(row, 0) == 0) return {serial, {}};
  return {IntAt(row, 1) + 1, {}};
}

// Fresh ids for the rows whose ids other sections have taken since: a row whose tree id is taken
// gets a fresh row id and tree id, both the same number (as an added section has); a row whose
// row id alone is taken keeps its tree id. Fresh numbers lie above every id and tree id in the
// table and in every kept image, so that they take no id another deletion may still give back.
Result<std::vector<TreeHistoryDao::IdRemap>> FreshIds(db::Executor& tx,
                                                      const std::vector<ImageRow>& rows) {
  std::vector<TreeHistoryDao::IdRemap> remaps;
  const bool any_taken = std::any_of(rows.begin(), rows.end(),
                                     [](const ImageRow& r) { return r.IdTaken || r.TreeIdTaken; });
  if (!any_taken) return {std::move(remaps), {}};
  auto highest = tx.Query(
      "SELECT GREATEST((SELECT COALESCE(MAX(id), 0) FROM cm_tree_contracts), "
      "(SELECT COALESCE(MAX(tree_id), 0) FROM cm_tree_contracts), "
      "(SELECT COALESCE(MAX(top_id), 0) FROM cm_tree_history_deletion))",
      {});
  if (highest.err) return {{}, highest.err};
  std::int64_t next = IntAt(highest.value.rows.front(), 0) + 1;
  for (const auto& r : rows) {
    if (r.TreeIdTaken) {
      remaps.push_back({r.Id, next, r.TreeId, next});
      ++next;
    } else if (r.IdTaken) {
      remaps.push_back({r.Id, next++, r.TreeId, r.TreeId});
    }
  }
  return {std::move(remaps), {}};
}

// Every column of cm_tree_contracts; the restore's select list below gives them in this order.
constexpr std::string_view kInsertRows =
    "INSERT INTO cm_tree_contracts (id, tree_id, parent_id, name, code, code2, depth, serial, "
    "attribution, sort, contract_id, contract_id2, contract_name, contract_code, create_time, "
    "project_id, bidsection_id, tree_type, contract_price, contract_returned, contracts_paid, "
    "contract_status, contract_locking) "
    "SELECT COALESCE(m.new_id, i.id), COALESCE(m.new_tree_id, i.tree_id), "
    "IF(i.id = ?, ?, COALESCE((SELECT p.new_tree_id FROM cm_tree_history_remap p WHERE "
    "p.history_id = i.history_id AND p.old_tree_id = i.parent_id ORDER BY p.old_id LIMIT 1), "
    "i.parent_id)), "
    "i.name, IF(i.id = ?, ?, CONCAT(?, SUBSTRING(i.code, ?))), i.code2, i.depth + ?, "
    "IF(i.id = ?, ?, i.serial), IF(i.id = ?, ?, CONCAT(?, SUBSTRING(i.attribution, ?))), "
    "i.sort, i.contract_id, i.contract_id2, i.contract_name, i.contract_code, i.create_time, "
    "i.project_id, i.bidsection_id, i.tree_type, i.contract_price, i.contract_returned, "
    "i.contracts_paid, i.contract_status, i.contract_locking "
    "FROM cm_tree_history_image i LEFT JOIN cm_tree_history_remap m ON m.history_id = "
    "i.history_id AND m.old_id = i.id WHERE i.history_id = ? ORDER BY i.id";

}  // namespace

Result<TreeContractDao::RestoredSection> TreeContractDao::RestoreDeleted(std::int64_t historyId,
                                                                         Actor actor) {
  const Error kRestoreFailed = Error::Of("恢复失败");
  const Error kRefused = Error::Of(std::string(kNotRestorable));
  RestoredSection restored;
  Error failed =
      tree_edit::InLockedTreeEdit(engine_, "恢复失败-db", [&](db::Transaction& tx) -> Error {
        auto deletion = TreeHistoryDao::ReadDeletion(tx, historyId);
        if (deletion.err) return kRestoreFailed;
        const TreeHistoryDao::Deletion& D = deletion.value;
        if (!D.Found || D.Operation != "delete" || !D.Kept || D.RestoreId != 0) return kRefused;
        auto image = ReadImage(tx, historyId);
        if (image.err) return kRestoreFailed;
        std::vector<ImageRow>& rows = image.value;
        auto root_at = std::find_if(rows.begin(), rows.end(),
                                    [&](const ImageRow& r) { return r.Id == D.SectionRowId; });
        if (root_at == rows.end()) return kRefused;
        const ImageRow root = *root_at;

        auto parent = CurrentParent(tx, root.ParentId, historyId);
        if (parent.err) return kRestoreFailed;
        if (!parent.value.Found) return Error::Of(std::string(kParentGone));
        const CmTreeContracts& P = parent.value.Row;
        if (P.ContractId != 0) return Error::Of("合同项禁止添加子项");
        const std::int64_t parent_tree_id = P.Id != 0 ? P.TreeId : 0;
        auto serial = FreeSerial(tx, parent_tree_id, root.Serial);
        if (serial.err) return kRestoreFailed;

        // Where the section goes, and how its subtree's paths follow (as in a move).
        const std::string attribution =
            P.Id != 0 ? P.Attribution + std::to_string(P.Serial) + "-" : std::string();
        const std::string code = attribution + std::to_string(serial.value);
        const std::string old_prefix = root.Attribution + std::to_string(root.Serial) + "-";
        const std::int64_t depth_shift = (P.Id != 0 ? P.Depth + 1 : 0) - root.Depth;

        auto remaps = FreshIds(tx, rows);
        if (remaps.err) return kRestoreFailed;
        if (!remaps.value.empty() && TreeHistoryDao::KeepRemaps(tx, historyId, remaps.value))
          return kRestoreFailed;
        std::int64_t root_tree_id = root.TreeId;
        for (const auto& r : remaps.value)
          if (r.OldId == root.Id) root_tree_id = r.NewTreeId;

        // SUBSTRING counts from 1: the text after the old prefix starts one past its length.
        auto inserted =
            tx.Exec(kInsertRows, {root.Id, parent_tree_id, root.Id, code, code,
                                  static_cast<std::int64_t>(root.Code.size()) + 1, depth_shift,
                                  root.Id, serial.value, root.Id, attribution, code + "-",
                                  static_cast<std::int64_t>(old_prefix.size()) + 1, historyId});
        if (inserted.err) {
          spdlog::error("项目节恢复 error= {}", inserted.err.Text());
          return kRestoreFailed;
        }

        std::vector<std::string> codes;
        codes.reserve(rows.size());
        codes.push_back(code);
        for (const auto& r : rows) {
          if (r.Id == root.Id) continue;
          codes.push_back(code + (r.Code.size() > root.Code.size() ? r.Code.substr(root.Code.size())
                                                                   : std::string()));
        }
        auto entry = TreeHistoryDao::Append(tx, actor, "restore", root_tree_id, "",
                                            RestoredHistoryText(code, root.Name, codes));
        if (entry.err) {
          spdlog::error("项目节历史记录失败 error= {}", entry.err.Text());
          return kRestoreFailed;
        }
        if (Error err = TreeHistoryDao::MarkRestored(tx, historyId, entry.value))
          return err.Kind() == ErrorKind::kConflict ? kRefused : kRestoreFailed;
        restored = {root_tree_id, code};
        return {};
      });
  if (failed) return {{}, failed};
  return {std::move(restored), {}};
}

}  // namespace cm::dao
