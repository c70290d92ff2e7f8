// Restoring deleted subtrees from the history against the real database: a deletion keeps every
// column of every row it removes, a restore puts them back under the old parent as it stands now
// (relabelled as a move when its serial was taken, with fresh ids where others took them), once,
// and never under a parent that is gone; the tree stays sound and the store check clean.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dao/tree_contract_dao.h"
#include "dao/tree_history_dao.h"
#include "services/consistency_service.h"
#include "support/sql_values.h"
#include "support/test_env.h"
#include "support/tree_invariants.h"

namespace cm {
namespace {

using models::CmTreeContracts;
using test::SectionPlace;
using Places = std::map<std::int64_t, SectionPlace>;

// Every column but the place (ids, parent, path, depth, serial) of every section, by name.
std::map<std::string, std::string> ContentByName() {
  auto rs = test::TestEngine().Query(
      "SELECT name, CONCAT_WS('|', code2, sort, contract_id, contract_id2, contract_name, "
      "contract_code, create_time, project_id, bidsection_id, tree_type, contract_price, "
      "contract_returned, contracts_paid, contract_status, contract_locking) "
      "FROM cm_tree_contracts",
      {});
  EXPECT_FALSE(rs.err) << rs.err.Text();
  std::map<std::string, std::string> out;
  for (const auto& row : rs.value.rows) out[row[0].value_or("")] = row[1].value_or("<null>");
  return out;
}

// Every column of every row, in id order.
std::vector<std::string> AllColumns() {
  auto rs = test::TestEngine().Query("SELECT * FROM cm_tree_contracts ORDER BY id", {});
  EXPECT_FALSE(rs.err) << rs.err.Text();
  std::vector<std::string> out;
  for (const auto& row : rs.value.rows) {
    std::string line;
    for (const auto& cell : row) line += cell.value_or("<null>") + "|";
    out.push_back(std::move(line));
  }
  return out;
}

// The id of the newest history entry.
std::int64_t NewestEntry() {
  return test::ScalarInt("SELECT COALESCE(MAX(id), 0) FROM cm_tree_history");
}

class TreeRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadTestSettings();
    test::ClearTables({"cm_tree_contracts", "cm_tree_history", "cm_tree_history_deletion",
                       "cm_tree_history_image", "cm_tree_history_remap"});
    test::InsertSections(test::ExampleTree());
    // An Excel document attached to every other section.
    test::ExecSql(
        "INSERT INTO cm_upload (name, path, ext) VALUES ('restore.xls', '/public/restore.xls', "
        "'application/vnd.ms-excel')");
    document_ = test::ScalarInt("SELECT MAX(id) FROM cm_upload WHERE name = 'restore.xls'");
    // Columns the place leaves alone, different on every row: they must all come back.
    test::ExecSql(
        "UPDATE cm_tree_contracts SET code2 = CONCAT('第', id, '号'), contract_id2 = IF(id % 2 = "
        "0, " +
        std::to_string(document_) +
        ", 0), contract_name = CONCAT('n', id), create_time = '2021-03-05 09:07:02' + INTERVAL "
        "id DAY, project_id = 3, bidsection_id = id, tree_type = 1, contracts_paid = id + 0.25");
  }

  void TearDown() override {
    ExpectSoundAndClean();
    test::ExecSql("DELETE FROM cm_upload WHERE name = 'restore.xls'");
  }

  static void ExpectSoundAndClean() {
    EXPECT_EQ(test::TreeInvariantViolations(test::TestEngine()), std::vector<std::string>{});
    services::ConsistencyService checker(test::TestEngine());
    auto report = checker.Check();
    ASSERT_FALSE(report.err) << report.err.Text();
    for (const auto& finding : report.value.Findings)
      ADD_FAILURE() << services::FindingLine(finding);
  }

  // Deletes the section and returns its history entry.
  std::int64_t Delete(std::int64_t treeId) {
    EXPECT_FALSE(dao.DeleteSubtree(dao.Get(treeId), kAlice));
    return NewestEntry();
  }

  Places Rows() { return test::ReadSectionPlaces(test::TestEngine()); }

