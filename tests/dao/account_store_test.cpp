// The account and project stores against the real database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dao/project_account_dao.h"
#include "dao/project_dao.h"
#include "support/test_env.h"

namespace cm {
namespace {

using models::CmProject;
using models::CmProjectAccount;

// Checks how the account and project DAOs store, look up, search, change and delete rows in the
// test database. SetUp clears both tables, so the expected lists and page sizes follow from the
// rows a test adds itself. Writes are confirmed by reading the row again, since an account update
// or delete that matches nothing still reports success. The order in which rows are added matters:
// searches return the newest first.
class AccountStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadTestSettings();
    test::ClearTables({"cm_project_account", "cm_project"});
  }

  CmProjectAccount Add(const std::string& account, std::int64_t project,
                       const std::string& name = "", const std::string& company = "",
                       const std::string& mobile = "") {
    CmProjectAccount a;
    a.Account = account;
    a.Password = "hash";
    a.ProjectId = project;
    a.Name = name;
    a.Company = company;
    a.Mobile = mobile;
    EXPECT_FALSE(dao.Add(a)) << account;
    return a;
  }

  // Keeps the order of the rows, so comparing the result checks the sorting as well as the
  // selection.
  static std::vector<std::string> Accounts(const std::vector<CmProjectAccount>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.Account);
    return out;
  }

  dao::ProjectAccountDao dao{test::TestEngine()};
  dao::ProjectDao projects{test::TestEngine()};
};

TEST_F(AccountStoreTest, PointReadsFindByNameAndIdOrGiveIdZero) {
  auto a = Add("alice", 1, "Alice");
  // Add must have filled in the new Id; with 0 the lookups below would prove nothing.
  ASSERT_NE(a.Id, 0);
  EXPECT_EQ(dao.GetAccount("alice").Id, a.Id);
  EXPECT_EQ(dao.Get(a.Id).Name, "Alice");
  EXPECT_EQ(dao.GetAccount("nobody").Id, 0);
  EXPECT_EQ(dao.Get(a.Id + 100).Id, 0);
  EXPECT_EQ(dao.Get(0).Id, 0);
}

// The profile's and the login's narrow reads give what the full read gives in the columns they
// cover, and nothing else (no password hash in a profile read).
TEST_F(AccountStoreTest, NarrowReadsMatchTheFullRowInTheirColumns) {
  auto a = Add("bob", 7, "Bob", "Acme", "13800000000");
  // Sets columns that the helper leaves alone. permission and sign_path get values so that their
  // absence from the profile comes from the narrow read and not from an empty column.
  test::ExecSql(
      "UPDATE cm_project_account SET position='PM', role='r', telephone='010', is_admin=1, "
      "account_group=3, enable=1, permission='p', sign_path='s' WHERE id=" +
      std::to_string(a.Id));
  const CmProjectAccount full = dao.Get(a.Id);
  const CmProjectAccount profile = dao.GetProfile(a.Id);
  EXPECT_EQ(profile.Id, full.Id);
  EXPECT_EQ(profile.ProjectId, 7);
  EXPECT_EQ(profile.Account, "bob");
  EXPECT_EQ(profile.Name, full.Name);
  EXPECT_EQ(profile.Company, full.Company);
  EXPECT_EQ(profile.Position, "PM");
  EXPECT_EQ(profile.Role, "r");
  EXPECT_EQ(profile.Mobile, full.Mobile);
  EXPECT_EQ(profile.Telephone, "010");
  EXPECT_EQ(profile.IsAdmin, 1);
  EXPECT_EQ(profile.AccountGroup, 3);
  EXPECT_EQ(profile.Enable, 1);
  // Shows that the hash is stored, without which the next check would pass for the wrong reason.
  EXPECT_EQ(full.Password, "hash");
  EXPECT_EQ(profile.Password, "");
  EXPECT_EQ(profile.Permission, "");
  EXPECT_EQ(profile.SignPath, "");

  // The login read is by account name and covers the id, the name used to log in and the hash. The
  // stored "Bob" is left out.
  const CmProjectAccount login = dao.GetCredentials("bob");
  EXPECT_EQ(login.Id, a.Id);
  EXPECT_EQ(login.Account, "bob");
  EXPECT_EQ(login.Password, "hash");
  EXPECT_EQ(login.Name, "");

  EXPECT_EQ(dao.GetProfile(a.Id + 100).Id, 0);
  EXPECT_EQ(dao.GetProfile(0).Id, 0);
  EXPECT_EQ(dao.GetCredentials("nobody").Id, 0);
}

TEST_F(AccountStoreTest, DuplicateAccountNameIsRefusedWithTheDatabaseText) {
  Add("alice", 1);
  // No project is set on the second record, while the first belongs to project 1, so the refusal
  // rests on the account name alone.
  CmProjectAccount again;
  again.Account = "alice";
  again.Password = "other";
  Error err = dao.Add(again);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("Duplicate"), std::string::npos) << err.Text();
}

