// The tree-writing operations of the section store (moves, renumbering, add and subtree delete)
// against the real database: exact rows after each operation, all-or-nothing on failure, and the
// tree-edit lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dao/tree_contract_dao.h"
#include "support/sql_values.h"
#include "support/test_env.h"
#include "support/tree_invariants.h"
#include "support/wait.h"

namespace cm {
namespace {

using models::CmTreeContracts;
using test::SectionPlace;
using Places = std::map<std::int64_t, SectionPlace>;

// Each test starts from an empty cm_tree_contracts, inserts its own rows, runs an edit through dao
// and compares the table with a map keyed by tree id. Comparing every row, not just the moved
// ones, also catches an edit that touches a section it should leave alone.
class MoveStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadTestSettings();
    test::ClearTables({"cm_tree_contracts"});
  }

  Places Rows() { return test::ReadSectionPlaces(test::TestEngine()); }

  // The rows of sections as they stand, with the given places replaced.
  static Places With(const std::vector<SectionPlace>& sections,
                     const std::vector<SectionPlace>& changed) {
    Places places;
    for (const auto& s : sections) places[s.tree_id] = s;
    // Runs second so that a changed place overwrites the original under the same tree id. With an
    // empty changed list the result is the tree as inserted, which is how the tests say "nothing
    // moved".
    for (const auto& s : changed) places[s.tree_id] = s;
    return places;
  }

  // Comparing with an empty list, instead of checking for emptiness, makes a failure print the
  // violations themselves.
  void ExpectSoundTree() {
    EXPECT_EQ(test::TreeInvariantViolations(test::TestEngine()), std::vector<std::string>{});
  }

  dao::TreeContractDao dao{test::TestEngine()};
};

TEST_F(MoveStoreTest, SwapMovesBothSubtreesAndSwappingBackRestoresThem) {
  auto tree = test::ExampleTree();
  tree.push_back({7, 3, 2, 1, "1-1-", "1-1-1"});  // a child under Earthworks too
  test::InsertSections(tree);

  ASSERT_FALSE(dao.MoveSerial(dao.Get(3), dao.Get(4), "downSerial"));
  // Sections 3 and 4 trade serials, and their children trade prefixes: 7 goes from 1-1-1 to 1-2-1
  // while 5 goes from 1-2-1 to 1-1-1. With children on both sides, relabelling one subtree and
  // then picking the other by its prefix would mix the two.
  EXPECT_EQ(Rows(), With(tree, {{3, 1, 1, 2, "1-", "1-2"},
                                {4, 1, 1, 1, "1-", "1-1"},
                                {5, 4, 2, 1, "1-1-", "1-1-1"},
                                {6, 4, 2, 2, "1-1-", "1-1-2"},
                                {7, 3, 2, 1, "1-2-", "1-2-1"}}));

  // Both sections are read again because the first move changed their serials and codes.
  ASSERT_FALSE(dao.MoveSerial(dao.Get(3), dao.Get(4), "upSerial"));
  EXPECT_EQ(Rows(), With(tree, {}));
}

// 1-1 and 1-10 share their first digits; moving 1-1 must not touch the 1-10 subtree.
TEST_F(MoveStoreTest, RaisingAndLoweringShiftEveryLevelOfTheSubtreeOnly) {
  std::vector<SectionPlace> tree = {
      {1, 0, 0, 1, "", "1"},
      {10, 1, 1, 1, "1-", "1-1"},
      {11, 1, 1, 10, "1-", "1-10"},
      {12, 10, 2, 1, "1-1-", "1-1-1"},
      {13, 12, 3, 1, "1-1-1-", "1-1-1-1"},
      {14, 13, 4, 3, "1-1-1-1-", "1-1-1-1-3"},
      {15, 11, 2, 1, "1-10-", "1-10-1"},
  };
  test::InsertSections(tree);

  // Raising takes an empty second record, as the target level follows from the section's own
  // parent. Section 1 is the only top-level row, so 10 gets serial 2, each depth drops by one and
  // 1-1-1-1-3 becomes 2-1-1-3.
  ASSERT_FALSE(dao.MoveDepth(dao.Get(10), {}, "upDepth"));
  std::vector<SectionPlace> raised = {{10, 0, 0, 2, "", "2"},
                                      {12, 10, 1, 1, "2-", "2-1"},
                                      {13, 12, 2, 1, "2-1-", "2-1-1"},
                                      {14, 13, 3, 3, "2-1-1-", "2-1-1-3"}};
  EXPECT_EQ(Rows(), With(tree, raised));
  ExpectSoundTree();

  // The new serial is the highest among the children plus one: section 1 still has 1-10, so 10
  // lands on 1-11 and not on its former 1-1.
  ASSERT_FALSE(dao.MoveDepth(dao.Get(10), dao.Get(1), "downDepth"));
  EXPECT_EQ(Rows(), With(tree, {{10, 1, 1, 11, "1-", "1-11"},
                                {12, 10, 2, 1, "1-11-", "1-11-1"},
                                {13, 12, 3, 1, "1-11-1-", "1-11-1-1"},
                                {14, 13, 4, 3, "1-11-1-1-", "1-11-1-1-3"}}));
  ExpectSoundTree();
}

