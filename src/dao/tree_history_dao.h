#pragma once
// Every statement on cm_tree_history: the record of section tree edits. Rows are appended by the
// tree's own write transactions (Append takes the edit's transaction) and never changed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/actor.h"
#include "comm/error.h"
#include "datasource/dbhelper.h"
#include "models/cm_tree_contracts.h"
#include "models/cm_tree_history.h"

namespace cm::dao {

// The JSON texts the tree's operations record. A section: {"code", "code2", "name"}.
std::string SectionHistoryText(const models::CmTreeContracts& section);
// A deleted subtree: the section's code and name, and "removed": every code removed (the
// section's first, then its descendants').
std::string RemovedHistoryText(const models::CmTreeContracts& section,
                               const std::vector<std::string>& descendantCodes);
// Sections created at once (template, import): "count" and "codes", every code created.
std::string CreatedHistoryText(const std::vector<std::string>& codes);

class TreeHistoryDao {
 public:
  explicit TreeHistoryDao(db::Engine& engine) : engine_(engine) {}

  // Appends one entry inside tx, the transaction of the edit it records, so that the entry and
  // the edit are stored together or not at all. before/after are JSON texts ("" for none).
  static Error Append(db::Executor& tx, Actor actor, std::string_view operation,
                      std::int64_t sectionId, std::string before, std::string after);

  struct Page {
    std::vector<models::CmTreeHistory> Rows;  // newest first
    std::int64_t Total = 0;                   // entries over all pages
  };
  // One page (from 1) of the entries of section sectionId (every entry without one).
  Result<Page> List(std::optional<std::int64_t> sectionId, std::int64_t page,
                    std::int64_t pageSize);

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
