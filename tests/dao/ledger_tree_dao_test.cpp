// The folder and bid-section tree store against the real database: reads, moves with their
// relabelling, soft deletes, renames, counters; every failed transaction leaves all rows as
// they were.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "comm/money.h"
#include "dao/ledger_dao.h"
#include "dao/ledger_test_support.h"
#include "dao/tree_dao.h"
#include "models/cm_bidsection.h"

namespace cm::test::ledger {
namespace {

using models::CmTree;

// Exercises the tree store's reads and writes on a small tree rebuilt for each test. Nodes are
// added by name, and ids_ maps the names to the ids the database gave, so parents, move targets
// and expected rows can be found by name. Writes are checked by reading the rows back, deleted
// ones included, and failure tests compare snapshots of the ledger tables around a statement that
// is made to fail. A node's path lists its ancestors' serials, which is why a move must also
// rewrite everything below the moved node.
constexpr std::int64_t kProject = 1;
constexpr std::int64_t kOtherProject = 2;

// Project 1:                         paths            depth
//   A (folder, serial 3)             ""               0
//     B (folder, 1)                  3-               1
//       N (folder, 2)                3-1-             2
//         C (folder, 5)              3-1-2-           3
//           G (bid section 11, 1)    3-1-2-5-         4
//     Z (folder, 10)                 3-               1   (its prefix 3-10- is not under 3-1-)
//       Y (bid section 12, 1)        3-10-            2
//   T (folder, 7) with T1 (1), T2 (3) under 7-
//   E (folder, 8), empty
// Project 2: P (folder, 1) with Q (bid section 13, 9) under 7-, paths that look like project 1's.
class TreeDaoTest : public LedgerTest {
 protected:
  // Parents come before children because Add looks the parent's id up in ids_. Tests with several
  // cases call this again per case: the base empties the tables, and Add overwrites the ids of the
  // previous round.
  void SetUp() override {
    LedgerTest::SetUp();
    Add("A", kProject, 0, 3, "", "", true, 0);
    Add("B", kProject, 1, 1, "3-", "A", true, 0);
    Add("N", kProject, 2, 2, "3-1-", "B", true, 0);
    Add("C", kProject, 3, 5, "3-1-2-", "N", true, 0);
    Add("G", kProject, 4, 1, "3-1-2-5-", "C", false, 11);
    Add("Z", kProject, 1, 10, "3-", "A", true, 0);
    Add("Y", kProject, 2, 1, "3-10-", "Z", false, 12);
    Add("T", kProject, 0, 7, "", "", true, 0);
    Add("T1", kProject, 1, 1, "7-", "T", true, 0);
    Add("T2", kProject, 1, 3, "7-", "T", true, 0);
    Add("E", kProject, 0, 8, "", "", true, 0);
    // P has serial 7, as T has in project 1, so Q and T1 share the path 7- and the project id must
    // tell them apart.
    Add("P", kOtherProject, 0, 7, "", "", true, 0);
    Add("Q", kOtherProject, 1, 9, "7-", "P", false, 13);
    for (std::int64_t bid : {11, 12, 13}) {
      ExecSql("INSERT INTO cm_bidsection (id, name, isdelete) VALUES (" + std::to_string(bid) +
              ", 'bid " + std::to_string(bid) + "', 0)");
    }
  }

  // Depth and path come from the caller and are not checked against the parent: C below N (path
  // 3-1-, serial 2) must be given 3-1-2- and depth 3. An empty parent name means the top, stored
  // as parent id 0; an unknown one makes ids_.at throw.
  void Add(const std::string& name, std::int64_t project, std::int64_t depth, std::int64_t serial,
           const std::string& attribution, const std::string& parent, bool folder,
           std::int64_t bid) {
    CmTree node;
    node.Name = name;
    node.ProjectId = project;
    node.Depth = depth;
    node.Serial = serial;
    node.Attribution = attribution;
    node.ParentId = parent.empty() ? 0 : ids_.at(parent);
    node.Isfolder = folder ? 1 : 0;
    node.BidsectionId = bid;
    node.CreateTime = DateTime::Now();
    ASSERT_FALSE(dao_.Create(node)) << name;
    ASSERT_NE(node.Id, 0);
    ids_[name] = node.Id;
  }

  // The node as stored, deleted or not.
  CmTree Stored(const std::string& name) {
    auto rows = db::Find<CmTree>(Engine(), {{"id=?", {ids_.at(name)}}});
    EXPECT_EQ(rows.value.size(), 1u);
    return rows.value.empty() ? CmTree{} : rows.value.front();
  }

