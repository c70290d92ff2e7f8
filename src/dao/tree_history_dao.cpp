/*
 * Keeps the change history of the section tree and, for deletions, the data a restore needs.
 * AppendDeletion copies the affected rows to cm_tree_history_image and adds one
 * cm_tree_history_deletion row, whose restore_id stays 0 until MarkRestored sets it. ReadDeletion
 * and NextDeletionOf read these records back, and RestoredTreeId looks up the id pairs that
 * KeepRemaps stored. Apart from List, which uses engine_, the methods run on the executor they are
 * given, so their writes can share the transaction of the change they describe.
 */
#include "dao/tree_history_dao.h"

#include "comm/json_writer.h"

namespace cm::dao {

using models::CmTreeHistory;

std::string SectionHistoryText(const models::CmTreeContracts& section) {
  JsonWriter w(JsonWriter::Layout::kCompact);
  w.StartObject();
  w.Key("code").String(section.Code).Key("code2").String(section.Code2);
  w.Key("name").String(section.Name);
  w.EndObject();
  return w.Take();
}

// The section's own code leads the list, followed by its descendants in the order given: code "1"
// with descendants "1-1" and "1-2" gives "removed":["1","1-1","1-2"].
std::string RemovedHistoryText(const models::CmTreeContracts& section,
                               const std::vector<std::string>& descendantCodes) {
  JsonWriter w(JsonWriter::Layout::kCompact);
  w.StartObject();
  w.Key("code").String(section.Code).Key("name").String(section.Name);
  w.Key("removed").StartArray().String(section.Code);
  for (const auto& code : descendantCodes) w.String(code);
  w.EndArray().EndObject();
  return w.Take();
}

// Unlike RemovedHistoryText this does not add code to the list itself; it appears under "restored"
// only if codes contains it.
std::string RestoredHistoryText(std::string_view code, std::string_view name,
                                const std::vector<std::string>& codes) {
  JsonWriter w(JsonWriter::Layout::kCompact);
  // An estimate of the final length that spares regrowth on long lists; 10 codes reserve 224.
  w.Reserve(64 + codes.size() * 16);
  w.StartObject();
  w.Key("code").String(code).Key("name").String(name);
  w.Key("restored").StartArray();
  for (const auto& c : codes) w.String(c);
  w.EndArray().EndObject();
  return w.Take();
}

// Two codes "1" and "2" give {"codes":["1","2"],"count":2}; an empty list gives an empty array and
// count 0.
std::string CreatedHistoryText(const std::vector<std::string>& codes) {
  JsonWriter w(JsonWriter::Layout::kCompact);
  w.StartObject().Key("codes").StartArray();
  for (const auto& code : codes) w.String(code);
  w.EndArray().Key("count").Int(static_cast<std::int64_t>(codes.size())).EndObject();
  return w.Take();
}

// Returns the id the insert assigned to the entry, which AppendDeletion uses as the key of its
// image rows; on failure the id is 0.
Result<std::int64_t> TreeHistoryDao::Append(db::Executor& tx, Actor actor,
                                            std::string_view operation, std::int64_t sectionId,
                                            std::string before, std::string after) {
  CmTreeHistory entry;
  entry.CreateTime = DateTime::Now();
  entry.AccountId = actor.AccountId;
  entry.Operation = std::string(operation);
  entry.SectionId = sectionId;
  entry.BeforeData = std::move(before);
  entry.AfterData = std::move(after);
  if (Error err = db::Insert(tx, entry)) return {0, err};
  return {entry.Id, {}};
}

namespace {

// Every column of cm_tree_contracts, in the order of cm_tree_history_image after history_id.
constexpr std::string_view kSectionColumns =
    "id, tree_id, parent_id, name, code, code2, depth, serial, attribution, sort, contract_id, "
    "contract_id2, contract_name, contract_code, create_time, project_id, bidsection_id, "
    "tree_type, contract_price, contract_returned, contracts_paid, contract_status, "
    "contract_locking";

// NULL reads as 0, which covers the columns a LEFT JOIN leaves empty. Text that is not a number
// would make stoll throw, so use it on integer columns only.
std::int64_t IntCell(const db::Row& row, std::size_t i) {
  return row[i] ? std::stoll(*row[i]) : 0;
}

}  // namespace

// Must run while the rows still stand in cm_tree_contracts, because the image is copied from
// there. The closing insert reads the finished image: rows with ids 40 and 41 and tree ids 7 and
// 55 give top_id 55. An aggregate over no rows still returns one row, and COALESCE turns its NULL
// into 0.
Error TreeHistoryDao::AppendDeletion(db::Executor& tx, Actor actor,
                                     const models::CmTreeContracts& section, std::string before,
                                     const db::Cond& descendants) {
  // The entry refers to the section by TreeId, while the image and section_row_id go by the row's
  // Id; the two are not interchangeable.
  auto entry = Append(tx, actor, "delete", section.TreeId, std::move(before), "");
  if (entry.err) return entry.err;
  const std::int64_t history_id = entry.value;
  // Rows of an entry id used before (cm_tree_history emptied, its counter started again) would
  // mix with this deletion's image.
  auto stale =
      tx.Query("SELECT 1 FROM cm_tree_history_deletion WHERE history_id = ?", {history_id});
  if (stale.err) return stale.err;
  // Looking in the deletion table is enough, as each call that keeps an image also adds a row
  // there. All three tables are cleared, since old remaps would also mislead RestoredTreeId.
  if (!stale.value.rows.empty()) {
    for (std::string_view table :
         {"cm_tree_history_deletion", "cm_tree_history_image", "cm_tree_history_remap"}) {
      if (auto gone =
              tx.Exec("DELETE FROM " + std::string(table) + " WHERE history_id = ?", {history_id});
          gone.err)
        return gone.err;
    }
  }
  // Bound in the order of the text: history_id for the SELECT list, the section's row id, then
  // whatever the descendants condition needs.
  std::vector<db::Value> args = {history_id, section.Id};
  args.insert(args.end(), descendants.args.begin(), descendants.args.end());
  const std::string columns(kSectionColumns);
  // The same column list names target and source, so values land by name whatever the physical
  // order of the tables. A column missing from kSectionColumns would not be kept in the image.
  if (auto kept =
          tx.Exec("INSERT INTO cm_tree_history_image (history_id, " + columns + ") SELECT ?, " +
                      columns + " FROM cm_tree_contracts WHERE id = ? OR (" + descendants.sql + ")",
                  args);
      kept.err)
    return kept.err;
  // The highest id kept, so that a restore's fresh ids can stay clear of every image.
  return tx
      .Exec(
          "INSERT INTO cm_tree_history_deletion (history_id, section_row_id, top_id) SELECT ?, ?, "
          "COALESCE(GREATEST(MAX(id), MAX(tree_id)), 0) FROM cm_tree_history_image WHERE "
          "history_id = ?",
          {history_id, section.Id, history_id})
      .err;
}

// Tells three cases apart: no such entry (Found false), an entry without kept rows (Kept false,
// both ids 0), and a deletion with an image, where RestoreId 0 means not restored yet. The LEFT
// JOIN is what lets the second case return a row.
Result<TreeHistoryDao::Deletion> TreeHistoryDao::ReadDeletion(db::Executor& tx,
                                                              std::int64_t historyId) {
  auto rs = tx.Query(
      "SELECT h.operation, d.history_id, d.section_row_id, d.restore_id FROM cm_tree_history h "
      "LEFT JOIN cm_tree_history_deletion d ON d.history_id = h.id WHERE h.id = ?",
      {historyId});
  if (rs.err) return {{}, rs.err};
  Deletion d;
  if (rs.value.rows.empty()) return {d, {}};
  const db::Row& row = rs.value.rows.front();
  d.Found = true;
  d.Operation = row[0].value_or("");
  d.Kept = row[1].has_value();
  d.SectionRowId = IntCell(row, 2);
  d.RestoreId = IntCell(row, 3);
  return {std::move(d), {}};
}

// Finds the earliest deletion after the given entry whose image holds this tree id. With images in
// entries 5, 9 and 12 and after = 5 the answer is 9, as the comparison is strict. If there is
// none, the result is a default LaterDeletion without an error.
Result<TreeHistoryDao::LaterDeletion> TreeHistoryDao::NextDeletionOf(db::Executor& tx,
                                                                     std::int64_t treeId,
                                                                     std::int64_t after) {
  auto rs = tx.Query(
      "SELECT i.history_id, d.restore_id FROM cm_tree_history_image i JOIN "
      "cm_tree_history_deletion d ON d.history_id = i.history_id WHERE i.tree_id = ? AND "
      "i.history_id > ? ORDER BY i.history_id LIMIT 1",
      {treeId, after});
  if (rs.err) return {{}, rs.err};
  if (rs.value.rows.empty()) return {{}, {}};
  const db::Row& row = rs.value.rows.front();
  return {{IntCell(row, 0), IntCell(row, 1)}, {}};
}

// No remap row means the section has no new id on record, so the old one is returned unchanged.
// Several rows may share a tree id; ordering by old_id makes the choice the same each time.
Result<std::int64_t> TreeHistoryDao::RestoredTreeId(db::Executor& tx, std::int64_t historyId,
                                                    std::int64_t oldTreeId) {
  auto rs = tx.Query(
      "SELECT new_tree_id FROM cm_tree_history_remap WHERE history_id = ? AND old_tree_id = ? "
      "ORDER BY old_id LIMIT 1",
      {historyId, oldTreeId});
  if (rs.err) return {0, rs.err};
  if (rs.value.rows.empty()) return {oldTreeId, {}};
  return {IntCell(rs.value.rows.front(), 0), {}};
}

Error TreeHistoryDao::KeepRemaps(db::Executor& tx, std::int64_t historyId,
                                 const std::vector<IdRemap>& remaps) {
  // Five bound values a row, well inside the 65535 of one statement.
  constexpr std::size_t kRowsPerInsert = 2000;
  // 4500 remaps go in as 2000, 2000 and 500 rows, with at most 10000 bound values each. An empty
  // list sends no statement. A failure in a later batch leaves the earlier ones to be undone by
  // the caller's transaction.
  for (std::size_t first = 0; first < remaps.size(); first += kRowsPerInsert) {
    const std::size_t last = std::min(remaps.size(), first + kRowsPerInsert);
    std::string sql =
        "INSERT INTO cm_tree_history_remap (history_id, old_id, new_id, old_tree_id, "
        "new_tree_id) VALUES ";
    std::vector<db::Value> args;
    args.reserve((last - first) * 5);
    for (std::size_t i = first; i < last; ++i) {
      sql += i == first ? "(?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?)";
      const IdRemap& r = remaps[i];
      args.insert(args.end(), {historyId, r.OldId, r.NewId, r.OldTreeId, r.NewTreeId});
    }
    if (auto done = tx.Exec(sql, args); done.err) return done.err;
  }
  return {};
}

// The condition restore_id = 0 makes check and mark one step: of two restores of the same entry,
// the second matches no row and gets the conflict. An entry without a deletion row ends the same
// way. restoreId must not be 0, since that value stands for not restored.
Error TreeHistoryDao::MarkRestored(db::Executor& tx, std::int64_t historyId,
                                   std::int64_t restoreId) {
  auto done = tx.Exec(
      "UPDATE cm_tree_history_deletion SET restore_id = ? WHERE history_id = ? AND "
      "restore_id = 0",
      {restoreId, historyId});
  if (done.err) return done.err;
  if (done.value.affected_rows != 1) return Error::Conflict("该记录无法恢复");  // restored already
  return {};
}

// Both filters are optional, and the total counts all matches, not just this page. Pages start at
// 1: page 3 of size 20 skips 40 rows, newest entries first.
Result<TreeHistoryDao::Page> TreeHistoryDao::List(std::optional<std::int64_t> sectionId,
                                                  std::string_view operation, std::int64_t page,
                                                  std::int64_t pageSize) {
  std::vector<db::Cond> conds;
  if (sectionId) conds.push_back({"section_id = ?", {*sectionId}});
  if (!operation.empty()) conds.push_back({"operation = ?", {std::string(operation)}});
  auto total = db::Count<CmTreeHistory>(engine_, conds);
  if (total.err) return {{}, total.err};
  auto rows = db::Find<CmTreeHistory>(engine_, conds,
                                      db::ListOptions{"id desc", pageSize, (page - 1) * pageSize});
  if (rows.err) return {{}, rows.err};
  Page out{std::move(rows.value), total.value, {}};
  // The text must stay the same as the operation AppendDeletion writes, or deletions would no
  // longer be offered as restorable.
  std::vector<std::int64_t> deletions;
  for (const auto& row : out.Rows)
    if (row.Operation == "delete") deletions.push_back(row.Id);
  // One query answers for the whole page and is skipped when there is nothing to ask. A deletion
  // with no kept record, or one already restored, returns no row and so stays out of Restorable.
  if (!deletions.empty()) {
    std::vector<db::Value> args;
    const std::string ids = db::AppendInList(args, deletions);
    auto open = engine_.Query(
        "SELECT history_id FROM cm_tree_history_deletion WHERE history_id "
        "IN (" +
            ids + ") AND restore_id = 0",
        args);
    if (open.err) return {{}, open.err};
    for (const auto& row : open.value.rows) out.Restorable.insert(IntCell(row, 0));
  }
  return {std::move(out), {}};
}

}  // namespace cm::dao
