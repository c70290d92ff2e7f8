#pragma once
// Every statement on cm_tree_history: the record of section tree edits. Rows are appended by the
// tree's own write transactions (Append takes the edit's transaction) and never changed. A
// deletion also keeps the image of every row it removed (cm_tree_history_deletion,
// cm_tree_history_image), from which a restore puts the rows back once.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "comm/actor.h"
#include "comm/error.h"
#include "datasource/dbhelper.h"
#include "datasource/store.h"
#include "models/cm_tree_contracts.h"
#include "models/cm_tree_history.h"

namespace cm::dao {

// The JSON texts the tree's operations record. A section: {"code", "code2", "name"}.
std::string SectionHistoryText(const models::CmTreeContracts& section);
// A deleted subtree: the section's code and name, and "removed": every code removed (the
// section's first, then its descendants').
std::string RemovedHistoryText(const models::CmTreeContracts& section,
                               const std::vector<std::string>& descendantCodes);
// A restored subtree: the section's new code and name, and "restored": every code restored (the
// section's first).
std::string RestoredHistoryText(std::string_view code, std::string_view name,
                                const std::vector<std::string>& codes);
// Sections created at once (template, import): "count" and "codes", every code created.
std::string CreatedHistoryText(const std::vector<std::string>& codes);

class TreeHistoryDao {
 public:
  explicit TreeHistoryDao(db::Engine& engine) : engine_(engine) {}

  // Appends one entry inside tx, the transaction of the edit it records, so that the entry and
  // the edit are stored together or not at all. before/after are JSON texts ("" for none).
  // Returns the entry's id.
  static Result<std::int64_t> Append(db::Executor& tx, Actor actor, std::string_view operation,
                                     std::int64_t sectionId, std::string before, std::string after);

  // ---- deletions kept for restoring (all inside the tree-edit lock's transaction)

  // Appends the "delete" entry of section (its row as read in tx) and keeps the image of every
  // row the deletion removes: the section's row and the rows matching descendants, a condition
  // on cm_tree_contracts (the one the deletion uses). Runs before the rows are deleted.
  static Error AppendDeletion(db::Executor& tx, Actor actor, const models::CmTreeContracts& section,
                              std::string before, const db::Cond& descendants);

  // What a restore reads of an entry.
  struct Deletion {
    bool Found = false;  // an entry with that id exists
    std::string Operation;
    bool Kept = false;              // the image of its rows is kept
    std::int64_t SectionRowId = 0;  // row id of the deleted section
    std::int64_t RestoreId = 0;     // the entry of its restore; 0 while not restored
  };
  static Result<Deletion> ReadDeletion(db::Executor& tx, std::int64_t historyId);
  // The first deletion after entry `after` whose image holds a row with tree id treeId (HistoryId
  // 0: none), with the entry of its restore (0: not restored).
  struct LaterDeletion {
    std::int64_t HistoryId = 0;
    std::int64_t RestoreId = 0;
  };
  static Result<LaterDeletion> NextDeletionOf(db::Executor& tx, std::int64_t treeId,
                                              std::int64_t after);
  // The tree id the restore of deletion historyId gave the row that had oldTreeId.
  static Result<std::int64_t> RestoredTreeId(db::Executor& tx, std::int64_t historyId,
                                             std::int64_t oldTreeId);

  // Ids a restore gives instead of the ones other sections have taken.
  struct IdRemap {
    std::int64_t OldId = 0;
    std::int64_t NewId = 0;
    std::int64_t OldTreeId = 0;
    std::int64_t NewTreeId = 0;
  };
  static Error KeepRemaps(db::Executor& tx, std::int64_t historyId,
                          const std::vector<IdRemap>& remaps);
  // Marks deletion historyId restored by entry restoreId; an error when it already was.
  static Error MarkRestored(db::Executor& tx, std::int64_t historyId, std::int64_t restoreId);

  struct Page {
    std::vector<models::CmTreeHistory> Rows;  // newest first
    std::int64_t Total = 0;                   // entries over all pages
    std::set<std::int64_t> Restorable;        // ids of the deletions on the page not yet restored
  };
  // One page (from 1) of the entries of section sectionId (every entry without one), of one
  // operation only when operation is not empty.
  Result<Page> List(std::optional<std::int64_t> sectionId, std::string_view operation,
                    std::int64_t page, std::int64_t pageSize);
  Result<Page> List(std::optional<std::int64_t> sectionId, std::int64_t page,
                    std::int64_t pageSize) {
    return List(sectionId, {}, page, pageSize);
  }

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
