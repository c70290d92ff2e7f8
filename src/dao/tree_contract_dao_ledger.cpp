// The sections of the contract ledger: which sections carry a contract, and sections created
// in a project's bid section and tree.
#include <spdlog/spdlog.h>

#include <charconv>

#include "dao/locked_transaction.h"
#include "dao/tree_contract_dao.h"
#include "datasource/store.h"

namespace cm::dao {

using models::CmTreeContracts;

namespace {

// A failed read comes back as an empty list, which callers cannot tell from a bid section without
// matches. GetAllNotContract calls db::Find itself so that its error survives.
std::vector<CmTreeContracts> ReadSections(db::Engine& engine, db::Cond cond,
                                          std::int64_t limit = 0) {
  auto rows =
      db::Find<CmTreeContracts>(engine, {std::move(cond)}, {.order_by = "id", .limit = limit});
  if (rows.err) return {};
  return std::move(rows.value);
}

// Reads a cell without throwing: a negative column, a NULL, text that does not start with a number
// and a number too large for 64 bits all give 0.
std::int64_t IntCell(const db::Row& row, int column) {
  std::int64_t value = 0;
  if (column < 0 || !row[column]) return 0;
  const std::string& text = *row[column];
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

Result<std::vector<CmTreeContracts>> TreeContractDao::GetAllNotContract(std::int64_t bidsectionId,
                                                                        std::int64_t projectId,
                                                                        std::int64_t treeType) {
  // A row whose contract_id is NULL satisfies neither this =0 test nor the !=0 test of the
  // contract lists, so it would show up in none of them.
  return db::Find<CmTreeContracts>(
      engine_,
      {{"bidsection_id =? and project_id=? and tree_type=? and contract_id=0",
        {bidsectionId, projectId, treeType}}},
      {.order_by = "id", .limit = kMaxTreeRows});
}

std::vector<CmTreeContracts> TreeContractDao::GetContractAll(std::int64_t bidsectionId,
                                                             std::int64_t projectId) {
  return ReadSections(engine_, {"bidsection_id =? and project_id=? and contract_id!=0 ",
                                {bidsectionId, projectId}});
}

std::vector<CmTreeContracts> TreeContractDao::GetContract(std::int64_t bidsectionId,
                                                          std::int64_t projectId,
                                                          std::int64_t treeType) {
  return ReadSections(engine_,
                      {"bidsection_id =? and project_id=? and contract_id!=0 and tree_type=?",
                       {bidsectionId, projectId, treeType}});
}

// A failed read gives the same empty place as a missing row, so callers can only test Id against
// 0.
TreeContractDao::LedgerPlace TreeContractDao::GetLedgerPlace(std::int64_t id) {
  auto read = engine_.Query(
      "SELECT id, project_id, bidsection_id, tree_type FROM `cm_tree_contracts` WHERE id=?", {id});
  if (read.err || read.value.rows.empty()) return {};
  const db::ResultSet& rs = read.value;
  const db::Row& row = rs.rows.front();
  return {IntCell(row, rs.ColumnIndex("id")), IntCell(row, rs.ColumnIndex("project_id")),
          IntCell(row, rs.ColumnIndex("bidsection_id")), IntCell(row, rs.ColumnIndex("tree_type"))};
}

Result<CmTreeContracts> TreeContractDao::AddInLedger(std::int64_t parentTreeId,
                                                     CmTreeContracts data) {
  // The parent, its children and the highest id are read under the tree-edit lock, in the
  // transaction that inserts: no move, renumber or other add can come between.
  CmTreeContracts added;
  // The body hands AddLedgerSectionIn a copy of data, so another run of it would start from the
  // caller's values, and a failure can return them unchanged.
  Error failed = InRetriedTransaction(engine_, "新增失败-db", &TreeContractDao::LockTreeForEdit,
                                      [&](db::Transaction& tx) {
                                        auto section = AddLedgerSectionIn(tx, parentTreeId, data);
                                        added = std::move(section.value);
                                        return section.err;
                                      });
  if (failed) return {std::move(data), failed};
  return {std::move(added), {}};
}

// The new serial and id are computed from what is read here, so the caller must hold the tree-edit
// lock from before the call until tx ends; without it two adds could pick the same numbers. An
// error leaves tx open, and the caller has to roll it back.
Result<CmTreeContracts> TreeContractDao::AddLedgerSectionIn(db::Transaction& tx,
                                                            std::int64_t parentTreeId,
                                                            CmTreeContracts data) {
  const Error kAddFailed = Error::Of("新增失败");
  // Moves data into the result, so a call must be followed by return at once; data is not usable
  // afterwards.
  auto fail = [&](Error err) -> Result<CmTreeContracts> { return {std::move(data), err}; };
  CmTreeContracts parent;
  auto found = db::Get(tx, parent, {{"tree_id = ?", {parentTreeId}}}, "id");
  if (found.err) {
    spdlog::error(" error= {}", found.err.Text());
    return fail(kAddFailed);
  }
  if (!found.value) return fail(Error::Of("未找到项目节"));
  if (parent.ContractId != 0) return fail(Error::Of("合同项禁止添加子项"));

  // Children point to the parent's tree id, while the place query below goes by its row id; the
  // two may differ, so they must not be swapped.
  auto children = tx.Query(
      "SELECT COUNT(*), MAX(serial) FROM `cm_tree_contracts` WHERE parent_id = ?", {parent.TreeId});
  auto last_id = tx.Query("SELECT MAX(id) FROM `cm_tree_contracts`", {});
  auto place =
      tx.Query("SELECT project_id, bidsection_id, tree_type FROM `cm_tree_contracts` WHERE id=?",
               {parent.Id});
  // Logs each failed query separately before the joint check below turns them into one general
  // error.
  for (const Error* err : {&children.err, &last_id.err, &place.err})
    if (*err) spdlog::error(" error= {}", err->Text());
  if (children.err || last_id.err || place.err || place.value.rows.empty()) return fail(kAddFailed);
  // An aggregate query returns a row even when nothing matches, so front() is valid for a parent
  // without children; COUNT is then 0 and MAX is NULL.
  const db::Row& counted = children.value.rows.front();
  const bool has_children = IntCell(counted, 0) != 0;
  // Below a top-level section only one section may be opened for a contract.
  if (parent.Depth == 0 && has_children)
    return fail(Error::Of("该项目节不允许添加合同,请在下一层级新建合同"));

  // Counts on from the highest serial, not from the number of children: serials 1, 2 and 5 give 6,
  // so gaps left by deletions are not refilled and no sibling's serial is repeated.
  data.Serial = has_children ? IntCell(counted, 1) + 1 : 1;
  // For a parent with attribution 1- and serial 2, a child with serial 3 gets attribution 1-2- and
  // code 1-2-3. Serial has to be set before Code is built.
  data.Attribution = parent.Attribution + std::to_string(parent.Serial) + "-";
  data.Code = data.Attribution + std::to_string(data.Serial);
  // The parent row exists, so MAX(id) is not NULL here; a highest id of 40 makes both the row id
  // and the tree id 41.
  data.Id = IntCell(last_id.value.rows.front(), 0) + 1;
  data.TreeId = data.Id;
  data.ParentId = parent.TreeId;
  data.Depth = parent.Depth + 1;
  if (Error err = db::Insert(tx, data)) {
    spdlog::error(" error= {}", err.Text());
    return fail(kAddFailed);
  }
  // The new section belongs to its parent's project, bid section and tree.
  const db::Row& at = place.value.rows.front();
  // The record has no fields for these columns, so the insert cannot set them and a second
  // statement must. It runs in the same tx, so a failure here has to undo the insert too, or the
  // section would be stored outside its parent's ledger. A NULL in the parent's columns is written
  // as 0.
  if (Error err = tx.Exec("UPDATE `cm_tree_contracts` SET project_id=?, bidsection_id=?, "
                          "tree_type=? WHERE id=?",
                          {IntCell(at, 0), IntCell(at, 1), IntCell(at, 2), data.Id})
                      .err) {
    spdlog::error(" error= {}", err.Text());
    return fail(kAddFailed);
  }
  return {std::move(data), {}};
}

}  // namespace cm::dao
