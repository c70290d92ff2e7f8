// POST /api/contract/section/restore and the deletions of GET /api/contract/section/history
// through HTTP against the running server: a deleted subtree comes back exactly as the views
// showed it, once, and every refusal answers in the endpoint's form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/api_client.h"
#include "support/test_env.h"
#include "support/tree_invariants.h"
#include "web/utils/utils.h"

namespace cm {
namespace {

using test::CallApi;

// Serves for section ids and history ids alike, since the API passes both in the same encrypted
// form.
std::string Id(std::int64_t id) {
  return web::EncryptId(id);
}

// Each test deletes sections through the API, finds the deletion in the history, and posts its
// historyId to restore. The token is shared by the suite, the tree is fresh for each test.
class TreeRestoreHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::LoadTestSettings();
    token_ = test::LoginAs("restore" + std::to_string(getpid()), "secret1");
    ASSERT_FALSE(token_.empty());
  }

  // The records a deletion leaves behind are cleared with the sections, so the positions in
  // Deletions depend on this test alone. Uploads are not cleared here, which is why the first test
  // removes its own.
  void SetUp() override {
    test::ClearTables({"cm_tree_contracts", "cm_tree_history", "cm_tree_history_deletion",
                       "cm_tree_history_image", "cm_tree_history_remap"});
    test::InsertSections(test::ExampleTree());
  }

  // The default token is read at each call, so it is the one obtained at login. An empty string
  // stands for a request without a login.
  static test::ApiAnswer Post(std::string_view path, const std::string& body,
                              const std::string& token = token_) {
    return CallApi("POST", path, test::JsonHeaders(token), body);
  }
  // The id is put into the JSON unescaped, which suits the ids that the history itself returned.
  static test::ApiAnswer Restore(const std::string& historyId) {
    return Post("/api/contract/section/restore", R"({"historyId":")" + historyId + R"("})");
  }
  // The deletions of the history, newest first.
  static test::ApiAnswer Deletions() {
    return CallApi("GET", "/api/contract/section/history?operation=delete");
  }

  static std::string token_;
};
std::string TreeRestoreHttpTest::token_;

// The views are saved as raw text, section 4 is deleted with its two children, and the restore
// must bring both views back to the same bytes. Afterwards the same history entry must be used up.
TEST_F(TreeRestoreHttpTest, ADeletedSubtreeComesBackAsTheViewsShowedIt) {
  // Base course carries an Excel document, which its section view shows.
  test::ExecSql(
      "INSERT INTO cm_upload (name, path, ext) VALUES ('restore-http.xls', "
      "'/public/restore-http.xls', 'application/vnd.ms-excel')");
  // Sets a second number and a document link, values the restore has to bring back besides the
  // place in the tree. MAX(id) picks the newest upload of that name, should an earlier run have
  // left one behind.
  test::ExecSql(
      "UPDATE cm_tree_contracts SET code2 = '第二编号', contract_id2 = (SELECT MAX(id) FROM "
      "cm_upload WHERE name = 'restore-http.xls') WHERE tree_id = 5");
  // Both bodies must be taken before the deletion, as they are what the restored tree is compared
  // with.
  const std::string tree_before = CallApi("GET", "/api/contract/section/all").raw.body;
  const std::string section_before = CallApi("GET", "/api/contract/section?id=" + Id(5)).raw.body;
  // Without the document in the saved view, the comparison after the restore would say nothing
  // about the link.
  ASSERT_NE(section_before.find("restore-http.xls"), std::string::npos) << section_before;

  test::ApiAnswer deleted = CallApi("DELETE", "/api/contract/section", test::JsonHeaders(token_),
                                    R"({"id":")" + Id(4) + R"("})");
  ASSERT_EQ(deleted.Code(), 0) << deleted.raw.body;
  // Section 5 was not named in the request but lies below section 4, so its absence shows that the
  // whole subtree went. The quotes make the search match a complete name.
  ASSERT_EQ(CallApi("GET", "/api/contract/section/all").raw.body.find("\"s5\""), std::string::npos);

  test::ApiAnswer listed = Deletions();
  ASSERT_EQ(listed.Code(), 0) << listed.raw.body;
  // One entry stands for the deletion of all three sections.
  ASSERT_EQ(listed.json["data"]["list"].Size(), 1u);
  const auto& entry = listed.json["data"]["list"][0];
  EXPECT_STREQ(entry["operation"].GetString(), "delete");
  EXPECT_TRUE(entry["restorable"].GetBool());
  // Copied out of the answer because listed is assigned again further down, after which entry no
  // longer refers to a valid value.
  const std::string history_id = entry["historyId"].GetString();

  // Without a token the group's token check answers first.
  EXPECT_EQ(Post("/api/contract/section/restore", R"({"historyId":")" + history_id + R"("})", "")
                .raw.status,
            401);
  // This also shows that the refused request without a token did not use up the entry.
  test::ApiAnswer restored = Restore(history_id);
  ASSERT_EQ(restored.Code(), 0) << restored.raw.body;
  EXPECT_EQ(restored.Msg(), "恢复成功");
  // The section returns with its old id and at its old place, 1-2, and not as a new section at the
  // end.
  EXPECT_EQ(restored.json["data"]["id"].GetString(), Id(4));
  EXPECT_STREQ(restored.json["data"]["code"].GetString(), "1-2");
  // Every instance's cached view follows the tree version the restore moved on.
  EXPECT_EQ(CallApi("GET", "/api/contract/section/all").raw.body, tree_before);
  EXPECT_EQ(CallApi("GET", "/api/contract/section?id=" + Id(5)).raw.body, section_before);

  // An entry can be restored once. The history then reports it as no longer restorable, so a
  // client can tell without trying.
  test::ApiAnswer again = Restore(history_id);
  EXPECT_EQ(again.Code(), -1);
  EXPECT_EQ(again.Msg(), "该记录无法恢复");
  listed = Deletions();
  EXPECT_FALSE(listed.json["data"]["list"][0]["restorable"].GetBool());
  // The restore is an entry of its own; only deletions carry historyId and restorable.
  test::ApiAnswer whole = CallApi("GET", "/api/contract/section/history");
  ASSERT_EQ(whole.json["data"]["list"].Size(), 2u);
  const auto& restore_entry = whole.json["data"]["list"][0];
  EXPECT_STREQ(restore_entry["operation"].GetString(), "restore");
  EXPECT_FALSE(restore_entry.HasMember("historyId"));
  EXPECT_FALSE(restore_entry.HasMember("restorable"));
  // Three sections came back, 1-2, 1-2-1 and 1-2-2, so index 2 is the last of them.
  EXPECT_STREQ(restore_entry["after"]["restored"][2].GetString(), "1-2-2");
  EXPECT_EQ(test::TreeInvariantViolations(test::TestEngine()), std::vector<std::string>{});
  // Removes the upload this test added and then the link to it, so that no section points to a
  // missing document.
  test::ExecSql("DELETE FROM cm_upload WHERE name = 'restore-http.xls'");
  test::ExecSql("UPDATE cm_tree_contracts SET contract_id2 = 0");
}

