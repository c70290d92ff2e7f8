// Tree-writing operations of the section store: sibling swaps, raising and lowering a section,
// renumbering, and the add and subtree delete of the editing service. Each runs as one transaction
// that first takes the tree-edit lock, then reads the rows that decide the write, so concurrent
// editors (threads, processes, or nodes of a multi-writer cluster) see each other's committed
// trees and never interleave.
#include <spdlog/spdlog.h>

#include <chrono>
#include <random>
#include <thread>

#include "dao/tree_contract_dao.h"
#include "datasource/store.h"

namespace cm::dao {

using models::CmTreeContracts;

namespace {

constexpr unsigned int kErrDeadlock = 1213;  // also how a cluster reports a lost race for the lock
constexpr int kLockAttempts = 5;
constexpr std::size_t kMaxBoundParams = 65535;

// Writing (not just reading) the lock row is what serialises editors across cluster nodes; the
// upsert also recreates the row should it ever be missing.
constexpr std::string_view kTakeTreeLock =
    "INSERT INTO cm_tree_edit_lock (id, v) VALUES (1, 1) ON DUPLICATE KEY UPDATE v = v + 1";

std::string ChildrenPrefix(std::string_view attribution, std::int64_t serial) {
  return std::string(attribution) + std::to_string(serial) + "-";
}

std::string CodeOf(std::string_view attribution, std::int64_t serial) {
  return std::string(attribution) + std::to_string(serial);
}

void BackOff(int attempt) {
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> jitter_ms(2, 10 * attempt);
  std::this_thread::sleep_for(std::chrono::milliseconds(jitter_ms(random)));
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

// The nearest sibling before (elder) or after (younger) the section.
Result<CmTreeContracts> NearestBrother(db::Executor& tx, const CmTreeContracts& section,
                                       bool elder) {
  auto found = db::Find<CmTreeContracts>(
      tx,
      {db::Cond{elder ? "serial < ?" : "serial > ?", {section.Serial}},
       db::Cond{"depth = ?", {section.Depth}}, db::Cond{"parent_id = ?", {section.ParentId}}},
      db::ListOptions{elder ? "serial desc" : "serial", 1, 0});
  if (found.err) return {{}, found.err};
  return {found.value.empty() ? CmTreeContracts{} : found.value.front(), {}};
}

// Ids of the rows below a section: those whose attribution begins with its children prefix.
Result<std::vector<std::int64_t>> Descendants(db::Executor& tx, std::string_view childrenPrefix) {
  auto found = tx.Query("SELECT id FROM cm_tree_contracts WHERE attribution like ?",
                        {std::string(childrenPrefix) + "%"});
  if (found.err) return {{}, found.err};
  std::vector<std::int64_t> ids;
  ids.reserve(found.value.rows.size());
  for (const auto& row : found.value.rows) ids.push_back(std::stoll(row[0].value_or("0")));
  return {std::move(ids), {}};
}

// ---- writes

Error SetPlace(db::Executor& tx, const CmTreeContracts& section, std::int64_t parentId,
               std::string_view attribution, std::int64_t serial, std::int64_t depth) {
  auto done = tx.Exec(
      "UPDATE cm_tree_contracts SET parent_id = ?, attribution = ?, serial = ?, code = ?, "
      "depth = ? WHERE id = ?",
      {parentId, std::string(attribution), serial, CodeOf(attribution, serial), depth, section.Id});
  return done.err;
}

Error SetSerialAndCode(db::Executor& tx, std::int64_t id, std::int64_t serial,
                       std::string_view code) {
  return tx
      .Exec("UPDATE cm_tree_contracts SET serial = ?, code = ? WHERE id = ?",
            {serial, std::string(code), id})
      .err;
}

// Descendant relabelling: the rows descendants (the moved section's subtree as it stood before
// the move; every attribution there begins with attributionChildren and every code with code)
// get the prefix attributionChildren -> moveAttributionChildren, code -> moveCode, and their
// depth shifted by depthShift, in one statement that touches only the listed ids. Only a subtree
// too large for one statement's bound parameters is split.
Error replaceContractAttribution(db::Executor& tx, const std::vector<std::int64_t>& descendants,
                                 std::string_view attributionChildren,
                                 std::string_view moveAttributionChildren, std::string_view code,
                                 std::string_view moveCode, std::int64_t depthShift = 0) {
  constexpr std::size_t kFixedParams = 5;
  constexpr std::size_t kIdsPerStatement = kMaxBoundParams - kFixedParams;
  // SUBSTRING counts from 1: the text after the old prefix starts one past its length.
  const auto attribution_rest = static_cast<std::int64_t>(attributionChildren.size()) + 1;
  const auto code_rest = static_cast<std::int64_t>(code.size()) + 1;
  for (std::size_t first = 0; first < descendants.size(); first += kIdsPerStatement) {
    std::size_t last = std::min(descendants.size(), first + kIdsPerStatement);
    std::string id_list;
    std::vector<db::Value> args = {std::string(moveAttributionChildren), attribution_rest,
                                   std::string(moveCode), code_rest, depthShift};
    for (std::size_t i = first; i < last; ++i) {
      id_list += i == first ? "?" : ", ?";
      args.emplace_back(descendants[i]);
    }
    auto done = tx.Exec(
        "UPDATE cm_tree_contracts SET attribution = CONCAT(?, SUBSTRING(attribution, ?)), "
        "code = CONCAT(?, SUBSTRING(code, ?)), depth = depth + ? WHERE id IN (" +
            id_list + ")",
        args);
    if (done.err) {
      spdlog::error("替换项目节归属, error= {}", done.err.Text());
      return done.err;
    }
  }
  return {};
}

// Runs edit inside a transaction that first takes the tree-edit lock, and commits it. A
// transaction that lost a deadlock (on a cluster: the race for the lock) is retried whole after
// a short random pause. edit returns the operation's own failure text; a transaction that cannot
// begin, lock or commit fails with dbFailure.
template <class Edit>
Error InLockedTreeEdit(db::Engine& engine, std::string_view dbFailure, Edit&& edit) {
  for (int attempt = 1;; ++attempt) {
    db::Transaction tx = engine.Begin();
    if (tx.BeginError()) return Error::Of(std::string(dbFailure));
    Error failed = TreeContractDao::LockTreeForEdit(tx);
    if (failed) {
      failed = Error::Of(std::string(dbFailure));
    } else if (failed = edit(tx); !failed && tx.Commit()) {
      failed = Error::Of(std::string(dbFailure));
    }
    if (!failed) return {};
    bool lost_race = tx.LastErrno() == kErrDeadlock;
    tx.Rollback();
    if (!lost_race || attempt == kLockAttempts) return failed;
    BackOff(attempt);
  }
}

}  // namespace

Error TreeContractDao::LockTreeForEdit(db::Transaction& tx) {
  return tx.Exec(kTakeTreeLock, {}).err;
}

Error TreeContractDao::MoveSerial(const CmTreeContracts& section, const CmTreeContracts& brother,
                                  std::string_view /*operation*/) {
  const Error kMoveFailed = Error::Of("移动失败");
  return InLockedTreeEdit(engine_, "操作失败-db", [&](db::Transaction& tx) -> Error {
    // The tree as it stands now: the section by id and its nearest brother on the same side.
    auto s = RowWhere(tx, "id", section.Id);
    if (s.err || s.value.Id == 0) return kMoveFailed;
    auto b = NearestBrother(tx, s.value, /*elder=*/brother.Serial < section.Serial);
    if (b.err || b.value.Id == 0) return kMoveFailed;
    const CmTreeContracts& S = s.value;
    const CmTreeContracts& B = b.value;

    // Both subtrees are taken before the first write, so the second relabelling finds only the
    // brother's own descendants, not the rows the first one has just moved under its prefix.
    std::string s_prefix = ChildrenPrefix(S.Attribution, S.Serial);
    std::string b_prefix = ChildrenPrefix(B.Attribution, B.Serial);
    auto s_descendants = Descendants(tx, s_prefix);
    auto b_descendants = Descendants(tx, b_prefix);
    if (s_descendants.err || b_descendants.err) return kMoveFailed;

    if (SetSerialAndCode(tx, S.Id, B.Serial, B.Code) ||
        SetSerialAndCode(tx, B.Id, S.Serial, S.Code) ||
        replaceContractAttribution(tx, s_descendants.value, s_prefix, b_prefix, S.Code, B.Code) ||
        replaceContractAttribution(tx, b_descendants.value, b_prefix, s_prefix, B.Code, S.Code))
      return kMoveFailed;
    return {};
  });
}

Error TreeContractDao::MoveDepth(const CmTreeContracts& section,
                                 const CmTreeContracts& /*elderBrother*/,
                                 std::string_view operation) {
  if (operation == "downDepth") {
    const Error kLowerFailed = Error::Of("降级失败");
    return InLockedTreeEdit(engine_, "操作失败-db", [&](db::Transaction& tx) -> Error {
      auto s = RowWhere(tx, "id", section.Id);
      if (s.err || s.value.Id == 0) return kLowerFailed;
      const CmTreeContracts& S = s.value;
      // S becomes the last child of its nearest elder brother E as the tree stands now.
      auto e = NearestBrother(tx, S, /*elder=*/true);
      if (e.err || e.value.Id == 0) return kLowerFailed;
      const CmTreeContracts& E = e.value;
      if (E.ContractId != 0) return Error::Of(E.Code + "已存在合同，不能降级");
      auto new_serial = NextChildSerial(tx, E.TreeId);
      if (new_serial.err) return kLowerFailed;

      std::string new_attribution = ChildrenPrefix(E.Attribution, E.Serial);
      std::string new_code = CodeOf(new_attribution, new_serial.value);
      std::string old_prefix = ChildrenPrefix(S.Attribution, S.Serial);
      auto descendants = Descendants(tx, old_prefix);
      if (descendants.err) return kLowerFailed;

      if (SetPlace(tx, S, E.TreeId, new_attribution, new_serial.value, S.Depth + 1) ||
          replaceContractAttribution(tx, descendants.value, old_prefix, new_code + "-", S.Code,
                                     new_code, +1))
        return kLowerFailed;
      return {};
    });
  }
  if (operation == "upDepth") {
    const Error kRaiseFailed = Error::Of("升级失败");
    return InLockedTreeEdit(engine_, "操作失败-db", [&](db::Transaction& tx) -> Error {
      auto s = RowWhere(tx, "id", section.Id);
      if (s.err || s.value.Id == 0) return kRaiseFailed;
      const CmTreeContracts& S = s.value;
      // S becomes the last sibling of its parent F.
      auto f = RowWhere(tx, "tree_id", S.ParentId);
      if (f.err) return kRaiseFailed;
      if (f.value.Id == 0) return Error::Of("升级-未找到上级项目节");
      const CmTreeContracts& F = f.value;
      auto new_serial = NextChildSerial(tx, F.ParentId);
      if (new_serial.err) return kRaiseFailed;

      std::string new_code = CodeOf(F.Attribution, new_serial.value);
      std::string old_prefix = ChildrenPrefix(S.Attribution, S.Serial);
      auto descendants = Descendants(tx, old_prefix);
      if (descendants.err) return kRaiseFailed;

      if (SetPlace(tx, S, F.ParentId, F.Attribution, new_serial.value, S.Depth - 1) ||
          replaceContractAttribution(tx, descendants.value, old_prefix, new_code + "-", S.Code,
                                     new_code, -1))
        return kRaiseFailed;
      return {};
    });
  }
  return Error::Of("参数错误");
}

Error TreeContractDao::UpdateSerial(const CmTreeContracts& section, std::int64_t serial) {
  const Error kUpdateFailed = Error::Of("更新序号失败");
  auto logged = [&](Error err) {
    spdlog::error("合同项目节序号更新 error= {}", err.Text());
    return kUpdateFailed;
  };
  return InLockedTreeEdit(engine_, "操作失败-db", [&](db::Transaction& tx) -> Error {
    auto s = RowWhere(tx, "id", section.Id);
    if (s.err || s.value.Id == 0) return kUpdateFailed;
    const CmTreeContracts& S = s.value;
    if (S.Serial == serial) return {};
    // Two siblings with one serial would share a code and merge their subtrees.
    auto taken =
        tx.Query("SELECT id FROM cm_tree_contracts WHERE parent_id = ? AND serial = ? LIMIT 1",
                 {S.ParentId, serial});
    if (taken.err) return kUpdateFailed;
    if (!taken.value.rows.empty()) return Error::Of("序号已存在");

    std::string new_code = CodeOf(S.Attribution, serial);
    std::string old_prefix = ChildrenPrefix(S.Attribution, S.Serial);
    auto descendants = Descendants(tx, old_prefix);
    if (descendants.err) return kUpdateFailed;

    if (Error err = SetSerialAndCode(tx, S.Id, serial, new_code)) return logged(err);
    if (Error err = replaceContractAttribution(tx, descendants.value, old_prefix, new_code + "-",
                                               S.Code, new_code))
      return logged(err);
    return {};
  });
}

Result<CmTreeContracts> TreeContractDao::AddChild(std::int64_t parentTreeId, CmTreeContracts data) {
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
    return {};
  });
  if (failed) return {{}, failed};
  return {data, {}};
}

Error TreeContractDao::DeleteSubtree(const CmTreeContracts& section) {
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
    if (tx.Exec("DELETE FROM cm_tree_contracts WHERE id = ?", {S.Id}).err ||
        tx.Exec("DELETE FROM cm_tree_contracts WHERE attribution like ?", {prefix + "%"}).err)
      return kDeleteFailed;
    return {};
  });
}

}  // namespace cm::dao
