#pragma once
// The folder and bid-section tree of a project (cm_tree): reads, moves, renames, soft deletes and
// the counters and totals of its bid-section nodes. Paths are built from serials like those of the
// section tree: a node's children prefix is its attribution, its serial and a hyphen.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/error.h"
#include "dao/ledger_history_dao.h"
#include "datasource/dbhelper.h"
#include "models/cm_tree.h"

namespace cm::dao {

class TreeDao {
 public:
  explicit TreeDao(db::Engine& engine) : engine_(engine) {}

  // Reads select live nodes (isdelete 0) and do not report failures: a missing node has Id 0,
  // a failed list read is empty. Lists are ordered by serial unless said otherwise.

  models::CmTree Get(std::int64_t id, std::int64_t projectId);
  // Bid-section children of a folder.
  std::vector<models::CmTree> GetBidsection(std::int64_t id);
  // Child folders of a folder.
  std::vector<models::CmTree> GetChildFolder(std::int64_t id);
  std::vector<models::CmTree> GetAllDepth(std::int64_t depth, std::int64_t projectId);
  // Nodes of a depth whose path begins with attribution.
  std::vector<models::CmTree> GetALLDepthByAttribution(std::int64_t depth, std::int64_t projectId,
                                                       std::string_view attribution);
  std::vector<models::CmTree> GetFolderAndBid(std::int64_t projectId, std::string_view attribution);
  std::vector<models::CmTree> GetAttribution(std::string_view attribution, std::int64_t projectId);
  // The node of a bid section.
  models::CmTree GetBidParentId(std::int64_t bidsectionId, std::int64_t projectId);
  // The whole live tree of a project, by id.
  std::vector<models::CmTree> GetAllTree(std::int64_t projectId);

  // Inserts every field; the assigned id is written back into data.
  Error Create(models::CmTree& data);
  // Updates node data.Id by the record update rule plus columns, in one statement.
  Error Update(const models::CmTree& data, const std::vector<std::string_view>& columns);
  // Renames a live node of data's project ("未找到节点" otherwise) and its bid section in one
  // transaction under the project's folder-tree lock.
  // also, when set, runs in the same transaction before it commits (Rename, Move).
  Error Rename(const models::CmTree& data, const std::vector<std::string_view>& columns,
               const TxStep& also = {});
  // Moves treeNode with its subtree under moveFolder (Id 0: the top of the tree, whose Depth is
  // one less than that of top-level nodes) in one transaction. Both are rows as read.
  Error Move(const models::CmTree& treeNode, const models::CmTree& moveFolder,
             const TxStep& also = {});
  // Soft-deletes the live node id of the project, its live subtree and their bid sections, in one
  // transaction under the project's folder-tree lock and the lock rows of those bid sections, and
  // records in history which nodes it marked (a restore brings back exactly those):
  // "未找到节点" when there is no such live node.
  Error DeleteFolderAndBid(std::int64_t id, std::int64_t projectId, LedgerHistoryEntry history);
  // Contract count and income / expenditure totals (in cents) of a bid section's nodes.
  Error UpdateContractsAndIncomePrice(std::int64_t projectId, std::int64_t bidsectionId,
                                      std::int64_t contractTotal, std::int64_t priceCents);
  Error UpdateContractsAndPayPrice(std::int64_t projectId, std::int64_t bidsectionId,
                                   std::int64_t contractTotal, std::int64_t priceCents);
  // Sets one counter column of a bid section's nodes; key must be one of the inspection
  // counters, "accounts" or "contracts".
  Error UpdateCounts(std::string_view key, std::int64_t value, std::int64_t bid);

 private:
  Error renameIn(db::Transaction& tx, const models::CmTree& data,
                 const std::vector<std::string_view>& columns, const TxStep& also);
  // Rewrites the paths of the subtree below the old children prefix inside tx.
  Error replaceContractAttribution(db::Transaction& tx, std::string_view attributionChildren,
                                   std::string_view moveAttributionChildren,
                                   std::int64_t projectId);
  Error updateContractsAndPrice(std::string_view sql, std::int64_t projectId,
                                std::int64_t bidsectionId, std::int64_t contractTotal,
                                std::int64_t priceCents);

  db::Engine& engine_;
};

}  // namespace cm::dao