TEST_F(MoveStoreTest, LoweringUnderAChildlessBrotherGivesSerialOne) {
  test::InsertSections(test::ExampleTree());
  // Section 3 has no children, so 4 becomes 1-1-1. Its own children keep their serials and go one
  // level deeper, 1-2-2 becoming 1-1-1-2.
  ASSERT_FALSE(dao.MoveDepth(dao.Get(4), dao.Get(3), "downDepth"));
  EXPECT_EQ(Rows(), With(test::ExampleTree(), {{4, 3, 2, 1, "1-1-", "1-1-1"},
                                               {5, 4, 3, 1, "1-1-1-", "1-1-1-1"},
                                               {6, 4, 3, 2, "1-1-1-", "1-1-1-2"}}));
}

TEST_F(MoveStoreTest, RenumberingRelabelsTheSubtreeAndRefusesASiblingsSerial) {
  test::InsertSections(test::ExampleTree());
  // Serial 1 belongs to section 3 under the same parent.
  EXPECT_EQ(dao.UpdateSerial(dao.Get(4), 1).Text(), "序号已存在");
  EXPECT_EQ(Rows(), With(test::ExampleTree(), {}));

  // A negative serial is accepted and its sign goes into the code: "1-" followed by -3 gives 1--3.
  // Depth therefore cannot be found by counting dashes, since the children's "1--3-" has three of
  // them at depth 2.
  ASSERT_FALSE(dao.UpdateSerial(dao.Get(4), -3));
  EXPECT_EQ(Rows(), With(test::ExampleTree(), {{4, 1, 1, -3, "1-", "1--3"},
                                               {5, 4, 2, 1, "1--3-", "1--3-1"},
                                               {6, 4, 2, 2, "1--3-", "1--3-2"}}));
}

TEST_F(MoveStoreTest, AMoveWhosePathsWouldOutgrowTheColumnsChangesNothing) {
  // Section 2 carries a descendant whose code is 31 characters: any longer prefix overflows.
  std::vector<SectionPlace> tree = {
      {1, 0, 0, 1, "", "1"},
      {2, 0, 0, 2, "", "2"},
      {21, 2, 1, 1234567890, "2-", "2-1234567890"},
      {22, 21, 2, 1234567890, "2-1234567890-", "2-1234567890-1234567890"},
      {23, 22, 3, 1234567, "2-1234567890-1234567890-", "2-1234567890-1234567890-1234567"},
  };
  test::InsertSections(tree);

  // Section 2 would become 1-1, which fits, but the prefix grows by two characters and takes
  // section 23 from 31 to 33. The failure of that one descendant must undo the whole move.
  EXPECT_EQ(dao.MoveDepth(dao.Get(2), dao.Get(1), "downDepth").Text(), "降级失败");
  EXPECT_EQ(Rows(), With(tree, {}));
  // Going from 2 to 123 also adds two characters, so renumbering meets the same limit.
  EXPECT_EQ(dao.UpdateSerial(dao.Get(2), 123).Text(), "更新序号失败");
  EXPECT_EQ(Rows(), With(tree, {}));
}

TEST_F(MoveStoreTest, RaisingASectionWhoseParentIsGoneIsRefused) {
  // Section 7 names parent 99, which has no row.
  test::InsertSections({{1, 0, 0, 1, "", "1"}, {7, 99, 1, 1, "1-", "1-1"}});
  EXPECT_EQ(dao.MoveDepth(dao.Get(7), {}, "upDepth").Text(), "升级-未找到上级项目节");
  EXPECT_EQ(dao.MoveDepth(dao.Get(7), {}, "sideways").Text(), "参数错误");
}

