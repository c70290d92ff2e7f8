// GET /api/contract/section/history through HTTP against the running server: edits made with a
// login token are recorded with that account, newest first, per section or for the whole tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/api_client.h"
#include "support/sql_values.h"
#include "support/test_env.h"
#include "support/tree_invariants.h"
#include "web/utils/utils.h"

namespace cm {
namespace {

using test::CallApi;

// Sections and history are emptied and the example tree is inserted again before each test. The
// seed is written by SQL and leaves no history, so totals and list positions depend on the test's
// own edits alone.
class TreeHistoryHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadTestSettings();
    test::ClearTables({"cm_tree_contracts", "cm_tree_history"});
    test::InsertSections(test::ExampleTree());
  }
  // Reading needs no token. The query brings its own question mark, and an empty one asks for the
  // whole tree.
  static test::ApiAnswer History(const std::string& query = "") {
    return CallApi("GET", "/api/contract/section/history" + query);
  }
};

// A login gives back just a token, so the id that the history should name is looked up by the
// account's name.
std::int64_t AccountId(const std::string& account) {
  return test::ScalarInt("SELECT id FROM cm_project_account WHERE account = ?", {account});
}

TEST_F(TreeHistoryHttpTest, EditsAreRecordedWithTheAccountNewestFirst) {
  const std::string account = "history" + std::to_string(getpid());
  const std::string token = test::LoginAs(account, "secret1");
  ASSERT_FALSE(token.empty());
  // An ASSERT inside a lambda leaves the lambda and not the test, so the statements after a failed
  // edit still run.
  auto edit = [&](std::string_view path, const std::string& body) {
    test::ApiAnswer a = CallApi("POST", path, test::JsonHeaders(token), body);
    ASSERT_EQ(a.Code(), 0) << path << ": " << a.raw.body;
  };
  // The order of the edits fixes the codes expected below. Section 4 is renamed while it is 1-2.
  // Moving section 3 down then swaps 1-1 and 1-2, and the section added under 1 becomes its third
  // child, 1-3.
  edit("/api/contract/section/save", R"({"id":")" + web::EncryptId(4) + R"(","name":"路面"})");
  edit("/api/contract/section/serial",
       R"({"id":")" + web::EncryptId(3) + R"(","operation":"downSerial"})");
  edit("/api/contract/section/add", R"({"id":")" + web::EncryptId(1) + R"(","name":"新"})");

  test::ApiAnswer whole = History();
  ASSERT_EQ(whole.Code(), 0) << whole.raw.body;
  const auto& data = whole.json["data"];
  EXPECT_EQ(data["total"].GetInt(), 3);
  EXPECT_EQ(data["page"].GetInt(), 1);
  ASSERT_EQ(data["list"].Size(), 3u);
  // The reverse of the order in which the edits were made.
  const char* operations[] = {"add", "downSerial", "save"};
  for (unsigned i = 0; i < 3; ++i) {
    const auto& entry = data["list"][i];
    EXPECT_STREQ(entry["operation"].GetString(), operations[i]);
    // Comparing encrypted ids works because encrypting the same id gives the same text each time.
    EXPECT_EQ(entry["accountId"].GetString(), web::EncryptId(AccountId(account)));
    // 19 characters is the length of a date and time such as 0001-01-01 00:00:00.
    EXPECT_EQ(std::string(entry["time"].GetString()).size(), 19u);
  }
  // An added section has no earlier state, so before is null and not an empty object.
  EXPECT_TRUE(data["list"][0]["before"].IsNull());
  EXPECT_STREQ(data["list"][0]["after"]["code"].GetString(), "1-3");
  // A move records a map from old code to new code that covers descendants too. Section 4 went
  // from 1-2 to 1-1, so its child 1-2-1 became 1-1-1.
  EXPECT_STREQ(data["list"][1]["after"]["codes"]["1-2-1"].GetString(), "1-1-1");
  EXPECT_STREQ(data["list"][2]["before"]["name"].GetString(), "s4");
  EXPECT_STREQ(data["list"][2]["after"]["name"].GetString(), "路面");

  // One section's entries: Pavement (tree 4) was renamed; Earthworks (tree 3) moved.
  test::ApiAnswer pavement = History("?id=" + web::EncryptId(4));
  ASSERT_EQ(pavement.Code(), 0) << pavement.raw.body;
  // The move changed the code of section 4 as well, yet its entry belongs to section 3, the one
  // that was moved. The rename is therefore the single entry here.
  ASSERT_EQ(pavement.json["data"]["list"].Size(), 1u);
  EXPECT_STREQ(pavement.json["data"]["list"][0]["operation"].GetString(), "save");
  EXPECT_EQ(pavement.json["data"]["list"][0]["sectionId"].GetString(), web::EncryptId(4));
  // Past the last page: an empty list with the total.
  test::ApiAnswer beyond = History("?page=2");
  EXPECT_EQ(beyond.json["data"]["list"].Size(), 0u);
  EXPECT_EQ(beyond.json["data"]["total"].GetInt(), 3);
}

// A parameter name the endpoint does not know, such as t, is refused with the same message as a
// page that is not a number. The HTTP status stays 200 in each case.
TEST_F(TreeHistoryHttpTest, QueriesThatAreRefused) {
  struct Case {
    const char* query;
    const char* msg;
  } cases[] = {
      {"?id=garbage", "ID 解析错误"},
      {"?page=x", "ReadJSON转换异常,请检查参数"},
      {"?t=1", "ReadJSON转换异常,请检查参数"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    test::ApiAnswer a = History(c.query);
    EXPECT_EQ(a.raw.status, 200);
    EXPECT_EQ(a.Code(), -1);
    EXPECT_EQ(a.Msg(), c.msg);
  }
}

}  // namespace
}  // namespace cm