  // Keeps the order of the rows, so comparisons with the result check sorting as well as content.
  std::vector<std::string> Names(const std::vector<CmTree>& nodes) {
    std::vector<std::string> names;
    for (const auto& node : nodes) names.push_back(node.Name);
    return names;
  }

  dao::TreeDao dao_{Engine()};
  std::map<std::string, std::int64_t> ids_;
};

TEST_F(TreeDaoTest, ReadsSelectLiveNodesOfTheProject) {
  EXPECT_EQ(dao_.Get(ids_["A"], kProject).Name, "A");
  EXPECT_EQ(dao_.Get(ids_["A"], kOtherProject).Id, 0) << "a node of another project";
  ExecSql("UPDATE cm_tree SET isdelete=1 WHERE name='E'");
  EXPECT_EQ(dao_.Get(ids_["E"], kProject).Id, 0) << "a deleted node";

  EXPECT_EQ(Names(dao_.GetChildFolder(ids_["A"])), (std::vector<std::string>{"B", "Z"}));
  EXPECT_EQ(Names(dao_.GetBidsection(ids_["Z"])), (std::vector<std::string>{"Y"}));
  // E is also at depth 0 but was marked deleted above. The others come by serial, 3 before 7.
  EXPECT_EQ(Names(dao_.GetAllDepth(0, kProject)), (std::vector<std::string>{"A", "T"}));
  // The prefix 3-1- does not reach the paths under 3-10-.
  EXPECT_EQ(Names(dao_.GetAttribution("3-1-", kProject)),
            (std::vector<std::string>{"G", "N", "C"}));
  // The prefix 3-1-2- is N's own path plus its serial, so it selects what lies below N and leaves
  // N out. The order follows serial, not depth: G (1) before C (5).
  EXPECT_EQ(Names(dao_.GetFolderAndBid(kProject, "3-1-2-")), (std::vector<std::string>{"G", "C"}));
  EXPECT_EQ(Names(dao_.GetALLDepthByAttribution(1, kProject, "7-")),
            (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(Names(dao_.GetALLDepthByAttribution(0, kProject, "")),
            (std::vector<std::string>{"A", "T"}));
  // Gives the bid section's own node, Y, not the parent Z.
  EXPECT_EQ(dao_.GetBidParentId(12, kProject).Name, "Y");
  EXPECT_EQ(dao_.GetBidParentId(13, kProject).Id, 0);
  EXPECT_EQ(dao_.GetAllTree(kOtherProject).size(), 2u);
}

// The tree view's read carries, for exactly the rows of the full read, the same values: amounts
// as cents, a NULL bid section as 0, names of any length.
TEST_F(TreeDaoTest, TreeViewReadMatchesTheFullRows) {
  ExecSql(
      "UPDATE cm_tree SET accounts=3, contracts=4, contracts_income=1234.56, "
      "contracts_pay=0.07, contracts_returned=-12.50, contracts_paid=99999999999999.99 "
      "WHERE name='G'");
  ExecSql("UPDATE cm_tree SET contracts_income=7, bidsection_id=NULL WHERE name='Z'");
  // The quote after the brackets closes the SQL string, so the stored name has 27 characters, or
  // 33 bytes in UTF-8.
  ExecSql("UPDATE cm_tree SET name='" + std::string(21, 'n') + "二标段&<>' WHERE name='Y'");
  ExecSql("UPDATE cm_tree SET isdelete=1 WHERE name='E'");
  dao::LedgerDao ledger(Engine());
  for (std::int64_t project : {kProject, kOtherProject}) {
    auto read = ledger.ReadTree(project);
    ASSERT_FALSE(read.err) << read.err.Text();
    const std::vector<CmTree> full = dao_.GetAllTree(project);
    // Must stop the test on a mismatch, because the loop indexes both results by i. Comparing by
    // position also demands the same row order from both reads.
    ASSERT_EQ(read.value.Rows.size(), full.size()) << project;
    for (std::size_t i = 0; i < full.size(); ++i) {
      const CmTree& want = full[i];
      const auto& got = read.value.Rows[i];
      SCOPED_TRACE(want.Name);
      EXPECT_EQ(got.Id, want.Id);
      EXPECT_EQ(got.ParentId, want.ParentId);
      EXPECT_EQ(read.value.NameOf(got), want.Name);
      EXPECT_EQ(got.IsFolder, want.Isfolder == 1);
      EXPECT_EQ(got.BidsectionId, want.BidsectionId);
      EXPECT_EQ(got.Depth, want.Depth);
      EXPECT_EQ(got.Serial, want.Serial);
      EXPECT_EQ(got.Accounts, want.Accounts);
      EXPECT_EQ(got.Contracts, want.Contracts);
      EXPECT_EQ(money::FormatCents(got.IncomeCents), want.ContractsIncome);
      EXPECT_EQ(money::FormatCents(got.PayCents), want.ContractsPay);
      EXPECT_EQ(money::FormatCents(got.ReturnedCents), want.ContractsReturned);
      EXPECT_EQ(money::FormatCents(got.PaidCents), want.ContractsPaid);
    }
  }
  auto read = ledger.ReadTree(kProject);
  std::map<std::string, const models::LedgerTreeRows::Row*> byName;
  for (const auto& row : read.value.Rows) byName[std::string(read.value.NameOf(row))] = &row;
  EXPECT_FALSE(byName.count("E")) << "a deleted node";
  ASSERT_TRUE(byName.count("G"));
  EXPECT_EQ(byName["G"]->ReturnedCents, -1250);
  // These cents lie above 2^53, where a double no longer holds every integer; it would round them
  // to 10000000000000000.
  EXPECT_EQ(byName["G"]->PaidCents, 9999999999999999);  // the largest total
  EXPECT_EQ(byName["G"]->BidsectionId, 11);
  ASSERT_TRUE(byName.count("Z"));
  EXPECT_EQ(byName["Z"]->IncomeCents, 700);
  EXPECT_EQ(byName["Z"]->BidsectionId, 0);
  EXPECT_TRUE(byName.count(std::string(21, 'n') + "二标段&<>"));
}

struct Placed {
  std::string name, parent;  // parent "" for the top
  std::int64_t depth, serial;
  std::string attribution;
};

struct MoveCase {
  std::string title, node, target;  // target "" for the top of the tree
  std::vector<Placed> expected;
};

// The moved node gets the target's depth + 1 and the highest serial among the target's children +
// 1, or 0 if there are none. N under T, with children 1 and 3, gets serial 4 and path 7-. Below it
// the prefix 3-1-2- becomes 7-4-, so G's 3-1-2-5- turns into 7-4-5-, and its depth drops from 4 to
// 3 as N's drops from 2 to 1. Descendants keep their serials and parents.
TEST_F(TreeDaoTest, MoveRelabelsTheSubtree) {
  const std::vector<MoveCase> cases = {
      {"under a folder whose children have serials 1 and 3 (worked example 3-1-2- under 7)",
       "N",
       "T",
       {{"N", "T", 1, 4, "7-"}, {"C", "N", 2, 5, "7-4-"}, {"G", "C", 3, 1, "7-4-5-"}}},
      {"into an empty folder",
       "N",
       "E",
       {{"N", "E", 1, 0, "8-"}, {"C", "N", 2, 5, "8-0-"}, {"G", "C", 3, 1, "8-0-5-"}}},
      {"depth 3 under depth 0: difference 2",
       "C",
       "T",
       {{"C", "T", 1, 4, "7-"}, {"G", "C", 2, 1, "7-4-"}}},
      {"to the top of the tree", "C", "", {{"C", "", 0, 9, ""}, {"G", "C", 1, 1, "9-"}}},
      {"a node without descendants", "G", "E", {{"G", "E", 1, 0, "8-"}}},
      {"three descendants (the statement's lists padded to four)",
       "B",
       "E",
       {{"B", "E", 1, 0, "8-"},
        {"N", "B", 2, 2, "8-0-"},
        {"C", "N", 3, 5, "8-0-2-"},
        {"G", "C", 4, 1, "8-0-2-5-"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    SetUp();
    // With depth -1 the rule of target depth + 1 gives 0. The next serial at the top is 9, after A
    // (3), T (7) and E (8).
    CmTree top;  // the top of the tree: one level above the top-level nodes
    top.ProjectId = kProject;
    top.Depth = -1;
    const CmTree target = c.target.empty() ? top : Stored(c.target);
    ASSERT_FALSE(dao_.Move(Stored(c.node), target));
    for (const Placed& p : c.expected) {
      CmTree node = Stored(p.name);
      EXPECT_EQ(node.ParentId, p.parent.empty() ? 0 : ids_[p.parent]) << p.name;
      EXPECT_EQ(node.Depth, p.depth) << p.name;
      EXPECT_EQ(node.Serial, p.serial) << p.name;
      EXPECT_EQ(node.Attribution, p.attribution) << p.name;
    }
    // Nodes outside the subtree keep their places; project 2 is never touched.
    EXPECT_EQ(Stored("Y").Attribution, "3-10-");
    EXPECT_EQ(Stored("Q").Attribution, "7-");
    EXPECT_EQ(Stored("Q").Depth, 1);
  }
}

// N itself, its child C and the bid section G further down are all refused, since such a move
// would close a cycle and cut the subtree off from the top.
TEST_F(TreeDaoTest, MoveUnderItselfOrItsDescendantIsRefused) {
  const std::string before = Snapshot();
  for (const char* target : {"N", "C", "G"}) {
    SCOPED_TRACE(target);
    Error err = dao_.Move(Stored("N"), Stored(target));
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "不能移动到自身或下级目录");
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(TreeDaoTest, FailedMoveLeavesEveryRowAsItWas) {
  // The conditions compare OLD with NEW to hit one step of moving N under T: N's serial goes from
  // 2 to 4, G's depth from 4 to 3, G's path from 3-1-2-5- to 7-4-5-. An update that leaves the
  // watched column alone passes.
  const std::vector<InjectedFailure> cases = {
      {"re-parenting", "cm_tree", "BEFORE UPDATE", "NEW.parent_id <> OLD.parent_id", ""},
      {"phase 1, the node", "cm_tree", "BEFORE UPDATE",
       "OLD.name = 'N' AND NEW.serial <> OLD.serial", "移动目录或标段出错1"},
      {"phase 2, the depths below", "cm_tree", "BEFORE UPDATE",
       "OLD.name = 'G' AND NEW.depth <> OLD.depth", "移动目录或标段出错2"},
      {"the paths below", "cm_tree", "BEFORE UPDATE",
       "OLD.name = 'G' AND NEW.attribution <> OLD.attribution", "移动失败"},
  };
  for (const auto& c : cases) {
    SetUp();
    ExpectFailedWriteChangesNothing(
        c, [&] { return dao_.Move(Stored("N"), Stored("T")); }, Snapshot);
  }
}

TEST_F(TreeDaoTest, DeleteMarksTheSubtreeAndItsBidSections) {
  // Only the live subtree is marked: a node deleted earlier elsewhere keeps its bid section as it
  // was, and the history records exactly the nodes this delete marked, for their restore.
  ExecSql("UPDATE cm_tree SET isdelete=1 WHERE name='Y'");
  // B, N, C and G are to be marked, with G's bid section 11. Y lies under Z and was marked by
  // hand, so its bid section 12 must stay live.
  ASSERT_FALSE(dao_.DeleteFolderAndBid(ids_["B"], kProject, {}));

  for (const char* name : {"B", "N", "C", "G", "Y"}) EXPECT_EQ(Stored(name).Isdelete, 1) << name;
  for (const char* name : {"A", "Z", "T", "T1", "E", "P", "Q"})
    EXPECT_EQ(Stored(name).Isdelete, 0) << name;
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM cm_bidsection WHERE isdelete=1"),
            "11");
  // The ids run from B down to G in order of creation. The 0 is bidsection_id, B being a folder.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', operation, node_id, bidsection_id, after_data) FROM "
                   "cm_ledger_history"),
            "deleteNode|" + std::to_string(ids_["B"]) + "|0|{\"ids\":[" +
                std::to_string(ids_["B"]) + "," + std::to_string(ids_["N"]) + "," +
                std::to_string(ids_["C"]) + "," + std::to_string(ids_["G"]) + "]}");

  // Deleted once, the node is not found again, nor a node of another project.
  EXPECT_EQ(dao_.DeleteFolderAndBid(ids_["B"], kProject, {}).Text(), "未找到节点");
  EXPECT_EQ(dao_.DeleteFolderAndBid(ids_["P"], kProject, {}).Text(), "未找到节点");
}

TEST_F(TreeDaoTest, FailedDeleteLeavesEveryRowAsItWas) {
  // The first trigger fires only for G, yet the marks on B, N and C must not stay either. The
  // second lets the nodes be marked and fails on the bid section, so the marks in cm_tree must be
  // undone.
  const std::vector<InjectedFailure> cases = {
      {"marking the nodes", "cm_tree", "BEFORE UPDATE", "OLD.name = 'G'", "删除目录出错"},
      {"marking the bid sections", "cm_bidsection", "BEFORE UPDATE", "TRUE", "删除标段出错"},
  };
  for (const auto& c : cases) {
    SetUp();
    ExpectFailedWriteChangesNothing(
        c, [&] { return dao_.DeleteFolderAndBid(ids_["B"], kProject, {}); }, Snapshot);
  }
}

TEST_F(TreeDaoTest, RenameNamesTheNodeAndItsBidSection) {
  CmTree folder;
  folder.Id = ids_["B"];
  folder.ProjectId = Stored("B").ProjectId;
  folder.Name = "renamed folder";
  ASSERT_FALSE(dao_.Rename(folder, {"name"}));
  EXPECT_EQ(Stored("B").Name, "renamed folder");

  // A node deleted meanwhile is not renamed, nor one of another project.
  ExecSql("UPDATE cm_tree SET isdelete=1 WHERE id=" + std::to_string(ids_["B"]));
  folder.Name = "after its delete";
  EXPECT_EQ(dao_.Rename(folder, {"name"}).Text(), "未找到节点");
  // Made live again so that the next refusal can only come from the wrong project.
  ExecSql("UPDATE cm_tree SET isdelete=0 WHERE id=" + std::to_string(ids_["B"]));
  folder.ProjectId += 1000;
  EXPECT_EQ(dao_.Rename(folder, {"name"}).Text(), "未找到节点");
  EXPECT_EQ(Stored("B").Name, "renamed folder");

  // Read in full, so the node carries bid section id 11 and the new name can reach cm_bidsection
  // as well.
  CmTree bid = Stored("G");
  bid.Name = "renamed bid";
  ASSERT_FALSE(dao_.Rename(bid, {"name"}));
  EXPECT_EQ(Stored("G").Name, "renamed bid");
  EXPECT_EQ(Scalar("SELECT name FROM cm_bidsection WHERE id=11"), "renamed bid");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(name ORDER BY id) FROM cm_bidsection WHERE id<>11"),
            "bid 12,bid 13");
}

TEST_F(TreeDaoTest, FailedRenameKeepsTheOldName) {
  // The messages differ, so the test also tells which write failed. Either way node and bid
  // section must keep the same old name.
  const std::vector<InjectedFailure> cases = {
      {"the node", "cm_tree", "BEFORE UPDATE", "TRUE", "标段重命名失败"},
      {"the bid section", "cm_bidsection", "BEFORE UPDATE", "TRUE", "标段重命名失败-bid"},
  };
  for (const auto& c : cases) {
    SetUp();
    CmTree bid = Stored("G");
    bid.Name = "renamed bid";
    ExpectFailedWriteChangesNothing(
        c, [&] { return dao_.Rename(bid, {"name"}); }, Snapshot);
  }
}

TEST_F(TreeDaoTest, CountersAndTotalsOfABidSection) {
  ASSERT_FALSE(dao_.UpdateCounts("safe_total", 7, 11));
  ASSERT_FALSE(dao_.UpdateCounts("contracts", 3, 11));
  EXPECT_EQ(Stored("G").SafeTotal, 7);
  EXPECT_EQ(Stored("G").Contracts, 3);
  EXPECT_EQ(Stored("Y").SafeTotal, 0);

  const std::string before = Snapshot();
  // The key names the column to set, so one that is not a counter must be refused without a write:
  // two real columns of other kinds, a text that carries a backquote and a second assignment, and
  // an empty key.
  for (const char* key : {"name", "isdelete", "safe_total`=1, `name", ""}) {
    EXPECT_TRUE(dao_.UpdateCounts(key, 1, 11)) << key;
  }
  EXPECT_EQ(Snapshot(), before);

  // Totals in cents, stored exactly: 2^53 + 1 cents is not a double.
  ASSERT_FALSE(dao_.UpdateContractsAndIncomePrice(kProject, 11, 2, 123450));
  // As a double this would become 9007199254740992, and the column would read 90071992547409.92.
  ASSERT_FALSE(dao_.UpdateContractsAndPayPrice(kProject, 12, 4, 9007199254740993));
  EXPECT_EQ(Stored("G").Contracts, 2);
  EXPECT_EQ(Stored("G").ContractsIncome, "1234.50");
  EXPECT_EQ(Stored("Y").Contracts, 4);
  EXPECT_EQ(Stored("Y").ContractsPay, "90071992547409.93");
}

}  // namespace
}  // namespace cm::test::ledger
