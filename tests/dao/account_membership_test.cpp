// Bid-section membership against the real database: the four places (membership row, permission
// row, the account's bid-section list, the member count) change together or not at all.
#include <gtest/gtest.h>

#include <string>

#include "dao/bid_account_dao.h"
#include "dao/permission_account_dao.h"
#include "dao/project_account_dao.h"
#include "support/failing_trigger.h"
#include "support/sql_values.h"
#include "support/test_env.h"

namespace cm {
namespace {

// Runs membership changes and permission reads and writes through the DAOs and checks the stored
// rows. Each membership test starts from cleared tables and one tree node, stores accounts with
// NewAccount, calls Create or Delete, and reads the outcome back with Snapshot. Tests of a failing
// change compare a snapshot from before the call with one from after it. The fixtures share one
// engine and its tables, so a test relies on its own SetUp and not on what an earlier one left.
constexpr std::int64_t kProject = 3;
// The raw SQL below spells out project 3 and bid section 15 as literals, so these constants and
// those statements must change together.
constexpr std::int64_t kBid = 15;
constexpr std::int64_t kTree = 40;
// What Create stores for each of the three permissions. It is compared as text, so key order and
// the absence of spaces count.
constexpr const char* kDefault = R"({"access":1,"add":0,"delete":0})";

// Everything a membership change may touch, for one account and bid section.
struct Places {
  // Kept as text, the way the queries deliver them. permissions joins the three columns of a row
  // with '|' and several rows with ',', so a surplus row shows up as a longer text.
  std::string members, permissions, list, count;
  bool operator==(const Places&) const = default;
};

// GoogleTest prints both sides of a failed comparison through this operator; without it the
// message would not show the fields readably.
std::ostream& operator<<(std::ostream& os, const Places& p) {
  return os << "{members=" << p.members << " permissions=" << p.permissions << " list=" << p.list
            << " count=" << p.count << "}";
}

class MembershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadTestSettings();
    test::ClearTables({"cm_project_account", "cm_bid_account", "cm_permission_account", "cm_tree"});
    // The node's member count is not set here, so it starts from the column's default, and the
    // counts expected below build on that.
    test::ExecSql("INSERT INTO cm_tree (id, name, project_id, isfolder, bidsection_id) VALUES (" +
                  std::to_string(kTree) + ", 'bid', 3, 0, 15)");
  }

  db::Engine& engine = test::TestEngine();
  dao::BidAccountDao bids{engine};
  dao::ProjectAccountDao accounts{engine};

  // Add fills in the Id of the record it is given, which the tests then use. The list is stored
  // without a check of its JSON, and one test needs that. EXPECT is used because ASSERT can't
  // appear in a function that returns a value.
  models::CmProjectAccount NewAccount(const std::string& name, const std::string& list = "") {
    models::CmProjectAccount a;
    a.Account = name;
    a.Password = "x";
    a.ProjectId = kProject;
    a.BidsectionIds = list;
    EXPECT_FALSE(accounts.Add(a));
    return a;
  }

  // The first three values belong to the account, but the count is that of the whole tree node and
  // includes other members. GROUP_CONCAT over no rows gives NULL, which is how a missing
  // permission row appears. COALESCE makes a NULL list and an empty one look the same.
  Places Snapshot(std::int64_t accountId) {
    std::string who = " WHERE account_id = " + std::to_string(accountId) +
                      " AND bidsection_id = " + std::to_string(kBid);
    return {
        test::Scalar(engine, "SELECT COUNT(*) FROM cm_bid_account" + who),
        test::Scalar(engine,
                     "SELECT GROUP_CONCAT(CONCAT_WS('|', contract_permission, quality_permission, "
                     "safe_permission)) FROM cm_permission_account" +
                         who),
        test::Scalar(engine,
                     "SELECT COALESCE(bidsection_ids, '') FROM cm_project_account WHERE id = " +
                         std::to_string(accountId)),
        test::Scalar(engine, "SELECT accounts FROM cm_tree WHERE id = " + std::to_string(kTree)),
    };
  }
};

TEST_F(MembershipTest, CreateOnEmptyListTouchesAllFourPlaces) {
  auto a = NewAccount("alice");
  ASSERT_FALSE(bids.Create(kBid, a, kTree, kProject));
  std::string defaults = std::string(kDefault) + "|" + kDefault + "|" + kDefault;
  EXPECT_EQ(Snapshot(a.Id), (Places{"1", defaults, R"([{"id":15}])", "1"}));
}

// A second row would make the text two comma-separated groups, so equality with one group of
// defaults proves both the reset and the absence of an extra row.
TEST_F(MembershipTest, CreateResetsAnExistingPermissionRowInsteadOfAddingOne) {
  auto a = NewAccount("alice");
  test::ExecSql(
      "INSERT INTO cm_permission_account (project_id, bidsection_id, account_id, "
      "contract_permission, quality_permission, safe_permission) VALUES (3, 15, " +
      std::to_string(a.Id) + ", 'x', 'y', 'z')");
  ASSERT_FALSE(bids.Create(kBid, a, kTree, kProject));
  std::string defaults = std::string(kDefault) + "|" + kDefault + "|" + kDefault;
  EXPECT_EQ(Snapshot(a.Id).permissions, defaults);
}

