// The ledger's folder and bid-section tree: nodes created, deleted and restored under the
// project's folder-tree lock, and the tree's read.
#include "dao/ledger_dao.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <optional>

#include "comm/datetime.h"
#include "comm/json_parse.h"
#include "comm/json_writer.h"
#include "comm/money.h"
#include "dao/contract_dao.h"
#include "dao/ledger_support.h"
#include "dao/locked_transaction.h"
#include "dao/tree_contract_dao.h"
#include "datasource/store.h"

namespace cm::dao {

using models::CmBidsection;
using models::CmContracts;
using models::CmTree;
using models::CmTreeContracts;

namespace {

using ledger::IntOf;
using ledger::ScalarIn;

// Taken first by folder creation and by a restore, and second by bid section creation. It must be
// held before PlaceUnder runs, because the next serial is read and then written in separate
// statements, and two writers of one project could otherwise pick the same one.
Error LockFolderTree(db::Transaction& tx, std::int64_t projectId) {
  return LockLedgerRow(tx, LedgerLock::kFolderTree, projectId);
}

// The live node a new child goes under, with the serial, path and depth the child takes.
struct ChildPlace {
  std::int64_t ParentId = 0;
  // Depth and Attribution keep these defaults for a node at the top, where there is no parent to
  // derive them from.
  std::int64_t Depth = 0;
  std::int64_t Serial = 0;
  std::string Attribution;
};

// Takes no lock itself, so the caller must hold the folder-tree lock until the node is written.
// With parentId 0 the parent checks are skipped and only the serial is looked up; otherwise the
// parent must be a live folder of the same project, and a bid section is refused as a parent.
Result<ChildPlace> PlaceUnder(db::Executor& tx, std::int64_t projectId, std::int64_t parentId) {
  ChildPlace place;
  place.ParentId = parentId;
  if (parentId != 0) {
    CmTree parent;
    auto found =
        db::Get(tx, parent, {{"id=? and project_id=? and isdelete=0", {parentId, projectId}}});
    if (found.err) return {place, found.err};
    if (!found.value) return {place, Error::NotFound("未找到节点")};
    if (parent.Isfolder != 1) return {place, Error::Of("目标不是目录")};
    place.Depth = parent.Depth + 1;
    place.Attribution = ledger::ChildrenPrefix(parent.Attribution, parent.Serial);
  }
  // Like a moved node, a new node follows the highest serial among its live siblings.
  auto siblings = tx.Query(
      "SELECT COUNT(*), MAX(serial) FROM `cm_tree` WHERE project_id=? and parent_id=? and "
      "isdelete=0",
      {projectId, parentId});
  if (siblings.err) return {place, siblings.err};
  // An aggregate without GROUP BY yields one row even when nothing matches, so front() has a row
  // to return.
  const db::Row& row = siblings.value.rows.front();
  // The count tells "no live sibling" apart from "highest serial is 0", since MAX is NULL over no
  // rows. Live serials 0, 1 and 4 give 5, leaving the gap at 2 and 3 alone; no siblings give 0.
  place.Serial = IntOf(row[0]) == 0 ? 0 : IntOf(row[1]) + 1;
  return {place, {}};
}

// Builds the row in memory only; its Id is known after the caller's insert. A folder passes
// bidsectionId 0, while a bid section's node needs the id of a cm_bidsection row that was inserted
// before it.
CmTree NodeAt(const ChildPlace& place, std::int64_t projectId, std::string_view name, bool isFolder,
              std::int64_t bidsectionId) {
  CmTree node;
  node.Name = std::string(name);
  node.ProjectId = projectId;
  node.Depth = place.Depth;
  node.Serial = place.Serial;
  node.Attribution = place.Attribution;
  node.Isfolder = isFolder ? 1 : 0;
  node.BidsectionId = bidsectionId;
  node.ParentId = place.ParentId;
  node.ContractsIncome = node.ContractsReturned = node.ContractsPay = node.ContractsPaid = "0";
  node.CreateTime = DateTime::Now();
  return node;
}

// Places the seeds as new top-level sections of the section tree (the caller holds the
// tree-edit lock): fresh ids and tree ids above every one in use, serials after the last
// top-level section, each template path below its top section's children prefix.
Error PlantSectionTrees(db::Transaction& tx, std::int64_t projectId, std::int64_t bidsectionId,
                        const std::vector<SectionTreeSeed>& seeds) {
  // One number serves as both id and tree_id of a new row, so the start must lie above both
  // columns' maximum across the whole table, not just this project's rows. An empty table gives 0,
  // and ids then start at 1.
  auto base = ScalarIn(tx,
                       "SELECT GREATEST(COALESCE(MAX(id), 0), COALESCE(MAX(tree_id), 0)) FROM "
                       "`cm_tree_contracts`",
                       {});
  // Top-level serials are shared by all projects, hence no project condition here.
  auto topSerial = ScalarIn(
      tx, "SELECT COALESCE(MAX(serial), 0) FROM `cm_tree_contracts` WHERE parent_id=0", {});
  if (base.err || topSerial.err) return Error::Internal("新增失败");
  std::int64_t nextId = base.value + 1;
  std::int64_t serial = topSerial.value;
  const DateTime now = DateTime::Now();
  for (const SectionTreeSeed& seed : seeds) {
    std::vector<CmTreeContracts> rows;
    CmTreeContracts top;
    top.Id = top.TreeId = nextId;
    top.Name = seed.TopName;
    // Incremented before use: with a highest serial of 7, the first seed's top section gets serial
    // 8 and code "8", and the second seed's gets 9.
    top.Serial = ++serial;
    top.Code = std::to_string(top.Serial);
    top.CreateTime = now;
    rows.push_back(top);
    const std::string prefix = ledger::ChildrenPrefix("", top.Serial);
    std::int64_t lastId = top.Id;
    for (const CmTreeContracts& section : seed.Sections) {
      CmTreeContracts row = section;
      // Template tree ids are offsets from the top section's id. With top.Id 101, a section with
      // TreeId 3 and ParentId 1 becomes id 104 under 102, and one with ParentId 0 hangs directly
      // under 101. This needs template tree ids of at least 1 that are unique within the seed, or
      // rows would collide.
      row.Id = row.TreeId = top.Id + section.TreeId;
      row.ParentId = section.ParentId == 0 ? top.TreeId : top.Id + section.ParentId;
      row.Depth = section.Depth + 1;
      row.Attribution = prefix + section.Attribution;
      // Recomputed from the new attribution, because the template's own code does not include the
      // top section's prefix.
      row.Code = row.Attribution + std::to_string(row.Serial);
      // A planted section starts with no contract, whatever the template row carried; contract
      // creation refuses a section whose contract_id is not 0.
      row.ContractId = row.ContractId2 = 0;
      row.CreateTime = now;
      // A running maximum, so the end of the id range does not depend on the order of the
      // template's sections.
      lastId = std::max(lastId, row.Id);
      rows.push_back(std::move(row));
    }
    if (Error err = db::InsertMulti(tx, rows)) {
      spdlog::error(" error= {}", err.Text());
      return Error::Internal("新增失败");
    }
    // Addresses the seed's rows by id range. The range holds no foreign rows because its ids start
    // above every id in use and the tree-edit lock is held; gaps in the template's numbering do no
    // harm. A seed without sections covers just its top row.
    if (tx.Exec("UPDATE `cm_tree_contracts` SET project_id=?, bidsection_id=?, tree_type=? "
                "WHERE id BETWEEN ? AND ?",
                {projectId, bidsectionId, seed.TreeType, top.Id, lastId})
            .err)
      return Error::Internal("新增失败");
    // The next seed starts past this one's highest id, which keeps the ranges apart.
    nextId = lastId + 1;
  }
  return {};
}

}  // namespace

// The body may run again on a retry, so the place is looked up anew and the ids in created and
// history are overwritten by each attempt. The returned id counts only when the error is empty.
Result<std::int64_t> LedgerDao::CreateFolder(std::int64_t projectId, std::int64_t parentId,
                                             std::string_view name, LedgerHistoryEntry history) {
  std::int64_t created = 0;
  Error failed = InRetriedTransaction(
      engine_, "新增失败-db", [&](db::Transaction& tx) { return LockFolderTree(tx, projectId); },
      [&](db::Transaction& tx) -> Error {
        auto place = PlaceUnder(tx, projectId, parentId);
        if (place.err) return place.err;
        CmTree node = NodeAt(place.value, projectId, name, true, 0);
        if (Error err = db::Insert(tx, node)) return err;
        created = node.Id;
        history.NodeId = node.Id;
        return AppendLedgerHistory(tx, history);
      });
  return {created, failed};
}

// The order of the inserts follows the ids: the bid section's row comes first because its node and
// its section trees store bid.Id, and the history comes last because it records both ids. An error
// at any step ends the body, so no bid section is left without its node or trees.
Result<CreatedBidsection> LedgerDao::CreateBidsection(std::int64_t projectId, std::int64_t parentId,
                                                      std::string_view name, std::int64_t accountId,
                                                      const std::vector<SectionTreeSeed>& seeds,
                                                      LedgerHistoryEntry history) {
  CreatedBidsection created;
  // The section tree's lock first, as every writer that takes both does.
  auto lock = [&](db::Transaction& tx) {
    if (Error err = TreeContractDao::LockTreeForEdit(tx)) return err;
    return LockFolderTree(tx, projectId);
  };
  Error failed = InRetriedTransaction(engine_, "新增失败-db", lock, [&](db::Transaction& tx) {
    auto place = PlaceUnder(tx, projectId, parentId);
    if (place.err) return place.err;
    CmBidsection bid;
    bid.Name = std::string(name);
    bid.ProjectId = projectId;
    bid.UserId = accountId;
    bid.CreateTime = DateTime::Now();
    bid.TotalPrice = bid.DealTp = "0";
    if (Error err = db::Insert(tx, bid)) return err;
    CmTree node = NodeAt(place.value, projectId, name, false, bid.Id);
    if (Error err = db::Insert(tx, node)) return err;
    if (Error err = PlantSectionTrees(tx, projectId, bid.Id, seeds)) return err;
    created = {node.Id, bid.Id};
    history.NodeId = node.Id;
    history.BidsectionId = bid.Id;
    return AppendLedgerHistory(tx, history);
  });
  return {created, failed};
}

// Works from the history, not from the present tree: the newest delete record of the node lists
// the ids that went with it, and those of them still deleted come back. The root is placed like a
// new node, and the rows below it have their path and depth shifted to match.
Error LedgerDao::RestoreNode(std::int64_t projectId, std::int64_t nodeId,
                             LedgerHistoryEntry history) {
  return InRetriedTransaction(
      engine_, "恢复出错-db", [&](db::Transaction& tx) { return LockFolderTree(tx, projectId); },
      [&](db::Transaction& tx) -> Error {
        CmTree node;
        auto found = db::Get(tx, node, {{"id=? and project_id=?", {nodeId, projectId}}});
        if (found.err) return Error::Internal("恢复出错");
        // A node that is already live gets the same answer as one that does not exist.
        if (!found.value || node.Isdelete == 0) return Error::NotFound("未找到节点");
        auto deleted = tx.Query(
            "SELECT after_data FROM `cm_ledger_history` WHERE project_id=? and node_id=? and "
            "operation=? ORDER BY id DESC LIMIT 1",
            {projectId, nodeId, std::string(kNodeDeleteOperation)});
        if (deleted.err) return Error::Internal("恢复出错");
        std::optional<std::vector<std::int64_t>> ids;
        // A missing delete record or a NULL after_data leaves ids unset, which the next check
        // turns into a conflict, as it does an empty list.
        if (!deleted.value.rows.empty() && deleted.value.rows.front()[0])
          ids = DeletedNodesOf(*deleted.value.rows.front()[0]);
        if (!ids || ids->empty()) return Error::Conflict("该节点无法恢复");

        // The parent must be live; the node goes after its last live child.
        CmTree parent;
        // PlaceUnder would refuse a deleted parent too, but as a node not found; checking here
        // first gives the text that tells the user to restore the parent.
        if (node.ParentId != 0) {
          auto live = db::Get(
              tx, parent, {{"id=? and project_id=? and isdelete=0", {node.ParentId, projectId}}});
          if (live.err) return Error::Internal("恢复出错");
          if (!live.value) return Error::Conflict("上级目录已删除,请先恢复上级");
        }
        auto place = PlaceUnder(tx, projectId, node.ParentId);
        if (place.err) return place.err;

        std::vector<db::Value> args;
        // AppendInList adds the ids to args, so the project id has to be appended afterwards to
        // match the order of the placeholders.
        std::string in = db::AppendInList(args, *ids);
        args.emplace_back(projectId);
        auto rows = db::Find<CmTree>(
            tx, {{"id IN (" + in + ") and project_id=? and isdelete=1", args}}, {.order_by = "id"});
        if (rows.err) return Error::Internal("恢复出错");
        // Both prefixes come from the root: the old one from its stored path and serial, the new
        // one from the place just found. They differ when the serial changed or the parent's own
        // path did.
        const std::string oldPrefix = ledger::ChildrenPrefix(node.Attribution, node.Serial);
        const std::string newPrefix =
            ledger::ChildrenPrefix(place.value.Attribution, place.value.Serial);
        // How many levels the root rises, negative when it sinks. A root stored at depth 3 whose
        // place is now at depth 2 gives 1, so its child stored at depth 4 is written with depth 3.
        const std::int64_t difference = node.Depth - place.value.Depth;
        std::vector<std::int64_t> bids;
        for (const CmTree& row : rows.value)
          if (row.Isfolder == 0) bids.push_back(row.BidsectionId);
        // The bid sections' rows are locked before the first update, after the folder tree's lock.
        if (LockBidsections(tx, bids)) return Error::Internal("恢复出错-db");
        for (const CmTree& row : rows.value) {
          std::string attribution = row.Attribution;
          std::int64_t serial = row.Serial;
          // Only the root takes a new serial. Rows below it keep theirs and swap the leading
          // oldPrefix of their path for newPrefix; a path that does not begin with oldPrefix is
          // written back unchanged.
          if (row.Id == node.Id) {
            attribution = place.value.Attribution;
            serial = place.value.Serial;
          } else if (attribution.starts_with(oldPrefix)) {
            attribution = newPrefix + attribution.substr(oldPrefix.size());
          }
          if (tx.Exec(
                    "UPDATE `cm_tree` SET isdelete=0, attribution=?, serial=?, depth=? WHERE id=?",
                    {attribution, serial, row.Depth - difference, row.Id})
                  .err)
            return Error::Internal("恢复出错");
        }
        // Skipped when only folders come back, since an empty IN list is not valid SQL. args is
        // cleared first because it still holds the values of the node query.
        if (!bids.empty()) {
          args.clear();
          in = db::AppendInList(args, bids);
          if (tx.Exec("UPDATE `cm_bidsection` SET isdelete=0 WHERE id IN (" + in + ")", args).err)
            return Error::Internal("恢复出错");
        }
        history.NodeId = nodeId;
        history.BidsectionId = node.BidsectionId;
        return AppendLedgerHistory(tx, history);
      });
}

// A failed read and an absent node both return a default node, so a caller cannot tell them apart.
CmTree LedgerDao::GetNodeAnyState(std::int64_t id, std::int64_t projectId) {
  CmTree node;
  auto found = db::Get(engine_, node, {{"id=? and project_id=?", {id, projectId}}});
  if (found.err || !found.value) return {};
  return node;
}

// COALESCE counts a NULL isdelete as live. No match is not an error: the result is a default bid
// section with an empty error.
Result<CmBidsection> LedgerDao::GetBidsection(std::int64_t id, std::int64_t projectId) {
  CmBidsection bid;
  auto found = db::Get(engine_, bid,
                       {{"id=? and project_id=? and COALESCE(isdelete, 0)=0", {id, projectId}}});
  if (found.err) return {{}, found.err};
  if (!found.value) return {};
  return {std::move(bid), {}};
}

namespace {

// The columns the tree's view shows, in the order ReadTree reads them.
constexpr std::string_view kTreeRows =
    "SELECT `id`,`parent_id`,`name`,`isfolder`,`bidsection_id`,`depth`,`serial`,`accounts`,"
    "`contracts`,`contracts_income`,`contracts_pay`,`contracts_returned`,`contracts_paid` "
    "FROM `cm_tree` WHERE project_id=? and isdelete=0 ORDER BY id";

using ledger::CentsOf;

}  // namespace

// Reads the tree in one scan, packing all names into a single string. Rows keep an offset and a
// size, not a view, because the string may reallocate while it grows: names "AB" and "C" are
// stored as (0, 2) and (2, 1).
Result<models::LedgerTreeRows> LedgerDao::ReadTree(std::int64_t projectId) {
  models::LedgerTreeRows tree;
  // The next read is about as large as the last one: reserving that much spares moving the rows
  // while they grow.
  static std::atomic<std::size_t> last_rows{0}, last_names{0};
  // The two sizes are shared by all projects and threads and serve only as a hint, so relaxed
  // ordering is enough; a stale value costs a reallocation or some spare memory, never a wrong
  // result.
  tree.Rows.reserve(last_rows.load(std::memory_order_relaxed));
  tree.Names.reserve(last_names.load(std::memory_order_relaxed));
  auto scanned = engine_.Scan(kTreeRows, {projectId}, [&](db::RowView cells) {
    models::LedgerTreeRows::Row& row = tree.Rows.emplace_back();
    row.Id = IntOf(cells[0]);
    row.ParentId = IntOf(cells[1]);
    const std::string_view name = cells[2] ? *cells[2] : std::string_view();
    // Taken before the append, so it points at the first byte of this row's name. The 32-bit
    // offset requires Names to stay below 4 GiB.
    row.NameAt = static_cast<std::uint32_t>(tree.Names.size());
    row.NameSize = static_cast<std::uint32_t>(name.size());
    tree.Names.append(name);
    // From here on the indexes follow the column order of kTreeRows; a column added or moved there
    // must be moved here too.
    row.IsFolder = IntOf(cells[3]) == 1;
    row.BidsectionId = IntOf(cells[4]);
    row.Depth = IntOf(cells[5]);
    row.Serial = IntOf(cells[6]);
    row.Accounts = IntOf(cells[7]);
    row.Contracts = IntOf(cells[8]);
    row.IncomeCents = CentsOf(cells[9]);
    row.PayCents = CentsOf(cells[10]);
    row.ReturnedCents = CentsOf(cells[11]);
    row.PaidCents = CentsOf(cells[12]);
  });
  if (scanned.err) return {{}, scanned.err};
  // Stored before the return, which moves the tree out, and only after a complete scan, so that a
  // failed one does not shrink the hint.
  last_rows.store(tree.Rows.size(), std::memory_order_relaxed);
  last_names.store(tree.Names.size(), std::memory_order_relaxed);
  return {std::move(tree), {}};
}

}  // namespace cm::dao
