/*
 * Moves section rows between the database and SectionPlace values, and filters the consistency
 * check down to section path findings, so a test can lay out a tree and examine it after an edit.
 * Inserted rows bypass ExecSql, so InsertSections moves the tree version itself.
 */
#include "support/tree_invariants.h"

#include <cstdint>
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "services/consistency_service.h"
#include "support/test_env.h"

namespace cm::test {
namespace {

std::string CellText(const db::Row& row, size_t index) {
  return row[index].value_or(std::string());
}

// NULL reads as 0; text that is not a number makes std::stoll throw.
std::int64_t CellInt(const db::Row& row, size_t index) {
  return std::stoll(row[index].value_or("0"));
}

}  // namespace

std::vector<std::string> TreeInvariantViolations(db::Engine& db) {
  services::ConsistencyService checker(db);
  auto report = checker.Check();
  if (report.err) return {"cannot read the store: " + report.err.Text()};
  std::vector<std::string> violations;
  for (const auto& finding : report.value.Findings)
    if (finding.Area == services::CheckArea::kSectionPaths)
      violations.push_back(services::FindingLine(finding));
  return violations;
}

std::ostream& operator<<(std::ostream& out, const SectionPlace& place) {
  return out << "{tree " << place.tree_id << ", parent " << place.parent_id << ", depth "
             << place.depth << ", serial " << place.serial << ", attribution '" << place.attribution
             << "', code '" << place.code << "'}";
}

std::map<std::int64_t, SectionPlace> ReadSectionPlaces(db::Executor& db) {
  std::map<std::int64_t, SectionPlace> places;
  auto read = db.Query(
      "SELECT tree_id, parent_id, depth, serial, attribution, code FROM cm_tree_contracts", {});
  EXPECT_FALSE(read.err) << read.err.Text();
  for (const auto& r : read.value.rows) {
    // The indexes follow the SELECT list, which in turn follows the field order of SectionPlace;
    // change them together.
    SectionPlace place{CellInt(r, 0), CellInt(r, 1),  CellInt(r, 2),
                       CellInt(r, 3), CellText(r, 4), CellText(r, 5)};
    places[place.tree_id] = place;
  }
  return places;
}

void InsertSections(const std::vector<SectionPlace>& sections) {
  for (const auto& s : sections) {
    auto done = TestEngine().Exec(
        "INSERT INTO cm_tree_contracts (id, tree_id, parent_id, name, code, code2, depth, serial, "
        "attribution, sort, contract_id, contract_id2, contract_name, contract_code, create_time) "
        "VALUES (?, ?, ?, ?, ?, '', ?, ?, ?, 0, 0, 0, '', '', NOW())",
        {s.tree_id, s.tree_id, s.parent_id, "s" + std::to_string(s.tree_id), s.code, s.depth,
         s.serial, s.attribution});
    // The first failure returns from this function, leaving earlier rows in place and the version
    // unmoved.
    ASSERT_FALSE(done.err) << done.err.Text() << " inserting " << s;
  }
  MarkSectionsEditedByHand();
}

// Attribution is the parent's code plus a dash, and code is attribution plus serial: tree 5 under
// tree 4 (code 1-2) has attribution 1-2- and, with serial 1, code 1-2-1. Depth starts at 0 for the
// roots.
std::vector<SectionPlace> ExampleTree() {
  return {
      {1, 0, 0, 1, "", "1"},     {2, 0, 0, 2, "", "2"},         {3, 1, 1, 1, "1-", "1-1"},
      {4, 1, 1, 2, "1-", "1-2"}, {5, 4, 2, 1, "1-2-", "1-2-1"}, {6, 4, 2, 2, "1-2-", "1-2-2"},
  };
}

}  // namespace cm::test