// Create does not look for an existing membership. The count therefore follows the membership rows
// and not the number of distinct accounts.
TEST_F(MembershipTest, CreatingTwiceAddsASecondMembershipAndListEntry) {
  auto a = NewAccount("alice");
  ASSERT_FALSE(bids.Create(kBid, a, kTree, kProject));
  a = accounts.Get(a.Id);
  ASSERT_FALSE(bids.Create(kBid, a, kTree, kProject));
  Places p = Snapshot(a.Id);
  EXPECT_EQ(p.members, "2");
  EXPECT_EQ(p.list, R"([{"id":15},{"id":15}])");
  EXPECT_EQ(p.count, "2");
}

TEST_F(MembershipTest, CreateAppendsToAnExistingList) {
  auto a = NewAccount("alice", R"([{"id":12}])");
  ASSERT_FALSE(bids.Create(kBid, a, kTree, kProject));
  EXPECT_EQ(Snapshot(a.Id).list, R"([{"id":12},{"id":15}])");
}

// A failure after some of the statements ran leaves every place as it was.
TEST_F(MembershipTest, CreateFailingInTheMiddleChangesNothing) {
  // The list can't be parsed as JSON, so the new entry can't be appended and the error names the
  // column.
  auto broken = NewAccount("broken", "not json");
  Places before = Snapshot(broken.Id);
  Error err = bids.Create(kBid, broken, kTree, kProject);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("bidsection_ids"), std::string::npos) << err.Text();
  EXPECT_EQ(Snapshot(broken.Id), before);
}

TEST_F(MembershipTest, CreateFailingAtTheLastInsertChangesNothing) {
  auto a = NewAccount("alice");
  // A trigger makes the insert into cm_bid_account fail. By then the permission row, the list and
  // the count have been written, so only a rollback of the whole transaction can bring back the
  // first snapshot.
  test::ExpectFailedWriteChangesNothing(
      {"the membership insert, the last statement", "cm_bid_account", "BEFORE INSERT", "TRUE",
       "账号关联标段出错"},
      [&] { return bids.Create(kBid, a, kTree, kProject); }, [&] { return Snapshot(a.Id); });
}

TEST_F(MembershipTest, DeleteOfOneOfThreeMembersLeavesCountTwo) {
  std::vector<models::CmProjectAccount> members;
  for (const char* name : {"a1", "a2", "a3"}) {
    auto a = NewAccount(name);
    ASSERT_FALSE(bids.Create(kBid, a, kTree, kProject));
    members.push_back(accounts.Get(a.Id));
  }
  ASSERT_EQ(Snapshot(members[0].Id).count, "3");
  ASSERT_FALSE(bids.Delete(kBid, members[1], kTree, kProject));
  // Removing the middle member takes the count from 3 to 2 and deletes its permission row, hence
  // NULL. Its list becomes an empty JSON array and not an empty text.
  EXPECT_EQ(Snapshot(members[1].Id), (Places{"0", test::kNull, "[]", "2"}));
  EXPECT_EQ(bids.GetBidAccount(kBid, kProject).size(), 2u);
}

TEST_F(MembershipTest, DeleteRemovesOnlyTheFirstMatchingListEntry) {
  auto a = NewAccount("alice", R"([{"id":12},{"id":15},{"id":15}])");
  // Just the membership row is set up, with no permission row beside it, and the removal still
  // succeeds. Of the two entries for 15 one goes, and the order of the rest is kept.
  test::ExecSql(
      "INSERT INTO cm_bid_account (bidsection_id, project_id, account_id) VALUES (15, 3, " +
      std::to_string(a.Id) + ")");
  ASSERT_FALSE(bids.Delete(kBid, a, kTree, kProject));
  EXPECT_EQ(Snapshot(a.Id).list, R"([{"id":12},{"id":15}])");
}

// Refusals that come after the membership and permission rows were deleted roll them back.
TEST_F(MembershipTest, DeleteRefusalsChangeNothing) {
  struct Case {
    const char* name;
    const char* list;
    const char* message;
  };
  for (const Case& c : {Case{"empty", "", "移除标段成员出错"},
                        Case{"elsewhere", R"([{"id":12}])", "移除标段成员出错"}}) {
    SCOPED_TRACE(c.name);
    auto a = NewAccount(c.name);
    ASSERT_FALSE(bids.Create(kBid, a, kTree, kProject));
    // The stored list decides (read again, locked, inside the removal), not the caller's view.
    test::ExecSql("UPDATE cm_project_account SET bidsection_ids='" + std::string(c.list) +
                  "' WHERE id=" + std::to_string(a.Id));
    a = accounts.Get(a.Id);
    // The caller's copy now claims membership, so a removal that trusted it would succeed. The
    // refusal can come only from the stored list.
    a.BidsectionIds = R"([{"id":15}])";
    // Taken anew in each round: the first account stays a member after its refusal, so the shared
    // count is already higher in the second round.
    Places before = Snapshot(a.Id);
    Error err = bids.Delete(kBid, a, kTree, kProject);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.message);
    EXPECT_EQ(Snapshot(a.Id), before);
  }
}

