#pragma once
// The section tree's invariants over the whole cm_tree_contracts table, for tests that edit the
// tree (including concurrent and load tests), as the store check of cm-admin finds them: unique
// tree ids, existing parents without cycles, distinct sibling serials, depth, attribution and code
// derived along the parent chain.
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "datasource/dbhelper.h"

namespace cm::test {

// One line per violation found; empty when the tree is sound. A failed read is a violation too.
std::vector<std::string> TreeInvariantViolations(db::Engine& db);

// One section's place in the tree as its path columns store it.
struct SectionPlace {
  std::int64_t tree_id = 0;
  std::int64_t parent_id = 0;
  std::int64_t depth = 0;
  std::int64_t serial = 0;
  std::string attribution;
  std::string code;
  friend bool operator==(const SectionPlace&, const SectionPlace&) = default;
};
std::ostream& operator<<(std::ostream& out, const SectionPlace& place);

// Every section's place, by tree_id.
std::map<std::int64_t, SectionPlace> ReadSectionPlaces(db::Executor& db);

// Inserts the sections with id = tree_id, name "s<tree_id>", no contract; fails the current test
// on an error.
void InsertSections(const std::vector<SectionPlace>& sections);

// The three-level example tree: Roadworks 1, Structures 2, Earthworks 1-1 (tree 3),
// Pavement 1-2 (tree 4), Base course 1-2-1 (tree 5), Surface course 1-2-2 (tree 6).
std::vector<SectionPlace> ExampleTree();

}  // namespace cm::test