  dao::TreeContractDao dao{test::TestEngine()};
  const Actor kAlice{42};
  std::int64_t document_ = 0;
};

// Section 3 (1-1) with 9 children of 110 children each: a subtree of 1000 rows.
void AddLargeSubtreeUnderEarthworks(std::int64_t document) {
  std::string sql =
      "INSERT INTO cm_tree_contracts (id, tree_id, parent_id, name, code, code2, depth, serial, "
      "attribution, sort, contract_id, contract_id2, contract_name, contract_code, create_time, "
      "project_id, bidsection_id, tree_type, contract_price) VALUES ";
  std::int64_t next = 100;
  bool first = true;
  auto add = [&](std::int64_t id, std::int64_t parent, int depth, int serial,
                 const std::string& attribution) {
    const std::string n = std::to_string(id);
    sql += std::string(first ? "" : ",") + "(" + n + "," + n + "," + std::to_string(parent) +
           ",'sec" + n + "','" + attribution + std::to_string(serial) + "','c2-" + n + "'," +
           std::to_string(depth) + "," + std::to_string(serial) + ",'" + attribution + "'," +
           std::to_string(id % 3) + ",0," + std::to_string(id % 7 == 0 ? document : 0) + ",'cn" +
           n + "',NULL," + "'2020-01-01 00:00:00' + INTERVAL " + n + " MINUTE,5," + n + ",2," + n +
           ".5)";
    first = false;
  };
  for (int child = 1; child <= 9; ++child) {
    const std::int64_t child_id = next++;
    add(child_id, 3, 2, child, "1-1-");
    for (int grandchild = 1; grandchild <= 110; ++grandchild)
      add(next++, child_id, 3, grandchild, "1-1-" + std::to_string(child) + "-");
  }
  test::ExecSql(sql);
}