// A caller's stale view of the account's list changes nothing: each change builds on the list as
// stored, so a removal after another bid section was added keeps that one.
TEST_F(MembershipTest, ChangesBuildOnTheStoredList) {
  auto a = NewAccount("stale");
  // This copy keeps the empty list throughout. Built on it, the second Create would overwrite the
  // entry for 15 with one for 16 alone, and Delete would find nothing to remove. Built on the
  // stored list, the steps give 15, then 15 and 16, then 16.
  const auto stale = a;  // read before either change
  ASSERT_FALSE(bids.Create(kBid, stale, kTree, kProject));
  ASSERT_FALSE(bids.Create(kBid + 1, stale, kTree, kProject));
  EXPECT_EQ(accounts.Get(a.Id).BidsectionIds,
            "[{\"id\":" + std::to_string(kBid) + "},{\"id\":" + std::to_string(kBid + 1) + "}]");
  ASSERT_FALSE(bids.Delete(kBid, stale, kTree, kProject));
  EXPECT_EQ(accounts.Get(a.Id).BidsectionIds, "[{\"id\":" + std::to_string(kBid + 1) + "}]");
}

TEST_F(MembershipTest, ReadsOfMembershipRows) {
  auto a = NewAccount("alice");
  ASSERT_FALSE(bids.Create(kBid, a, kTree, kProject));
  EXPECT_EQ(bids.GetAccountId(kProject, kBid, a.Id).AccountId, a.Id);
  // A lookup without a match gives a record with Id 0, so callers test the Id.
  EXPECT_EQ(bids.GetAccountId(kProject, kBid, a.Id + 1).Id, 0);
  EXPECT_TRUE(bids.GetBidAccount(kBid, kProject + 1).empty());
}

// Clears just the permission table. Account 9 is a bare number in these tests: no account record
// is stored for it.
class PermissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadTestSettings();
    test::ClearTables({"cm_permission_account"});
  }
  dao::PermissionAccountDao permissions{test::TestEngine()};
};

// A missing row is no error; the caller's administrator flag decides between full rights and none.
// That differs from the row Create stores, which grants access.
TEST_F(PermissionTest, DefaultsWithoutARowDependOnAdministrator) {
  for (bool admin : {true, false}) {
    auto view = permissions.GetPermissionWithAccountId(9, 15, admin);
    EXPECT_FALSE(view.err);
    std::string expected =
        admin ? R"({"access":1,"add":1,"delete":1})" : R"({"access":0,"add":0,"delete":0})";
    EXPECT_EQ(view.value.ContractPermission, expected);
    EXPECT_EQ(view.value.QualityPermission, expected);
    EXPECT_EQ(view.value.SafePermission, expected);
  }
}

TEST_F(PermissionTest, StoredRowIsReadAndUpdatedByProjectBidAndAccount) {
  test::ExecSql(
      "INSERT INTO cm_permission_account (project_id, bidsection_id, account_id, "
      "contract_permission, quality_permission, safe_permission) "
      "VALUES (3, 15, 9, 'c', 'q', 's'), (3, 16, 9, 'c2', 'q2', 's2')");
  // The administrator flag is set, yet the stored values come back: the flag matters only when
  // there is no row.
  auto view = permissions.GetPermissionWithAccountId(9, 15, true);
  EXPECT_EQ(view.value.ContractPermission, "c");
  EXPECT_EQ(view.value.SafePermission, "s");

  // Filled fields are written, and so are empty ones named in the second argument of Update.
  // SafePermission is neither, so it keeps "s". The row of section 16 has the same project and
  // account and must stay as it is.
  models::CmPermissionAccount change;
  change.ProjectId = 3;
  change.BidsectionId = 15;
  change.AccountId = 9;
  change.ContractPermission = "C";
  ASSERT_FALSE(permissions.Update(change, {"quality_permission"}));
  auto row = permissions.GetBidsectionIdAccountId(15, 9);
  EXPECT_EQ(row.ContractPermission, "C");
  EXPECT_EQ(row.QualityPermission, "");  // named, so written although empty
  EXPECT_EQ(row.SafePermission, "s");
  EXPECT_EQ(permissions.GetBidsectionIdAccountId(16, 9).ContractPermission, "c2");
  EXPECT_EQ(permissions.GetProjectIdAccountId(3, 9).value.size(), 2u);
  EXPECT_EQ(permissions.GetBidsectionId(16).size(), 1u);
  EXPECT_EQ(permissions.GetBidsectionIdAccountId(17, 9).Id, 0);
}

}  // namespace
}  // namespace cm
