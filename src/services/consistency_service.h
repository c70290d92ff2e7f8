#pragma once
// The store check: what the section tree, the folder and bid-section tree and the ledger
// roll-ups must satisfy, found in one snapshot, and the repair of what can be derived (depths,
// attributions, codes, roll-up totals). What needs a person's decision (duplicate serials or
// tree ids, missing parents, cycles, two contracts on one section, missing attachments) is
// reported and never guessed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comm/error.h"
#include "dao/consistency_dao.h"

namespace cm::services {

// Which rule a finding breaks; tests of the tree editors look at kSectionPaths only.
enum class CheckArea {
  kSectionPaths,        // tree ids, parents, cycles, depth, attribution, code, serials
  kSectionAttachments,  // the contract or documents a section points to
  kFolderTree,          // cm_tree: parents, cycles, depth, attribution, serials
  kLedger,              // one contract per section, roll-up totals
};

struct Finding {
  CheckArea Area = CheckArea::kSectionPaths;
  std::string Table;
  std::int64_t Id = 0;  // the row's id in Table
  std::string Problem;
  std::string Expected;
  std::string Actual;
  // The write that mends it, when the right value can be derived.
  std::optional<dao::DerivedWrite> Fix;
};

// Every finding in the snapshot, ordered by area, then table and row as read.
std::vector<Finding> FindInconsistencies(const dao::StoreSnapshot& snapshot);

// "cm_tree_contracts id=7: depth does not follow the parent; expected: 2; actual: 3"
std::string FindingLine(const Finding& finding);
// A JSON array of {"table", "id", "problem", "expected", "actual"}.
std::string FindingsJson(const std::vector<Finding>& findings);

struct CheckReport {
  std::vector<Finding> Findings;
  std::size_t Sections = 0;
  std::size_t FolderNodes = 0;
  std::size_t Contracts = 0;
};

struct RepairReport {
  std::vector<Finding> Planned;  // derivable: written by an applied repair
  std::vector<Finding> Left;     // for a person to decide
  bool Applied = false;
};

class ConsistencyService {
 public:
  explicit ConsistencyService(db::Engine& engine) : dao_(engine) {}

  // Reads everything in one snapshot; an error when the store cannot be read.
  Result<CheckReport> Check();
  // The plan of derivable writes and what is left; with apply, the plan is made and written in
  // one transaction under the tree-edit lock (which moves the tree version on).
  Result<RepairReport> Repair(bool apply);

 private:
  dao::ConsistencyDao dao_;
};

}  // namespace cm::services