TEST_F(TreeRestoreHttpTest, RefusalsAnswerWithTheirMessage) {
  // The order matters. Section 5 is deleted on its own first and then its parent 4, which gives
  // two entries and leaves the first without a parent to return to. The other way round, section 5
  // would already have gone with section 4.
  ASSERT_EQ(CallApi("DELETE", "/api/contract/section", test::JsonHeaders(token_),
                    R"({"id":")" + Id(5) + R"("})")
                .Code(),
            0);
  ASSERT_EQ(CallApi("DELETE", "/api/contract/section", test::JsonHeaders(token_),
                    R"({"id":")" + Id(4) + R"("})")
                .Code(),
            0);
  test::ApiAnswer listed = Deletions();
  ASSERT_EQ(listed.json["data"]["list"].Size(), 2u);
  // The list is newest first, so index 1 is the older deletion, that of section 5.
  const std::string base_course = listed.json["data"]["list"][1]["historyId"].GetString();
  // Taken after both deletions, as the state that the refused restores must leave alone.
  const auto places = test::ReadSectionPlaces(test::TestEngine());

  // An id that decrypts but names no entry gets the same message as an entry already restored. A
  // historyId of the wrong JSON type counts as a body that cannot be parsed, whereas a text that
  // does not decrypt has its own message.
  struct Case {
    const char* what;
    std::string body;
    const char* msg;
  } cases[] = {
      {"parent deleted", R"({"historyId":")" + base_course + R"("})",
       "上级项目节不存在,请先恢复上级"},
      {"no such entry", R"({"historyId":")" + Id(999) + R"("})", "该记录无法恢复"},
      {"no historyId", R"({})", "历史记录ID不能为空"},
      {"id that does not decrypt", R"({"historyId":"zz"})", "ID 解析错误"},
      {"historyId as a number", R"({"historyId":12})", "解析参数出错"},
      {"not JSON", "historyId=1", "解析参数出错"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ApiAnswer a = Post("/api/contract/section/restore", c.body);
    EXPECT_EQ(a.raw.status, 200);
    EXPECT_EQ(a.Code(), -1);
    EXPECT_EQ(a.Msg(), c.msg);
  }
  // Compared once after the loop, so it covers every refusal.
  EXPECT_EQ(test::ReadSectionPlaces(test::TestEngine()), places);
}

}  // namespace
}  // namespace cm
