#include "support/tree_invariants.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace cm::test {
namespace {

struct SectionRow {
  std::int64_t id = 0;
  std::int64_t tree_id = 0;
  std::int64_t parent_id = 0;
  std::int64_t depth = 0;
  std::int64_t serial = 0;
  std::string attribution;
  std::string code;
};

std::string Describe(const SectionRow& row) {
  return "row id " + std::to_string(row.id) + " (tree_id " + std::to_string(row.tree_id) +
         ", code '" + row.code + "')";
}

std::string CellText(const db::Row& row, size_t index) {
  return row[index].value_or(std::string());
}

std::int64_t CellInt(const db::Row& row, size_t index) {
  return std::stoll(row[index].value_or("0"));
}

}  // namespace

std::vector<std::string> TreeInvariantViolations(db::Executor& db) {
  auto read = db.Query(
      "SELECT id, tree_id, parent_id, depth, serial, attribution, code FROM cm_tree_contracts "
      "ORDER BY id",
      {});
  if (read.err) return {"cannot read cm_tree_contracts: " + read.err.Text()};

  std::vector<SectionRow> rows;
  for (const auto& r : read.value.rows) {
    rows.push_back(SectionRow{CellInt(r, 0), CellInt(r, 1), CellInt(r, 2), CellInt(r, 3),
                              CellInt(r, 4), CellText(r, 5), CellText(r, 6)});
  }

  std::vector<std::string> violations;
  std::map<std::int64_t, const SectionRow*> by_tree_id;
  for (const auto& row : rows) {
    auto [it, inserted] = by_tree_id.emplace(row.tree_id, &row);
    if (!inserted)
      violations.push_back(Describe(row) + " repeats the tree_id of " + Describe(*it->second));
  }

  std::set<std::pair<std::int64_t, std::int64_t>> parent_and_serial;
  for (const auto& row : rows) {
    if (!parent_and_serial.emplace(row.parent_id, row.serial).second)
      violations.push_back(Describe(row) + " repeats a sibling's serial " +
                           std::to_string(row.serial));

    if (row.code != row.attribution + std::to_string(row.serial))
      violations.push_back(Describe(row) + " has a code that is not attribution '" +
                           row.attribution + "' + serial " + std::to_string(row.serial));

    if (row.parent_id == 0) {
      if (row.depth != 0 || !row.attribution.empty())
        violations.push_back(Describe(row) + " is top-level but has depth " +
                             std::to_string(row.depth) + " and attribution '" + row.attribution +
                             "'");
      continue;
    }
    auto parent = by_tree_id.find(row.parent_id);
    if (parent == by_tree_id.end()) {
      violations.push_back(Describe(row) + " names a missing parent " +
                           std::to_string(row.parent_id));
      continue;
    }
    const SectionRow& father = *parent->second;
    std::string prefix = father.attribution + std::to_string(father.serial) + "-";
    if (row.attribution != prefix)
      violations.push_back(Describe(row) + " has attribution '" + row.attribution +
                           "' instead of its parent's children prefix '" + prefix + "'");
    if (row.depth != father.depth + 1)
      violations.push_back(Describe(row) + " has depth " + std::to_string(row.depth) +
                           " under a parent of depth " + std::to_string(father.depth));
  }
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
    ASSERT_FALSE(done.err) << done.err.Text() << " inserting " << s;
  }
  MarkSectionsEditedByHand();
}

std::vector<SectionPlace> ExampleTree() {
  return {
      {1, 0, 0, 1, "", "1"},     {2, 0, 0, 2, "", "2"},         {3, 1, 1, 1, "1-", "1-1"},
      {4, 1, 1, 2, "1-", "1-2"}, {5, 4, 2, 1, "1-2-", "1-2-1"}, {6, 4, 2, 2, "1-2-", "1-2-2"},
  };
}

}  // namespace cm::test