TEST_F(MoveStoreTest, AddPlacesTheSectionLastUnderItsParentWithTheNextId) {
  test::InsertSections(test::ExampleTree());
  CmTreeContracts draft;
  draft.Name = "New";
  draft.Code2 = "N-1";

  struct Case {
    std::int64_t parent;
    SectionPlace expected;
  };
  // The cases build on each other in one table. Ids continue from the highest, 6, and the last
  // case adds under section 9, which the case before it created. Parent 0 means the top level,
  // where 1 and 2 are taken and 3 is next.
  for (const Case& c :
       {Case{4, {7, 4, 2, 3, "1-2-", "1-2-3"}}, Case{4, {8, 4, 2, 4, "1-2-", "1-2-4"}},
        Case{0, {9, 0, 0, 3, "", "3"}}, Case{9, {10, 9, 1, 1, "3-", "3-1"}}}) {
    auto added = dao.AddChild(c.parent, draft);
    ASSERT_FALSE(added.err) << added.err.Text();
    EXPECT_EQ(added.value.Id, c.expected.tree_id);
    // A missing row would give a default place here and fail the comparison.
    EXPECT_EQ(Rows()[c.expected.tree_id], c.expected);
    EXPECT_EQ(dao.Get(c.expected.tree_id).Name, "New");
  }
  ExpectSoundTree();
}

TEST_F(MoveStoreTest, AddIsRefusedUnderAnUnknownSectionOrAContractItem) {
  test::InsertSections(test::ExampleTree());
  // A non-zero contract_id is what makes section 3 a contract item.
  test::ExecSql("UPDATE cm_tree_contracts SET contract_id = 5 WHERE tree_id = 3");
  EXPECT_EQ(dao.AddChild(42, {}).err.Text(), "未找到合同项目节");
  EXPECT_EQ(dao.AddChild(3, {}).err.Text(), "合同项禁止添加子项");
  EXPECT_EQ(Rows().size(), 6u);
}

TEST_F(MoveStoreTest, DeleteRemovesTheCurrentSubtreeUnlessItHoldsAContract) {
  test::InsertSections(test::ExampleTree());
  CmTreeContracts pavement = dao.Get(4);
  // Pavement moved after it was read: the delete follows it to its current place.
  ASSERT_FALSE(dao.MoveSerial(dao.Get(3), dao.Get(4), "downSerial"));
  // The contract sits on a child, not on the section being deleted, and must still block the
  // deletion.
  test::ExecSql("UPDATE cm_tree_contracts SET contract_id = 9 WHERE tree_id = 6");
  EXPECT_EQ(dao.DeleteSubtree(pavement).Text(), "该项目节存在合同");

  test::ExecSql("UPDATE cm_tree_contracts SET contract_id = 0 WHERE tree_id = 6");
  // The stale record still says 1-2, which is now the code of section 3. Deleting by that old path
  // would remove the wrong section, so the checks below expect 3 to survive.
  ASSERT_FALSE(dao.DeleteSubtree(pavement));
  auto rows = Rows();
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.count(3), 1u);
  EXPECT_EQ(dao.DeleteSubtree(pavement).Text(), "未找到合同项目节");
}

TEST_F(MoveStoreTest, AnEditWaitsForTheTransactionHoldingTheTreeLock) {
  test::InsertSections(test::ExampleTree());
  // This transaction holds the tree lock until its commit, standing in for another edit in
  // progress.
  auto holder = test::TestEngine().Begin();
  ASSERT_FALSE(dao::TreeContractDao::LockTreeForEdit(holder));

  std::atomic<bool> done = false;
  std::thread editor([&] {
    EXPECT_FALSE(dao.UpdateSerial(dao.Get(4), 5));
    done = true;
  });
  // The editor's statement on the tree lock's row runs: it cannot end while the holder has it.
  EXPECT_TRUE(test::WaitUntil([] {
    // The pattern is anchored at INSERT, so this query, which starts with SELECT, does not count
    // itself.
    return test::ScalarInt(
               "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
               "'INSERT INTO cm_tree_edit_lock%'") == 1;
  }));
  EXPECT_FALSE(done);
  // The commit has to come before the join, because the editor cannot finish while the lock is
  // held.
  ASSERT_FALSE(holder.Commit());
  editor.join();
  EXPECT_EQ(Rows()[5].code, "1-5-1");
}

}  // namespace
}  // namespace cm
