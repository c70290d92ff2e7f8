// Tree-writing operations of the section store: sibling swaps, raising and lowering a section,
// renumbering, and the add and subtree delete of the editing service. Each runs as one transaction
// that first takes the tree-edit lock, then reads the rows that decide the write, so concurrent
// editors (threads, processes, or nodes of a multi-writer cluster) see each other's committed
// trees and never interleave.
#include <spdlog/spdlog.h>

#include "comm/json_writer.h"
#include "dao/tree_contract_dao.h"
#include "dao/tree_edit.h"
#include "dao/tree_history_dao.h"
#include "datasource/store.h"

namespace cm::dao {

using models::CmTreeContracts;

namespace {

constexpr std::size_t kMaxBoundParams = 65535;

std::string ChildrenPrefix(std::string_view attribution, std::int64_t serial) {
  return std::string(attribution) + std::to_string(serial) + "-";
}

std::string CodeOf(std::string_view attribution, std::int64_t serial) {
  return std::string(attribution) + std::to_string(serial);
}

// ---- reads that decide a write, made inside the locked transaction

Result<CmTreeContracts> RowWhere(db::Executor& tx, std::string_view column, std::int64_t value) {
  CmTreeContracts row;
  auto found = db::Get(tx, row, {db::Cond{std::string(column) + " = ?", {value}}}, "id");
  if (found.err) return {{}, found.err};
  return {found.value ? row : CmTreeContracts{}, {}};
}

// The serial a new last child of parentId gets: the last child's serial + 1, or 1.
Result<std::int64_t> NextChildSerial(db::Executor& tx, std::int64_t parentId) {
  auto last = tx.Query(
      "SELECT serial FROM cm_tree_contracts WHERE parent_id = ? ORDER BY serial DESC LIMIT 1",
      {parentId});
  if (last.err) return {0, last.err};
  if (last.value.rows.empty()) return {1, {}};
  return {std::stoll(last.value.rows.front()[0].value_or("0")) + 1, {}};
}

// The columns of a section that decide and make a move.
struct Place {
  std::int64_t Id = 0;  // 0: no such row
  std::int64_t TreeId = 0;
  std::int64_t ParentId = 0;
  std::int64_t Serial = 0;
  std::int64_t ContractId = 0;
  std::string Attribution;
  std::string Code;
};

// The select list of a Place under the table alias; PlaceAt reads it back.
std::string PlaceColumns(std::string_view alias) {
  std::string columns;
  for (std::string_view column :
       {"id", "tree_id", "parent_id", "serial", "contract_id", "attribution", "code"}) {
    if (!columns.empty()) columns += ", ";
    columns.append(alias).append(".").append(column);
  }
  return columns;
}
constexpr std::size_t kPlaceCells = 7;

std::int64_t IntAt(const db::Row& row, std::size_t i) {
  return row[i] ? std::stoll(*row[i]) : 0;  // NULL: the joined row is missing
}

Place PlaceAt(const db::Row& row, std::size_t first) {
  Place p;
  p.Id = IntAt(row, first);
  p.TreeId = IntAt(row, first + 1);
  p.ParentId = IntAt(row, first + 2);
  p.Serial = IntAt(row, first + 3);
  p.ContractId = IntAt(row, first + 4);
  p.Attribution = row[first + 5].value_or("");
  p.Code = row[first + 6].value_or("");
  return p;
}

// What a move reads in one statement: the moved section by id, the section it moves against
// (parent, brother; Id 0 when there is none) and one number.
struct MovePlaces {
  Place section;
  Place other;
  std::int64_t number = 0;  // NULL reads as 0
};

Result<MovePlaces> ReadMovePlaces(db::Executor& tx, const std::string& sql,
                                  const std::vector<db::Value>& args) {
  auto found = tx.Query(sql, args);
  if (found.err) return {{}, found.err};
  if (found.value.rows.empty()) return {{}, {}};
  const db::Row& row = found.value.rows.front();
  return {{PlaceAt(row, 0), PlaceAt(row, kPlaceCells), IntAt(row, 2 * kPlaceCells)}, {}};
}

// The section, its parent (the first row by id that has its parent_id as tree_id) and the
// highest serial among the parent's siblings.
Result<MovePlaces> SectionAndParent(db::Executor& tx, std::int64_t id) {
  static const std::string sql =
      "SELECT " + PlaceColumns("s") + ", " + PlaceColumns("f") +
      ", (SELECT MAX(c.serial) FROM cm_tree_contracts c WHERE c.parent_id = f.parent_id) "
      "FROM cm_tree_contracts s LEFT JOIN cm_tree_contracts f ON f.tree_id = s.parent_id "
      "WHERE s.id = ? ORDER BY f.id LIMIT 1";
  return ReadMovePlaces(tx, sql, {id});
}

// The section, its nearest brother before (elder) or after it, and the highest serial among
// that brother's children.
Result<MovePlaces> SectionAndBrother(db::Executor& tx, std::int64_t id, bool elder) {
  auto sql_for = [](std::string_view before, std::string_view nearest_first) {
    return "SELECT " + PlaceColumns("s") + ", " + PlaceColumns("b") +
           ", (SELECT MAX(c.serial) FROM cm_tree_contracts c WHERE c.parent_id = b.tree_id) "
           "FROM cm_tree_contracts s LEFT JOIN cm_tree_contracts b ON b.id = ("
           "SELECT n.id FROM cm_tree_contracts n WHERE n.parent_id = s.parent_id AND "
           "n.depth = s.depth AND n.serial " +
           std::string(before) + " s.serial ORDER BY n.serial " + std::string(nearest_first) +
           " LIMIT 1) WHERE s.id = ?";
  };
  static const std::string elder_sql = sql_for("<", "DESC");
  static const std::string younger_sql = sql_for(">", "ASC");
  return ReadMovePlaces(tx, elder ? elder_sql : younger_sql, {id});
}

// The section, and 1 when a sibling of it has the serial (0 otherwise).
Result<MovePlaces> SectionAndSerialTaken(db::Executor& tx, std::int64_t id, std::int64_t serial) {
  static const std::string sql = [] {
    std::string no_other;  // NULL cells: an empty second place
    for (std::size_t i = 0; i < kPlaceCells; ++i) no_other += "NULL, ";
    return "SELECT " + PlaceColumns("s") + ", " + no_other +
           "EXISTS (SELECT 1 FROM cm_tree_contracts t WHERE t.parent_id = s.parent_id AND "
           "t.serial = ?) FROM cm_tree_contracts s WHERE s.id = ?";
  }();
  return ReadMovePlaces(tx, sql, {serial, id});
}

// The rows below a section: those whose attribution begins with its children prefix.
struct Subtree {
  std::vector<std::int64_t> ids;
  std::vector<std::string> codes;  // in the order of ids
};

Result<Subtree> Descendants(db::Executor& tx, std::string_view childrenPrefix) {
  auto found =
      tx.Query("SELECT id, code FROM cm_tree_contracts WHERE attribution like ? ORDER BY id",
               {std::string(childrenPrefix) + "%"});
  if (found.err) return {{}, found.err};
  Subtree subtree;
  subtree.ids.reserve(found.value.rows.size());
  subtree.codes.reserve(found.value.rows.size());
  for (const auto& row : found.value.rows) {
    subtree.ids.push_back(std::stoll(row[0].value_or("0")));
    subtree.codes.push_back(row[1].value_or(""));
  }
  return {std::move(subtree), {}};
}

// ---- history of a move: the section's code before, and after it the old -> new code of every
// row the move relabels (the section and its subtree; a swap adds the brother's).

std::string CodeBefore(std::string_view code) {
  JsonWriter w(JsonWriter::Layout::kCompact);
  w.StartObject().Key("code").String(code).EndObject();
  return w.Take();
}

// "old": "new" for a section moving from oldCode to newCode and each of its descendants, whose
// codes change the way the relabelling statement changes them.
void WriteCodeMoves(JsonWriter& w, std::string_view oldCode, std::string_view newCode,
                    const std::vector<std::string>& descendantCodes) {
  w.Key(oldCode).String(newCode);
  std::string moved;
  for (const auto& code : descendantCodes) {
    moved.assign(newCode);
    if (code.size() > oldCode.size()) moved.append(code, oldCode.size());
    w.Key(code).String(moved);
  }
}

// ---- the write

// Where the moved section goes.
struct NewPlace {
  std::int64_t ParentId = 0;
  std::string Attribution;
  std::int64_t Serial = 0;
  std::string Code;
};

// Puts the moved section (by id) at its new place and relabels its descendants (its subtree as
// it stood before the move; every attribution there begins with attributionChildren and every
// code with code): attributionChildren -> moveAttributionChildren, code -> moveCode. The depth
// of the section and of every descendant shifts by depthShift. One statement that touches only
// the listed ids, so the section and its subtree change together or not at all; only a subtree
// too large for one statement's bound parameters is split (the section goes with the first part).
Error replaceContractAttribution(db::Executor& tx, std::int64_t movedId, const NewPlace& to,
                                 std::int64_t depthShift,
                                 const std::vector<std::int64_t>& descendants,
                                 std::string_view attributionChildren,
                                 std::string_view moveAttributionChildren, std::string_view code,
                                 std::string_view moveCode) {
  constexpr std::size_t kFixedParams = 13;
  constexpr std::size_t kIdsPerStatement = kMaxBoundParams - kFixedParams;
  // SUBSTRING counts from 1: the text after the old prefix starts one past its length.
  const auto attribution_rest = static_cast<std::int64_t>(attributionChildren.size()) + 1;
  const auto code_rest = static_cast<std::int64_t>(code.size()) + 1;
  std::vector<std::int64_t> ids;
  ids.reserve(descendants.size() + 1);
  ids.push_back(movedId);
  ids.insert(ids.end(), descendants.begin(), descendants.end());
  for (std::size_t first = 0; first < ids.size(); first += kIdsPerStatement) {
    const std::size_t last = std::min(ids.size(), first + kIdsPerStatement);
    std::vector<db::Value> args = {movedId,
                                   to.ParentId,
                                   movedId,
                                   to.Serial,
                                   movedId,
                                   to.Attribution,
                                   std::string(moveAttributionChildren),
                                   attribution_rest,
                                   movedId,
                                   to.Code,
                                   std::string(moveCode),
                                   code_rest,
                                   depthShift};
    const std::string id_list = db::AppendInList(
        args, std::span<const std::int64_t>(ids).subspan(first, last - first), kIdsPerStatement);
    auto done = tx.Exec(
        "UPDATE cm_tree_contracts SET parent_id = IF(id = ?, ?, parent_id), "
        "serial = IF(id = ?, ?, serial), "
        "attribution = IF(id = ?, ?, CONCAT(?, SUBSTRING(attribution, ?))), "
        "code = IF(id = ?, ?, CONCAT(?, SUBSTRING(code, ?))), depth = depth + ? WHERE id IN (" +
            id_list + ")",
        args);
    if (done.err) {
      spdlog::error("替换项目节归属, error= {}", done.err.Text());
      return done.err;
    }
  }
  return {};
}

}  // namespace

using tree_edit::InLockedTreeEdit;

Error TreeContractDao::Record(db::Executor& tx, Actor actor, std::string_view operation,
                              std::int64_t sectionId, std::string before, std::string after) {
  if (!recordHistory_) return {};
  Error err =
      TreeHistoryDao::Append(tx, actor, operation, sectionId, std::move(before), std::move(after))
          .err;
  if (err) spdlog::error("项目节历史记录失败 error= {}", err.Text());
  return err;
}

Error TreeContractDao::RecordDeletion(db::Executor& tx, Actor actor, const CmTreeContracts& section,
                                      const std::vector<std::string>& descendantCodes,
                                      const db::Cond& descendants) {
  if (!recordHistory_) return {};
  Error err = TreeHistoryDao::AppendDeletion(
      tx, actor, section, RemovedHistoryText(section, descendantCodes), descendants);
  if (err) spdlog::error("项目节历史记录失败 error= {}", err.Text());
  return err;
}

Error TreeContractDao::MoveSerial(const CmTreeContracts& section, const CmTreeContracts& brother,
                                  std::string_view /*operation*/, Actor actor) {
  const Error kMoveFailed = Error::Of("移动失败");
  return InLockedTreeEdit(engine_, "操作失败-db", [&](db::Transaction& tx) -> Error {
    // The tree as it stands now: the section by id and its nearest brother on the same side.
    const bool up = brother.Serial < section.Serial;
    auto places = SectionAndBrother(tx, section.Id, /*elder=*/up);
    if (places.err || places.value.section.Id == 0 || places.value.other.Id == 0)
      return kMoveFailed;
    const Place& S = places.value.section;
    const Place& B = places.value.other;

    // Both subtrees are taken before the first write, so the second relabelling finds only the
    // brother's own descendants, not the rows the first one has just moved under its prefix.
    std::string s_prefix = ChildrenPrefix(S.Attribution, S.Serial);
    std::string b_prefix = ChildrenPrefix(B.Attribution, B.Serial);
    auto s_descendants = Descendants(tx, s_prefix);
    auto b_descendants = Descendants(tx, b_prefix);
    if (s_descendants.err || b_descendants.err) return kMoveFailed;

    // Each takes the other's serial and code; parent, attribution and depth stay.
    if (replaceContractAttribution(tx, S.Id, {S.ParentId, S.Attribution, B.Serial, B.Code}, 0,
                                   s_descendants.value.ids, s_prefix, b_prefix, S.Code, B.Code) ||
        replaceContractAttribution(tx, B.Id, {B.ParentId, B.Attribution, S.Serial, S.Code}, 0,
                                   b_descendants.value.ids, b_prefix, s_prefix, B.Code, S.Code))
      return kMoveFailed;

    JsonWriter after(JsonWriter::Layout::kCompact);
    after.StartObject().Key("code").String(B.Code).Key("codes").StartObject();
    WriteCodeMoves(after, S.Code, B.Code, s_descendants.value.codes);
    WriteCodeMoves(after, B.Code, S.Code, b_descendants.value.codes);
    after.EndObject().EndObject();
    if (Record(tx, actor, up ? "upSerial" : "downSerial", S.TreeId, CodeBefore(S.Code),
               after.Take()))
      return kMoveFailed;
    return {};
  });
}

namespace {

// The history's after-text of a move of one section: its new code and every code relabelled.
std::string MovedCodes(std::string_view oldCode, std::string_view newCode,
                       const std::vector<std::string>& descendantCodes) {
  JsonWriter w(JsonWriter::Layout::kCompact);
  w.Reserve(64 + descendantCodes.size() * 24);
  w.StartObject().Key("code").String(newCode).Key("codes").StartObject();
  WriteCodeMoves(w, oldCode, newCode, descendantCodes);
  w.EndObject().EndObject();
  return w.Take();
}

}  // namespace

Error TreeContractDao::MoveDepth(const CmTreeContracts& section,
                                 const CmTreeContracts& /*elderBrother*/,
                                 std::string_view operation, Actor actor) {
  if (operation == "downDepth") {
    const Error kLowerFailed = Error::Of("降级失败");
    return InLockedTreeEdit(engine_, "操作失败-db", [&](db::Transaction& tx) -> Error {
      // S becomes the last child of its nearest elder brother E as the tree stands now.
      auto places = SectionAndBrother(tx, section.Id, /*elder=*/true);
      if (places.err || places.value.section.Id == 0 || places.value.other.Id == 0)
        return kLowerFailed;
      const Place& S = places.value.section;
      const Place& E = places.value.other;
      if (E.ContractId != 0) return Error::Of(E.Code + "已存在合同，不能降级");

      NewPlace to{E.TreeId, ChildrenPrefix(E.Attribution, E.Serial), places.value.number + 1, ""};
      to.Code = CodeOf(to.Attribution, to.Serial);
      std::string old_prefix = ChildrenPrefix(S.Attribution, S.Serial);
      auto descendants = Descendants(tx, old_prefix);
      if (descendants.err) return kLowerFailed;

      if (replaceContractAttribution(tx, S.Id, to, +1, descendants.value.ids, old_prefix,
                                     to.Code + "-", S.Code, to.Code) ||
          Record(tx, actor, operation, S.TreeId, CodeBefore(S.Code),
                 MovedCodes(S.Code, to.Code, descendants.value.codes)))
        return kLowerFailed;
      return {};
    });
  }
  if (operation == "upDepth") {
    const Error kRaiseFailed = Error::Of("升级失败");
    return InLockedTreeEdit(engine_, "操作失败-db", [&](db::Transaction& tx) -> Error {
      // S becomes the last sibling of its parent F.
      auto places = SectionAndParent(tx, section.Id);
      if (places.err || places.value.section.Id == 0) return kRaiseFailed;
      const Place& S = places.value.section;
      const Place& F = places.value.other;
      if (F.Id == 0) return Error::Of("升级-未找到上级项目节");

      NewPlace to{F.ParentId, F.Attribution, places.value.number + 1, ""};
      to.Code = CodeOf(to.Attribution, to.Serial);
      std::string old_prefix = ChildrenPrefix(S.Attribution, S.Serial);
      auto descendants = Descendants(tx, old_prefix);
      if (descendants.err) return kRaiseFailed;

      if (replaceContractAttribution(tx, S.Id, to, -1, descendants.value.ids, old_prefix,
                                     to.Code + "-", S.Code, to.Code) ||
          Record(tx, actor, operation, S.TreeId, CodeBefore(S.Code),
                 MovedCodes(S.Code, to.Code, descendants.value.codes)))
        return kRaiseFailed;
      return {};
    });
  }
  return Error::Of("参数错误");
}

Error TreeContractDao::UpdateSerial(const CmTreeContracts& section, std::int64_t serial,
                                    Actor actor) {
  const Error kUpdateFailed = Error::Of("更新序号失败");
  return InLockedTreeEdit(engine_, "操作失败-db", [&](db::Transaction& tx) -> Error {
    auto places = SectionAndSerialTaken(tx, section.Id, serial);
    if (places.err || places.value.section.Id == 0) return kUpdateFailed;
    const Place& S = places.value.section;
    if (S.Serial == serial) return {};
    // Two siblings with one serial would share a code and merge their subtrees.
    if (places.value.number != 0) return Error::Conflict("序号已存在");

    NewPlace to{S.ParentId, S.Attribution, serial, CodeOf(S.Attribution, serial)};
    std::string old_prefix = ChildrenPrefix(S.Attribution, S.Serial);
    auto descendants = Descendants(tx, old_prefix);
    if (descendants.err) return kUpdateFailed;

    if (Error err = replaceContractAttribution(tx, S.Id, to, 0, descendants.value.ids, old_prefix,
                                               to.Code + "-", S.Code, to.Code)) {
      spdlog::error("合同项目节序号更新 error= {}", err.Text());
      return kUpdateFailed;
    }
    if (Record(tx, actor, "serial", S.TreeId, CodeBefore(S.Code),
               MovedCodes(S.Code, to.Code, descendants.value.codes)))
      return kUpdateFailed;
    return {};
  });
}

Result<CmTreeContracts> TreeContractDao::AddChild(std::int64_t parentTreeId, CmTreeContracts data,
                                                  Actor actor) {
  const Error kAddFailed = Error::Of("新增失败");
  Error failed = InLockedTreeEdit(engine_, "新增失败-db", [&](db::Transaction& tx) -> Error {
    auto parent = RowWhere(tx, "tree_id", parentTreeId);
    if (parent.err) return kAddFailed;
    const CmTreeContracts& P = parent.value;
    if (P.Id == 0 && parentTreeId != 0) return Error::Of("未找到合同项目节");
    if (P.ContractId != 0) return Error::Of("合同项禁止添加子项");
    auto serial = NextChildSerial(tx, parentTreeId);
    auto last_id = tx.Query("SELECT id FROM cm_tree_contracts ORDER BY id DESC LIMIT 1", {});
    if (serial.err || last_id.err) return kAddFailed;

    data.Serial = serial.value;
    if (P.Id != 0) {
      data.ParentId = P.TreeId;
      data.Depth = P.Depth + 1;
      data.Attribution = ChildrenPrefix(P.Attribution, P.Serial);
    } else {
      data.ParentId = 0;
      data.Depth = 0;
      data.Attribution.clear();
    }
    data.Code = CodeOf(data.Attribution, data.Serial);
    data.Id =
        1 +
        (last_id.value.rows.empty() ? 0 : std::stoll(last_id.value.rows.front()[0].value_or("0")));
    data.TreeId = data.Id;
    if (Error err = db::Insert(tx, data)) {
      spdlog::error(" error= {}", err.Text());
      return kAddFailed;
    }
    if (Record(tx, actor, "add", data.TreeId, "", SectionHistoryText(data))) return kAddFailed;
    return {};
  });
  if (failed) return {{}, failed};
  return {data, {}};
}

Error TreeContractDao::DeleteSubtree(const CmTreeContracts& section, Actor actor) {
  const Error kDeleteFailed = Error::Of("删除失败");
  return InLockedTreeEdit(engine_, "删除失败-db", [&](db::Transaction& tx) -> Error {
    // The section's place as it stands now: a move since it was read changes its prefix.
    auto s = RowWhere(tx, "id", section.Id);
    if (s.err) return kDeleteFailed;
    if (s.value.Id == 0) return Error::Of("未找到合同项目节");
    const CmTreeContracts& S = s.value;
    if (S.Depth < 1) return Error::Of("请在项目节第三层开始编辑");
    std::string prefix = ChildrenPrefix(S.Attribution, S.Serial);
    auto items = db::Find<CmTreeContracts>(
        tx,
        {db::Cond{"(id = ? OR attribution like ?)", {S.Id, S.Code + "-%"}},
         db::Cond{"contract_id <> 0", {}}},
        db::ListOptions{"serial", 1, 0});
    if (items.err) return kDeleteFailed;
    if (!items.value.empty()) return Error::Of("该项目节存在合同");
    auto removed = Descendants(tx, prefix);
    if (removed.err) return kDeleteFailed;
    // The history keeps the rows' image, so it is taken before they go.
    const db::Cond below{"attribution like ?", {prefix + "%"}};
    if (RecordDeletion(tx, actor, S, removed.value.codes, below)) return kDeleteFailed;
    if (tx.Exec("DELETE FROM cm_tree_contracts WHERE id = ?", {S.Id}).err ||
        tx.Exec("DELETE FROM cm_tree_contracts WHERE " + below.sql, below.args).err)
      return kDeleteFailed;
    return {};
  });
}

}  // namespace cm::dao