TEST_F(AccountStoreTest, SearchesMatchANamePrefixInFourColumnsNewestFirst) {
  // Each of the first four rows matches "li" in a different column: account, name, company,
  // mobile. eli contains it but doesn't begin with it, and liam belongs to project 2. Newest first
  // turns the order of adding into dora, carl, bob, lisa.
  Add("lisa", 1);
  Add("bob", 1, "li ming");
  Add("carl", 1, "", "linde");
  Add("dora", 1, "", "", "li5");
  Add("eli", 1, "eli", "acme", "139");
  Add("liam", 2);
  EXPECT_EQ(Accounts(dao.Search("li", 1)),
            (std::vector<std::string>{"dora", "carl", "bob", "lisa"}));
  EXPECT_EQ(Accounts(dao.Search("li", 2)), (std::vector<std::string>{"liam"}));
  EXPECT_EQ(Accounts(dao.Search("", 1)).size(), 5u);

  auto lisa = dao.GetAccount("lisa"), carl = dao.GetAccount("carl"), eli = dao.GetAccount("eli");
  // GetInId takes the ids as comma-separated text and applies the prefix as well. eli is listed
  // but doesn't match; bob and dora match but aren't listed.
  std::string ids =
      std::to_string(lisa.Id) + "," + std::to_string(carl.Id) + "," + std::to_string(eli.Id);
  EXPECT_EQ(Accounts(dao.GetInId(ids, "li")), (std::vector<std::string>{"carl", "lisa"}));
  EXPECT_TRUE(dao.GetInId("", "li").empty());
  EXPECT_TRUE(dao.GetInId("1) or (1=1", "").empty());
  // liam was added last but belongs to another project, so eli is the newest here.
  EXPECT_EQ(Accounts(dao.GetAll(1)).front(), "eli");
  EXPECT_EQ(dao.GetAll(1).size(), 5u);
}

TEST_F(AccountStoreTest, UpdateAndDeleteAreLimitedToTheRecordsProject) {
  auto a = Add("alice", 1, "Alice", "Acme");
  // Holds just the key fields and a new name. Update writes the filled fields and the named ones,
  // so the password, neither filled nor named, keeps its hash.
  CmProjectAccount change;
  change.Id = a.Id;
  change.ProjectId = 1;
  change.Name = "Alicia";
  ASSERT_FALSE(dao.Update(change, {"company"}));
  auto stored = dao.Get(a.Id);
  EXPECT_EQ(stored.Name, "Alicia");
  EXPECT_EQ(stored.Company, "");  // named, so written although empty
  EXPECT_EQ(stored.Password, "hash");

  change.ProjectId = 2;  // another project: nothing matches, which is no error
  change.Name = "Other";
  EXPECT_FALSE(dao.Update(change, {}));
  EXPECT_EQ(dao.Get(a.Id).Name, "Alicia");

  CmProjectAccount gone;
  gone.Id = a.Id;
  gone.ProjectId = 2;
  // Success doesn't mean that a row was removed: with the wrong project the account is still
  // there, as the next read shows.
  EXPECT_FALSE(dao.Delete(gone));
  EXPECT_NE(dao.Get(a.Id).Id, 0);
  gone.ProjectId = 1;
  EXPECT_FALSE(dao.Delete(gone));
  EXPECT_EQ(dao.Get(a.Id).Id, 0);
}

TEST_F(AccountStoreTest, FindByIdJoinsTheProjectWithItsAdministrator) {
  // The administrator has project 0, so the join must go through the project's user_id and not
  // through the account's own project.
  auto admin = Add("boss", 0, "Boss", "", "13900000000");
  test::ExecSql(
      "INSERT INTO cm_project (id, code, name, user_id, create_time) VALUES (5, 'P5', "
      "'Bridge', " +
      std::to_string(admin.Id) + ", '2024-03-01 08:30:00')");
  auto info = dao.FindById(5);
  ASSERT_FALSE(info.err);
  EXPECT_EQ(info.value.ProjectName, "Bridge");
  EXPECT_EQ(info.value.Code, "P5");
  EXPECT_EQ(info.value.CreateTime, "2024-03-01 08:30:00");
  EXPECT_EQ(info.value.Mobile, "13900000000");
  EXPECT_EQ(info.value.Name, "Boss");
  EXPECT_EQ(dao.FindById(6).value.ProjectName, "");
}

TEST_F(AccountStoreTest, ProjectStore) {
  // "B" is stored twice: project codes need not be unique, which is why GetListByCode returns a
  // list.
  for (const char* code : {"A", "B", "B"}) {
    CmProject p;
    p.Code = code;
    p.Name = std::string("project ") + code;
    ASSERT_FALSE(projects.Add(p));
    ASSERT_NE(p.Id, 0);
  }
  // Pages count from 1, so three rows at two per page give 2 and then 1.
  EXPECT_EQ(projects.GetPage(1, 2).size(), 2u);
  EXPECT_EQ(projects.GetPage(2, 2).size(), 1u);
  EXPECT_EQ(projects.GetCode("A").Name, "project A");
  EXPECT_EQ(projects.GetCode("Z").Id, 0);
  auto bs = projects.GetListByCode("B");
  ASSERT_EQ(bs.size(), 2u);
  EXPECT_GT(bs[0].Id, bs[1].Id);

  CmProject change = projects.GetCode("A");
  auto found = projects.FindById(change.Id);
  EXPECT_FALSE(found.err);
  EXPECT_EQ(found.value.Code, "A");
  // Values equal to the stored ones change no row, which reads as a missing project.
  Error same = projects.Update(change, {});
  ASSERT_TRUE(same);
  EXPECT_EQ(same.Text(), "未找到项目");
  change.Name = "renamed";
  EXPECT_FALSE(projects.Update(change, {}));
  EXPECT_EQ(projects.FindById(change.Id).value.Name, "renamed");
  change.Id = 999;
  // An unknown id gives the same text as an update that changes nothing, so a caller can't tell
  // the two apart. Account updates differ: there no match is success.
  EXPECT_EQ(projects.Update(change, {}).Text(), "未找到项目");
}

}  // namespace
}  // namespace cm