// Delete, something else happens, restore: the restored rows carry every column they had, and
// their places are the old ones or, where the old serial or ids were taken meanwhile, the ones
// given.
TEST_F(TreeRestoreTest, DeleteThenRestoreGivesTheSubtreeBack) {
  struct Case {
    const char* name;
    std::int64_t deleted;  // tree id
    std::function<void()> between;
    std::vector<SectionPlace> moved;  // places that differ from before the deletion
    std::int64_t restoredTreeId;
    const char* restoredCode;
  };
  const std::vector<Case> cases = {
      {"leaf", 6, [] {}, {}, 6, "1-2-2"},
      {"subtree of 1000 rows", 3, [] {}, {}, 3, "1-1"},
      {"old serial renumbered to a sibling",
       4,
       [&] { ASSERT_FALSE(dao.UpdateSerial(dao.Get(3), 2)); },
       {{3, 1, 1, 2, "1-", "1-2"},
        {4, 1, 1, 3, "1-", "1-3"},
        {5, 4, 2, 1, "1-3-", "1-3-1"},
        {6, 4, 2, 2, "1-3-", "1-3-2"}},
       4,
       "1-3"},
      // The added section takes the old serial and, as the highest id + 1, the old row and tree
      // id: the section comes back with fresh ones and its children follow it.
      {"old serial and ids taken by an added section",
       4,
       [&] {
         CmTreeContracts added;
         added.Name = "added";
         auto stored = dao.AddChild(1, added, kAlice);
         ASSERT_FALSE(stored.err);
         ASSERT_EQ(stored.value.TreeId, 4);
       },
       {{4, 1, 1, 2, "1-", "1-2"},
        {7, 1, 1, 3, "1-", "1-3"},
        {5, 7, 2, 1, "1-3-", "1-3-1"},
        {6, 7, 2, 2, "1-3-", "1-3-2"}},
       7,
       "1-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.deleted == 3) AddLargeSubtreeUnderEarthworks(document_);
    const Places before = Rows();
    const auto columns = AllColumns();
    const auto content = ContentByName();

    const std::int64_t entry = Delete(c.deleted);
    ASSERT_LT(Rows().size(), before.size());
    c.between();
    auto restored = dao.RestoreDeleted(entry, kAlice);
    ASSERT_FALSE(restored.err) << restored.err.Text();
    EXPECT_EQ(restored.value.TreeId, c.restoredTreeId);
    EXPECT_EQ(restored.value.Code, c.restoredCode);

    Places expected = before;
    for (const auto& place : c.moved) expected[place.tree_id] = place;
    EXPECT_EQ(Rows(), expected);
    if (c.moved.empty()) {
      EXPECT_EQ(AllColumns(), columns);  // every column of every row, ids included
    } else {
      auto now = ContentByName();
      for (const auto& [name, text] : content) EXPECT_EQ(now[name], text) << name;
    }
    ExpectSoundAndClean();
  }
}

TEST_F(TreeRestoreTest, ARestoreIsRefusedWithNothingWritten) {
  const std::int64_t base_course = Delete(5);
  const std::int64_t pavement = Delete(4);
  const std::int64_t save = [&] {
    CmTreeContracts renamed;
    renamed.Id = 3;
    renamed.Name = "renamed again";
    EXPECT_FALSE(dao.Save(renamed, {"name"}, kAlice));
    return NewestEntry();
  }();
  struct Case {
    const char* name;
    std::int64_t entry;
    const char* refusal;
  };
  const Case cases[] = {
      {"parent deleted after it", base_course, "上级项目节不存在,请先恢复上级"},
      {"not a deletion", save, "该记录无法恢复"},
      {"no such entry", save + 100, "该记录无法恢复"},
  };
  const Places before = Rows();
  const std::int64_t entries = NewestEntry();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dao.RestoreDeleted(c.entry, kAlice).err.Text(), c.refusal);
    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(NewestEntry(), entries);
  }

  // The parent first, then the child; neither a second time.
  ASSERT_FALSE(dao.RestoreDeleted(pavement, kAlice).err);
  ASSERT_FALSE(dao.RestoreDeleted(base_course, kAlice).err);
  EXPECT_EQ(Rows(), (Places{{1, {1, 0, 0, 1, "", "1"}},
                            {2, {2, 0, 0, 2, "", "2"}},
                            {3, {3, 1, 1, 1, "1-", "1-1"}},
                            {4, {4, 1, 1, 2, "1-", "1-2"}},
                            {5, {5, 4, 2, 1, "1-2-", "1-2-1"}},
                            {6, {6, 4, 2, 2, "1-2-", "1-2-2"}}}));
  const Places restored = Rows();
  for (std::int64_t entry : {pavement, base_course}) {
    EXPECT_EQ(dao.RestoreDeleted(entry, kAlice).err.Text(), "该记录无法恢复");
    EXPECT_EQ(Rows(), restored);
  }

  // A deletion recorded before deletions kept their rows.
  const std::int64_t old = Delete(6);
  test::ExecSql("DELETE FROM cm_tree_history_deletion WHERE history_id = " + std::to_string(old));
  EXPECT_EQ(dao.RestoreDeleted(old, kAlice).err.Text(), "该记录无法恢复");

  // A parent that carries a contract document now may not receive children.
  const std::int64_t base_again = Delete(5);
  test::ExecSql("UPDATE cm_tree_contracts SET contract_id = 7 WHERE tree_id = 4");
  EXPECT_EQ(dao.RestoreDeleted(base_again, kAlice).err.Text(), "合同项禁止添加子项");
  test::ExecSql("UPDATE cm_tree_contracts SET contract_id = 0 WHERE tree_id = 4");
}

