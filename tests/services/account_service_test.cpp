// The account and login services over the real database: what is stored and what is shown.
#include <gtest/gtest.h>

#include <string>

#include "comm/functions.h"
#include "dao/project_account_dao.h"
#include "services/login_service.h"
#include "services/project_account_service.h"
#include "support/test_env.h"
#include "web/utils/utils.h"

namespace cm {
namespace {

// The account table is emptied before each test. The dao reads and writes rows directly, so a test
// can compare what is stored with what the services return.
class AccountServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadTestSettings();
    test::ClearTables({"cm_project_account"});
  }
  dao::ProjectAccountDao dao{test::TestEngine()};
  std::unique_ptr<services::LoginService> login = services::NewLoginService(test::TestEngine());
  std::unique_ptr<services::ProjectAccountService> accounts =
      services::NewProjectAccountService(test::TestEngine());
};

TEST_F(AccountServiceTest, CreationStoresOnlyTheSaltedHash) {
  // A returned error converts to true, so ASSERT_FALSE means success.
  ASSERT_FALSE(login->CrtateAccount({"carol", "pa55word"}));
  auto row = dao.GetAccount("carol");
  ASSERT_NE(row.Id, 0);
  // The hash is made from password and account name together, so both are needed to work it out
  // again.
  EXPECT_EQ(row.Password, CreatePasswordSign("pa55word", "carol"));
  EXPECT_EQ(row.ProjectId, 0);

  EXPECT_FALSE(login->ValidProjectAccount({"carol", "pa55word"}).err);
  // A wrong password and an unknown account give the same text, so the answer does not reveal
  // which accounts exist.
  for (const viewmodels::Login& wrong :
       {viewmodels::Login{"carol", "pa55wort"}, viewmodels::Login{"carl", "pa55word"}}) {
    auto token = login->ValidProjectAccount(wrong);
    EXPECT_EQ(token.err.Text(), "账号/密码不正确");
    EXPECT_TRUE(token.value.empty());
  }
}

TEST_F(AccountServiceTest, ProfileViewEncryptsIdsAndHidesThePassword) {
  models::CmProjectAccount row;
  row.Account = "dave";
  row.Password = "hash";
  row.ProjectId = 7;
  row.Name = "Dave";
  row.IsAdmin = 1;
  row.AccountGroup = 3;
  row.Enable = 1;
  row.ContractPermission = "stored";
  ASSERT_FALSE(dao.Add(row));

  // The insert has filled in row.Id by now.
  viewmodels::ProjectAccount view = accounts->Get(row.Id);
  EXPECT_EQ(web::GetDecryptId(view.Id).value, row.Id);
  EXPECT_EQ(view.ProjectId, web::EncryptId(7));
  EXPECT_EQ(view.Account, "dave");
  EXPECT_EQ(view.Name, "Dave");
  EXPECT_EQ(view.Password, "");
  // A value was stored for this column, and the profile leaves it out.
  EXPECT_EQ(view.ContractPermission, "");
  EXPECT_EQ(view.BidsectionId, "");
  EXPECT_EQ((std::vector<std::int64_t>{view.IsAdmin, view.AccountGroup, view.Enable}),
            (std::vector<std::int64_t>{1, 3, 1}));

  // The table holds a single row, so the next id is free. A missing account yields an empty view
  // and no error, which leaves the caller to notice the "0".
  viewmodels::ProjectAccount missing = accounts->Get(row.Id + 1);
  EXPECT_EQ(missing.Id, "0");  // in clear
  EXPECT_EQ(missing.ProjectId, "");
  EXPECT_EQ(missing.Account, "");
}

}  // namespace
}  // namespace cm
