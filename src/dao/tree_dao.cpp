/*
 * Keeps the folder and bid-section tree in cm_tree, where a node's place is stored twice: as
 * parent_id, and as a path in attribution together with serial and depth. Reads go through ReadOne
 * or ReadList, which turn a failure into an empty result, while writes return an Error. Rename,
 * Move and DeleteFolderAndBid work under the project's folder-tree lock and read again there what
 * they act on, so they decide on current rows. Deleting only sets isdelete, so a query that should
 * see live nodes has to filter on it itself.
 */
#include "dao/tree_dao.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>

#include "comm/money.h"
#include "dao/ledger_support.h"
#include "dao/locked_transaction.h"
#include "datasource/store.h"
#include "models/cm_bidsection.h"

namespace cm::dao {

using models::CmTree;

namespace {

// Serial numbers a node among its siblings, so this order is the display order within one folder;
// over several folders equal serials mix.
const db::ListOptions kBySerial{.order_by = "serial"};

// A failed read and a missing row look the same to the caller: both give a fresh CmTree, never a
// partly filled one.
CmTree ReadOne(db::Executor& ex, const db::Cond& cond) {
  CmTree node;
  auto found = db::Get(ex, node, {cond});
  if (found.err || !found.value) return CmTree{};
  return node;
}

// The default order matters beyond display: Move takes the last element as the sibling with the
// highest serial.
std::vector<CmTree> ReadList(db::Executor& ex, const db::Cond& cond,
                             const db::ListOptions& opts = kBySerial) {
  auto rows = db::Find<CmTree>(ex, {cond}, opts);
  if (rows.err) return {};
  return std::move(rows.value);
}

// The counters UpdateCounts may write; the column name is spliced into the statement, so it
// must come from this fixed set.
constexpr std::array<std::string_view, 10> kCounterColumns = {"safe_total",
                                                              "safe_rectification",
                                                              "safe_rectification_in",
                                                              "safe_rectification_finish",
                                                              "quality_total",
                                                              "quality_rectification",
                                                              "quality_rectification_in",
                                                              "quality_rectification_finish",
                                                              "accounts",
                                                              "contracts"};

}  // namespace

// The project is part of the condition, so an id that belongs to another project counts as
// missing.
CmTree TreeDao::Get(std::int64_t id, std::int64_t projectId) {
  return ReadOne(engine_, {"id=? and project_id=? and isdelete=0", {id, projectId}});
}

std::vector<CmTree> TreeDao::GetBidsection(std::int64_t id) {
  return ReadList(engine_, {"parent_id=? and isfolder=0 and isdelete=0", {id}});
}

std::vector<CmTree> TreeDao::GetChildFolder(std::int64_t id) {
  return ReadList(engine_, {"parent_id=? and isfolder=1 and isdelete=0", {id}});
}

// Takes the nodes of one level under every parent in the project, so neighbours in the result need
// not be siblings.
std::vector<CmTree> TreeDao::GetAllDepth(std::int64_t depth, std::int64_t projectId) {
  return ReadList(engine_, {"depth=? and project_id=? and isdelete=0", {depth, projectId}});
}

// The prefix should end in its hyphen: "1-" covers the paths "1-" and "1-3-" but not "12-", while
// a bare "1" would also take in "12-".
std::vector<CmTree> TreeDao::GetALLDepthByAttribution(std::int64_t depth, std::int64_t projectId,
                                                      std::string_view attribution) {
  return ReadList(engine_, {"depth=? and project_id=? and attribution like ? and isdelete=0",
                            {depth, projectId, ledger::LikePrefix(attribution)}});
}

// Without a depth condition the result holds nodes of all levels below the prefix, folders and bid
// sections alike.
std::vector<CmTree> TreeDao::GetFolderAndBid(std::int64_t projectId, std::string_view attribution) {
  return ReadList(engine_, {"project_id=? and attribution like ? and isdelete=0",
                            {projectId, ledger::LikePrefix(attribution)}});
}

// Selects the same rows as GetFolderAndBid; only the order of the arguments differs.
std::vector<CmTree> TreeDao::GetAttribution(std::string_view attribution, std::int64_t projectId) {
  return ReadList(engine_, {"attribution like ? and project_id=? and isdelete=0",
                            {ledger::LikePrefix(attribution), projectId}});
}

// Despite the name, the result is the node that carries bidsectionId, not the parent of that node.
CmTree TreeDao::GetBidParentId(std::int64_t bidsectionId, std::int64_t projectId) {
  return ReadOne(engine_,
                 {"bidsection_id=? and project_id=? and isdelete=0", {bidsectionId, projectId}});
}

// Ordered by id instead of serial, since serials repeat from folder to folder and would give no
// fixed order for a whole project.
std::vector<CmTree> TreeDao::GetAllTree(std::int64_t projectId) {
  return ReadList(engine_, {"project_id=? and isdelete=0", {projectId}}, {.order_by = "id"});
}

Error TreeDao::Create(CmTree& data) {
  return db::Insert(engine_, data);
}

// Matches on the id alone and passes on just the error, so neither the project nor isdelete is
// checked here; renameIn makes those checks before its own update.
Error TreeDao::Update(const CmTree& data, const std::vector<std::string_view>& columns) {
  return db::Update(engine_, data, {{"id=?", {data.Id}}}, columns).err;
}

Error TreeDao::Rename(const CmTree& data, const std::vector<std::string_view>& columns,
                      const TxStep& also) {
  // Under the project's folder-tree lock, as every change of the tree: a node deleted meanwhile
  // is not renamed.
  return InRetriedTransaction(
      engine_, "重命名失败-db",
      [&](db::Transaction& tx) {
        return LockLedgerRow(tx, LedgerLock::kFolderTree, data.ProjectId);
      },
      [&](db::Transaction& tx) { return renameIn(tx, data, columns, also); });
}

// Checks the node, writes it, copies the name to the bid section and runs the extra step last, so
// that also sees both new names. Every failure returns an Error from inside the transaction
// callback, which keeps the two names from parting.
Error TreeDao::renameIn(db::Transaction& tx, const CmTree& data,
                        const std::vector<std::string_view>& columns, const TxStep& also) {
  // The updates below match by id alone, so this query is what enforces project and isdelete. FOR
  // UPDATE reads the current row and holds it until the transaction ends, so it cannot be marked
  // deleted between check and write.
  auto live =
      tx.Query("SELECT 1 FROM `cm_tree` WHERE id=? and project_id=? and isdelete=0 FOR UPDATE",
               {data.Id, data.ProjectId});
  if (live.err) return Error::Of("标段重命名失败");
  if (live.value.rows.empty()) return Error::Of("未找到节点");
  if (db::Update(tx, data, {{"id=?", {data.Id}}}, columns).err) return Error::Of("标段重命名失败");

  // The bid section gets the same name; of the listed columns only those it has are written.
  models::CmBidsection bid;
  bid.Id = data.BidsectionId;
  bid.Name = data.Name;
  // The caller's list names columns of cm_tree. One that cm_bidsection lacks would make its UPDATE
  // fail, so the list is cut down to the known names first.
  std::vector<std::string_view> bidColumns;
  for (std::string_view column : columns) {
    const auto& known = models::CmBidsection::Columns();
    if (std::any_of(known.begin(), known.end(), [&](const auto& c) { return c.name == column; }))
      bidColumns.push_back(column);
  }
  if (db::Update(tx, bid, {{"id=?", {data.BidsectionId}}}, bidColumns).err)
    return Error::Of("标段重命名失败-bid");
  if (RunStep(also, tx)) return Error::Of("重命名失败-db");
  return {};
}

namespace {

// A node cannot become its own descendant: that would cut the subtree off the tree.
bool MovesUnderItself(const CmTree& treeNode, const CmTree& moveFolder) {
  // For a node with attribution "1-" and serial 2 the prefix is "1-2-". A folder with path "1-2-"
  // or "1-2-5-" lies below it and is refused; one with path "1-20-" is not, thanks to the closing
  // hyphen. The top of the tree, Id 0, lies below no node.
  const std::string attributionChildren =
      ledger::ChildrenPrefix(treeNode.Attribution, treeNode.Serial);
  return moveFolder.Id != 0 && (moveFolder.Id == treeNode.Id ||
                                (moveFolder.ProjectId == treeNode.ProjectId &&
                                 moveFolder.Attribution.starts_with(attributionChildren)));
}

// The live row of node as it stands now inside tx; node itself when it is gone (or is the top).
Result<CmTree> Reread(db::Executor& tx, const CmTree& node) {
  // The top has no row to load, so its Depth and ProjectId remain those the caller passed in.
  if (node.Id == 0) return {node, {}};
  CmTree now;
  auto found = db::Get(tx, now, {{"id=? and isdelete=0", {node.Id}}});
  if (found.err) return {node, found.err};
  return {found.value ? now : node, {}};
}

}  // namespace

// Changes the node's parent_id first, then its path, serial and depth, then the depths of its
// descendants and last their paths. The descendants are found by their old path prefix, so their
// paths must be rewritten after everything else that looks them up. The check ahead of the lock
// saves a transaction when the rows as read already rule the move out.
Error TreeDao::Move(const CmTree& treeNode, const CmTree& moveFolder, const TxStep& also) {
  if (MovesUnderItself(treeNode, moveFolder)) return Error::Of("不能移动到自身或下级目录");

  // Moves of one project's folder tree run one at a time under its lock row, and decide on the
  // node and folder as they stand then: two moves into one folder never take the same serial.
  auto lock = [&](db::Transaction& tx) {
    return LockLedgerRow(tx, LedgerLock::kFolderTree, treeNode.ProjectId);
  };
  return InRetriedTransaction(engine_, "移动出错-db", lock, [&](db::Transaction& tx) -> Error {
    auto node_now = Reread(tx, treeNode);
    if (node_now.err) return node_now.err;
    auto folder_now = Reread(tx, moveFolder);
    if (folder_now.err) return folder_now.err;
    const CmTree& node = node_now.value;
    const CmTree& folder = folder_now.value;
    // Checked again on the fresh rows: another move may have put the folder below this node while
    // this one waited for the lock.
    if (MovesUnderItself(node, folder)) return Error::Of("不能移动到自身或下级目录");
    // Taken from the node before its own row changes; both later steps on the subtree search by
    // this old prefix.
    const std::string attributionChildren = ledger::ChildrenPrefix(node.Attribution, node.Serial);

    // GetBidsection and GetChildFolder go by parent_id, the prefix reads by attribution, so both
    // have to change in the same transaction.
    auto reparent =
        tx.Exec("UPDATE `cm_tree` SET parent_id=? WHERE id=? and isdelete=0", {folder.Id, node.Id});
    if (reparent.err) return reparent.err;

    // The path that direct children of the target carry; at the top of the tree it is empty.
    const std::string movePath =
        folder.Id != 0 ? ledger::ChildrenPrefix(folder.Attribution, folder.Serial) : "";
    // The new serial follows the highest serial among the future siblings.
    auto siblings =
        ReadList(tx, {"depth=? and project_id=? and attribution like ? and isdelete=0",
                      {folder.Depth + 1, folder.ProjectId, ledger::LikePrefix(movePath)}});
    // With siblings 0, 1 and 4 the node gets 5; in an empty folder it gets 0. Gaps are not filled.
    // A node moved within its own folder is among the siblings itself and still goes to the end.
    const std::int64_t serial = siblings.empty() ? 0 : siblings.back().Serial + 1;
    // The number of levels to subtract so that the node lands at folder.Depth + 1. From depth 3
    // into a folder at depth 1 it is 1, giving 2; from depth 1 into a folder at depth 3 it is -3,
    // giving 4. The descendants shift by the same number.
    const std::int64_t difference = node.Depth - folder.Depth - 1;

    auto phase1 = tx.Exec(
        "UPDATE `cm_tree` SET attribution=?, serial=?, depth=depth-? WHERE id=? and isdelete=0",
        {movePath, serial, difference, node.Id});
    if (phase1.err) {
      spdlog::error("移动目录或标段1, error= {}", phase1.err.Text());
      return Error::Of("移动目录或标段出错1");
    }

    // Built from the new serial, so it has to follow the choice of serial above; it replaces
    // attributionChildren at the front of each descendant's path.
    const std::string moveAttributionChildren = ledger::ChildrenPrefix(movePath, serial);
    // The node's own path does not begin with its children prefix, so this statement leaves the
    // node out and its depth is shifted just once.
    auto phase2 = tx.Exec(
        "UPDATE `cm_tree` SET depth=depth-? WHERE project_id=? and attribution like ? and "
        "isdelete=0",
        {difference, node.ProjectId, ledger::LikePrefix(attributionChildren)});
    if (phase2.err) {
      spdlog::error("移动目录或标段2, error= {}", phase2.err.Text());
      return Error::Of("移动目录或标段出错2");
    }

    if (Error err = replaceContractAttribution(tx, attributionChildren, moveAttributionChildren,
                                               node.ProjectId))
      return err;
    return RunStep(also, tx);
  });
}

// Swaps the front of each descendant's path and keeps the rest. It reads the rows by the old
// prefix and writes them back by id, which also holds when the old and new prefixes overlap.
Error TreeDao::replaceContractAttribution(db::Transaction& tx, std::string_view attributionChildren,
                                          std::string_view moveAttributionChildren,
                                          std::int64_t projectId) {
  auto rows = db::Find<CmTree>(tx,
                               {{"attribution like ? and project_id=? and isdelete=0",
                                 {ledger::LikePrefix(attributionChildren), projectId}}},
                               kBySerial);
  // Depths are already shifted; going on without the paths would leave the subtree torn.
  if (rows.err) {
    spdlog::error("替换标段归属, error= {}", rows.err.Text());
    tx.Rollback();
    return Error::Of("移动失败");
  }
  if (rows.value.empty()) return {};

  // One statement: each listed row gets its own new path, chosen by its id. Like the id list,
  // the WHEN list is padded by repeating its last pair (CASE takes the first match), so that
  // subtrees of many sizes share a few statement texts.
  std::string sql = "UPDATE `cm_tree` SET attribution = CASE id";
  std::vector<db::Value> args;
  std::vector<std::int64_t> ids;
  // Counts the WHEN pairs including padding. If 3 rows were padded to 4, indexes 2 and 3 would
  // both give the last row, and the fourth pair would never be reached.
  const std::size_t items = db::PaddedListLength(rows.value.size());
  for (std::size_t i = 0; i < items; ++i) {
    const CmTree& row = rows.value[std::min(i, rows.value.size() - 1)];
    std::string path(moveAttributionChildren);
    // With old prefix "1-2-" and new prefix "4-0-", the path "1-2-5-" keeps "5-" and becomes
    // "4-0-5-". A direct child has exactly "1-2-", keeps nothing and becomes "4-0-". The LIKE
    // condition ensures that a path is at least as long as the prefix; substr would throw on a
    // shorter one.
    path += std::string_view(row.Attribution).substr(attributionChildren.size());
    sql += " WHEN ? THEN ?";
    args.emplace_back(row.Id);
    args.emplace_back(std::move(path));
    // The padding repeats are left out here, because AppendInList pads the id list on its own.
    if (i < rows.value.size()) ids.push_back(row.Id);
  }
  // The ids are bound after all WHEN pairs, in the order of the placeholders in the text. The
  // WHERE clause is essential: a CASE without a match yields NULL, which would wipe the path of
  // every other row.
  sql += " END WHERE id IN (" + db::AppendInList(args, ids) + ")";

  auto replaced = tx.Exec(sql, args);
  if (replaced.err) {
    spdlog::error("替换标段归属, error= {}", replaced.err.Text());
    tx.Rollback();
    return Error::Of("移动失败");
  }
  return {};
}

// The lists are built inside the callback, so a retried attempt starts with empty ones, and the
// history fields set here are simply written again.
Error TreeDao::DeleteFolderAndBid(std::int64_t id, std::int64_t projectId,
                                  LedgerHistoryEntry history) {
  return InRetriedTransaction(
      engine_, "删除出错-db",
      [&](db::Transaction& tx) { return LockLedgerRow(tx, LedgerLock::kFolderTree, projectId); },
      [&](db::Transaction& tx) -> Error {
        // The node and its subtree as they stand under the folder-tree lock.
        CmTree node;
        auto found = db::Get(tx, node, {{"id=? and project_id=? and isdelete=0", {id, projectId}}});
        if (found.err) return Error::Internal("删除目录出错");
        if (!found.value) return Error::NotFound("未找到节点");
        // Descendants that were deleted earlier are filtered out, so they do not enter the history
        // entry and a later restore does not bring them back with this node.
        auto subtree = db::Find<CmTree>(
            tx,
            {{"project_id=? and isdelete=0 and (id=? or attribution like ?)",
              {projectId, id,
               ledger::LikePrefix(ledger::ChildrenPrefix(node.Attribution, node.Serial))}}},
            {.order_by = "id"});
        if (subtree.err) return Error::Internal("删除目录出错");
        std::vector<std::int64_t> ids;
        std::vector<std::int64_t> bids;
        for (const CmTree& row : subtree.value) {
          ids.push_back(row.Id);
          // Folders have no bid section to mark, so only nodes with Isfolder 0 add to the list.
          if (row.Isfolder == 0) bids.push_back(row.BidsectionId);
        }
        // The bid sections' writers decide under their lock rows whether the bid section is live.
        if (LockBidsections(tx, bids)) return Error::Internal("删除出错-db");
        std::vector<db::Value> args;
        std::string in = db::AppendInList(args, ids);
        if (tx.Exec("UPDATE `cm_tree` SET isdelete=1 WHERE id IN (" + in + ")", args).err)
          return Error::Internal("删除目录出错");
        // A subtree made up of folders alone has no bid sections, and an empty IN list is not
        // valid SQL.
        if (!bids.empty()) {
          // The node ids must go first, or they would be bound to the placeholders of the
          // bid-section list.
          args.clear();
          in = db::AppendInList(args, bids);
          if (tx.Exec("UPDATE `cm_bidsection` SET isdelete=1 WHERE id IN (" + in + ")", args).err)
            return Error::Internal("删除标段出错");
        }
        // These fields are set from what was really deleted, whatever the caller put in them; the
        // other fields of history pass through. The entry is written in the same transaction, so
        // no deletion is kept without it.
        history.ProjectId = projectId;
        history.NodeId = id;
        history.BidsectionId = node.BidsectionId;
        history.Operation = std::string(kNodeDeleteOperation);
        history.After = DeletedNodesJson(ids);
        return AppendLedgerHistory(tx, history);
      });
}

// The statement must hold four placeholders in this order: count, total, project, bid section. The
// two callers differ only in the column that takes the total; both overwrite the same contracts
// count.
Error TreeDao::updateContractsAndPrice(std::string_view sql, std::int64_t projectId,
                                       std::int64_t bidsectionId, std::int64_t contractTotal,
                                       std::int64_t priceCents) {
  // The total goes in as its exact decimal text.
  auto updated =
      engine_.Exec(sql, {contractTotal, money::FormatCents(priceCents), projectId, bidsectionId});
  if (updated.err) return Error::Of("编辑标段目录-金额合计出错");
  return {};
}

Error TreeDao::UpdateContractsAndIncomePrice(std::int64_t projectId, std::int64_t bidsectionId,
                                             std::int64_t contractTotal, std::int64_t priceCents) {
  return updateContractsAndPrice(
      "UPDATE `cm_tree` SET contracts=?, contracts_income=? WHERE project_id=? and "
      "bidsection_id=?",
      projectId, bidsectionId, contractTotal, priceCents);
}

Error TreeDao::UpdateContractsAndPayPrice(std::int64_t projectId, std::int64_t bidsectionId,
                                          std::int64_t contractTotal, std::int64_t priceCents) {
  return updateContractsAndPrice(
      "UPDATE `cm_tree` SET contracts=?, contracts_pay=? WHERE project_id=? and bidsection_id=?",
      projectId, bidsectionId, contractTotal, priceCents);
}

// Sets the value outright instead of adding to it, so the caller has to pass the full count.
Error TreeDao::UpdateCounts(std::string_view key, std::int64_t value, std::int64_t bid) {
  auto known = std::find(kCounterColumns.begin(), kCounterColumns.end(), key);
  if (known == kCounterColumns.end()) return Error::Of("不支持的统计字段: " + std::string(key));
  std::string sql = "UPDATE `cm_tree` SET `";
  // The text comes from the fixed array, not from key; value and bid are bound as usual.
  sql += *known;
  sql += "`=? WHERE bidsection_id=?";
  return engine_.Exec(sql, {value, bid}).err;
}

}  // namespace cm::dao