// A parent that was deleted and whose tree id an added section then took is not that section:
// the child waits for the parent, and follows it to the fresh tree id its restore gives it.
TEST_F(TreeRestoreTest, AChildFollowsItsParentAcrossARestoreWithFreshIds) {
  const std::int64_t surface = Delete(6);
  const std::int64_t pavement = Delete(4);  // with Base course
  CmTreeContracts added;
  added.Name = "added";
  auto stored = dao.AddChild(1, added, kAlice);
  ASSERT_FALSE(stored.err);
  ASSERT_EQ(stored.value.TreeId, 4);

  EXPECT_EQ(dao.RestoreDeleted(surface, kAlice).err.Text(), "上级项目节不存在,请先恢复上级");
  auto parent = dao.RestoreDeleted(pavement, kAlice);
  ASSERT_FALSE(parent.err) << parent.err.Text();
  EXPECT_EQ(parent.value.TreeId, 7);
  auto child = dao.RestoreDeleted(surface, kAlice);
  ASSERT_FALSE(child.err) << child.err.Text();
  EXPECT_EQ(child.value.TreeId, 6);
  EXPECT_EQ(child.value.Code, "1-3-2");
  EXPECT_EQ(Rows(), (Places{{1, {1, 0, 0, 1, "", "1"}},
                            {2, {2, 0, 0, 2, "", "2"}},
                            {3, {3, 1, 1, 1, "1-", "1-1"}},
                            {4, {4, 1, 1, 2, "1-", "1-2"}},
                            {5, {5, 7, 2, 1, "1-3-", "1-3-1"}},
                            {6, {6, 7, 2, 2, "1-3-", "1-3-2"}},
                            {7, {7, 1, 1, 3, "1-", "1-3"}}}));
  EXPECT_EQ(dao.Get(7).Name, "s4");
  EXPECT_EQ(dao.Get(6).Code2, "第6号");

  // Deleted and restored once more, the parent keeps its tree id: the chain ends there.
  const std::int64_t again = Delete(7);
  ASSERT_FALSE(dao.RestoreDeleted(again, kAlice).err);
  EXPECT_EQ(Rows()[6].parent_id, 7);
}

// The history lists each deletion with whether it can still be restored, and each restore with
// every code it put back.
TEST_F(TreeRestoreTest, DeletionsAndRestoresInTheHistory) {
  const std::int64_t pavement = Delete(4);
  const std::int64_t earthworks = Delete(3);
  dao::TreeHistoryDao history(test::TestEngine());
  auto deletions = history.List(std::nullopt, "delete", 1, 20);
  ASSERT_FALSE(deletions.err);
  ASSERT_EQ(deletions.value.Rows.size(), 2u);
  EXPECT_EQ(deletions.value.Restorable, (std::set<std::int64_t>{pavement, earthworks}));

  ASSERT_FALSE(dao.RestoreDeleted(pavement, kAlice).err);
  test::ExecSql(
      "UPDATE cm_tree_contracts SET serial = 1, code = '1-1', attribution = '1-' "
      "WHERE tree_id = 4");
  test::ExecSql(
      "UPDATE cm_tree_contracts SET attribution = '1-1-', code = CONCAT('1-1-', serial) "
      "WHERE parent_id = 4");
  auto restored = dao.RestoreDeleted(earthworks, kAlice);
  ASSERT_FALSE(restored.err);
  EXPECT_EQ(restored.value.Code, "1-2");

  deletions = history.List(std::nullopt, "delete", 1, 20);
  EXPECT_TRUE(deletions.value.Restorable.empty());
  EXPECT_EQ(deletions.value.Total, 2);
  auto restores = history.List(std::nullopt, "restore", 1, 20);
  ASSERT_EQ(restores.value.Rows.size(), 2u);
  EXPECT_EQ(restores.value.Rows[0].SectionId, 3);
  EXPECT_EQ(restores.value.Rows[0].AccountId, 42);
  EXPECT_EQ(restores.value.Rows[1].AfterData,
            R"({"code":"1-2","name":"s4","restored":["1-2","1-2-1","1-2-2"]})");
  EXPECT_EQ(restores.value.Rows[1].BeforeData, "");
  EXPECT_EQ(history.List(std::nullopt, 1, 20).value.Total, 4);
}

// Emptying cm_tree_history (its ids start again) leaves the images of old entries behind; a new
// deletion with a reused id keeps only its own rows.
TEST_F(TreeRestoreTest, ImagesOfAnEmptiedHistoryDoNotMixWithNewOnes) {
  Delete(4);
  test::ClearTables({"cm_tree_history"});
  const std::int64_t reused = Delete(3);
  ASSERT_EQ(reused, 1);
  EXPECT_EQ(test::ScalarInt("SELECT COUNT(*) FROM cm_tree_history_image"), 1);
  ASSERT_FALSE(dao.RestoreDeleted(reused, kAlice).err);
  EXPECT_EQ(Rows().size(), 3u);
}

}  // namespace
}  // namespace cm
