// The editing endpoints of the section tree through HTTP against the running server: every
// answer form, and many clients editing at once leaving a sound tree.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/api_client.h"
#include "support/test_env.h"
#include "support/tree_invariants.h"
#include "web/utils/utils.h"

namespace cm {
namespace {

using test::Headers;

using Answer = test::ApiAnswer;
using test::CallApi;

// Drives the section editing routes over HTTP and checks the JSON answers, the stored places and
// the soundness of the whole tree. SetUpTestSuite logs in once, SetUp puts the example tree back
// before a test, and Edit sends a body with the shared token. Bodies carry encrypted ids, which Id
// makes from plain tree ids: 1 to 6 are in the example tree, 0 is the top level, and 40 belongs to
// no section. The table test resets the tree per row, while the concurrent test lets its edits
// pile up and judges the tree after joining its threads.
std::string Id(std::int64_t treeId) {
  return web::EncryptId(treeId);
}

class EditHttpTest : public ::testing::Test {
 protected:
  // Runs once, before the first SetUp, because one login serves the whole suite. The process id in
  // the account name keeps two runs of the program going at the same time from sharing an account.
  static void SetUpTestSuite() {
    test::LoadTestSettings();
    std::string account = "moves" + std::to_string(getpid());
    token_ = test::LoginAs(account, "secret1");
    ASSERT_FALSE(token_.empty());
  }

  void SetUp() override { ResetTree(); }

  // Clearing comes first so that rows left by earlier edits cannot mix with the example sections.
  // It is static and separate from SetUp because the table test also calls it between rows.
  static void ResetTree() {
    test::ClearTables({"cm_tree_contracts"});
    test::InsertSections(test::ExampleTree());
  }

  // Reads no fixture state but token_, which stays unchanged after the login, so the threads of
  // the concurrent test may call it without a lock.
  static Answer Edit(std::string_view method, std::string_view path, std::string_view body) {
    return CallApi(method, path, test::JsonHeaders(token_), body);
  }

  static std::string token_;
};
std::string EditHttpTest::token_;

// Roadworks 1, Structures 2, Earthworks 1-1 (3), Pavement 1-2 (4), Base 1-2-1 (5), Surface 1-2-2
// (6).
TEST_F(EditHttpTest, EveryEndpointAnswersInItsOwnForm) {
  // One request and its expected answer. A code of 0 means the edit was applied and -1 that it was
  // refused.
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    // A std::string and not a literal, since the encrypted ids are joined in at run time.
    std::string body;
    std::int64_t code;
    // The expected "msg": a text, or (starting with '{') a JSON object.
    std::string msg;
  } cases[] = {
      {"add", "POST", "/api/contract/section/add", R"({"id":")" + Id(4) + R"(","name":"Kerbs"})", 0,
       "新增成功"},
      {"add at the top", "POST", "/api/contract/section/add", R"({"id":")" + Id(0) + R"("})", 0,
       "新增成功"},
      {"add without id", "POST", "/api/contract/section/add", R"({"name":"x"})", -1,
       "id: 项目节ID不能为空."},
      {"add under an unknown section", "POST", "/api/contract/section/add",
       R"({"id":")" + Id(40) + R"("})", -1, "未找到合同项目节"},
      {"add with a bad id", "POST", "/api/contract/section/add", R"({"id":"zz"})", -1,
       "ID 解析错误"},
      {"save", "POST", "/api/contract/section/save",
       R"({"id":")" + Id(4) + R"(","name":"Paving","code2":"P"})", 0, "修改成功"},
      {"code", "POST", "/api/contract/section/code", R"({"id":")" + Id(4) + R"(","name":"s4"})", 0,
       "修改成功"},
      {"save without id", "POST", "/api/contract/section/save", R"({"name":"x"})", -1,
       "解析参数出错"},
      {"code with a number id", "POST", "/api/contract/section/code", R"({"id":4})", -1,
       "解析参数出错"},
      {"save of an unknown section", "POST", "/api/contract/section/save",
       R"({"id":")" + Id(40) + R"("})", -1, "未找到合同项目节"},
      {"delete", "DELETE", "/api/contract/section", R"({"id":")" + Id(5) + R"("})", 0, "删除成功"},
      {"delete without body", "DELETE", "/api/contract/section", "", -1, "解析参数出错"},
      {"delete with a bad id", "DELETE", "/api/contract/section", R"({"id":"zz"})", -1,
       "ID 解析错误"},
      {"delete top-level", "DELETE", "/api/contract/section", R"({"id":")" + Id(1) + R"("})", -1,
       "请在项目节第三层开始编辑"},
      {"depth", "POST", "/api/contract/section/depth",
       R"({"id":")" + Id(4) + R"(","operation":"upDepth"})", 0, "操作成功"},
      {"depth without id, unknown operation", "POST", "/api/contract/section/depth",
       R"({"operation":"left"})", -1, R"({"id":"项目节ID不能为空","operation":"未找到相关操作"})"},
      {"depth without operation", "POST", "/api/contract/section/depth",
       R"({"id":")" + Id(4) + R"("})", -1, R"({"operation":"操作名称不能为空"})"},
      {"depth with a serial operation", "POST", "/api/contract/section/depth",
       R"({"id":")" + Id(4) + R"(","operation":"upSerial"})", -1, "参数错误"},
      {"depth of a first child", "POST", "/api/contract/section/depth",
       R"({"id":")" + Id(3) + R"(","operation":"downDepth"})", -1, "项目节不能降级"},
      {"serial", "POST", "/api/contract/section/serial",
       R"({"id":")" + Id(3) + R"(","operation":"downSerial"})", 0, "操作成功"},
      {"serial with a depth operation", "POST", "/api/contract/section/serial",
       R"({"id":")" + Id(3) + R"(","operation":"upDepth"})", -1, "参数错误"},
      {"serial of a first child", "POST", "/api/contract/section/serial",
       R"({"id":")" + Id(3) + R"(","operation":"upSerial"})", -1, "项目节不能上移"},
      {"serial update", "POST", "/api/contract/section/serial/update",
       R"({"id":")" + Id(4) + R"(","serial":5})", 0, "操作成功"},
      {"serial update to 0", "POST", "/api/contract/section/serial/update",
       R"({"id":")" + Id(4) + R"(","serial":0})", -1, R"({"serial":"序号不能为空"})"},
      {"serial update to a sibling's serial", "POST", "/api/contract/section/serial/update",
       R"({"id":")" + Id(4) + R"(","serial":1})", -1, "序号已存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Successful rows change the tree, so later rows would meet other places without this. The row
    // that moves section 4 to serial 1, for instance, needs section 3 still sitting there.
    ResetTree();
    Answer a = Edit(c.method, c.path, c.body);
    // A refused edit also answers with status 200; the outcome is in code.
    EXPECT_EQ(a.raw.status, 200);
    EXPECT_EQ(a.Code(), c.code) << a.raw.body;
    // Fatal, because reading a missing msg below would trip an assertion inside rapidjson. It ends
    // the test, so the remaining rows do not run.
    ASSERT_TRUE(a.json.IsObject() && a.json.HasMember("msg")) << a.raw.body;
    EXPECT_FALSE(a.json.HasMember("data"));
    if (c.msg.starts_with("{")) {
      rapidjson::Document expected;
      expected.Parse(c.msg.c_str());
      // rapidjson compares objects by member name, so the order of id and operation in the answer
      // does not matter.
      EXPECT_TRUE(a.json["msg"] == expected) << a.raw.body;
    } else {
      ASSERT_TRUE(a.json["msg"].IsString()) << a.raw.body;
      EXPECT_EQ(a.json["msg"].GetString(), c.msg);
    }
  }
}

TEST_F(EditHttpTest, AMoveBodyThatCannotBeReadIsAnsweredWithTheReadersError) {
  Answer a = Edit("POST", "/api/contract/section/serial/update",
                  R"({"id":")" + Id(4) + R"(","serial":"5"})");
  EXPECT_EQ(a.Code(), -1) << a.raw.body;
  ASSERT_TRUE(a.json.HasMember("msg"));
  // The wording belongs to the JSON reader, so the test asks just for some text.
  EXPECT_TRUE(a.json["msg"].IsString() && a.json["msg"].GetStringLength() > 0) << a.raw.body;
  // Section 4 is Pavement at 1-2, so a serial of 2 shows that the unreadable move left it in
  // place.
  EXPECT_EQ(test::ReadSectionPlaces(test::TestEngine())[4].serial, 2);
}

TEST_F(EditHttpTest, EditsWithoutATokenDoNotReachTheTree) {
  // Goes around Edit, which would add the token. The same top-level add succeeds in the table
  // test, so the missing token is what stops it here.
  Answer a = CallApi("POST", "/api/contract/section/add", {{"Content-Type", "application/json"}},
                     R"({"id":")" + Id(0) + R"("})");
  EXPECT_NE(a.Code(), 0) << a.raw.body;
  EXPECT_EQ(test::ReadSectionPlaces(test::TestEngine()).size(), 6u);
}

// Several clients issue random edits at once; afterwards the tree must still be sound.
TEST_F(EditHttpTest, ConcurrentClientsKeepTheTreeSound) {
  // Makes 8 * 40 = 320 requests, so the bound at the end is 320 / 8 = 40 applied edits.
  constexpr int kClients = 8, kRequestsPerClient = 40;
  std::atomic<int> applied = 0;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // c is captured by value because the loop goes on changing it while the threads run.
    clients.emplace_back([&, c] {
      // Fixed seeds, 7000 to 7007, give a client the same random numbers on every run; what varies
      // is how the clients interleave.
      std::mt19937 random(7000 + c);
      for (int i = 0; i < kRequestsPerClient; ++i) {
        // The range grows from 0..8 to 0..47 as sections are added. It may name sections that do
        // not exist yet, and 0 is the top level.
        std::string id = Id(std::uniform_int_distribution<std::int64_t>(0, 8 + i)(random));
        bool up = random() % 2;
        Answer a;
        // Adds take two of the six cases and deletes one, so the tree tends to grow and leave
        // something to move.
        switch (random() % 6) {
          case 0:
          case 1:
            a = Edit("POST", "/api/contract/section/add", R"({"id":")" + id + R"("})");
            break;
          case 2:
            a = Edit("POST", "/api/contract/section/serial",
                     R"({"id":")" + id + R"(","operation":")" + (up ? "upSerial" : "downSerial") +
                         R"("})");
            break;
          case 3:
            a = Edit("POST", "/api/contract/section/depth",
                     R"({"id":")" + id + R"(","operation":")" + (up ? "upDepth" : "downDepth") +
                         R"("})");
            break;
          case 4:
            a = Edit("POST", "/api/contract/section/serial/update",
                     R"({"id":")" + id + R"(","serial":)" + std::to_string(1 + random() % 6) + "}");
            break;
          default:
            a = Edit("DELETE", "/api/contract/section", R"({"id":")" + id + R"("})");
            break;
        }
        EXPECT_EQ(a.raw.status, 200);
        if (a.Code() == 0) ++applied;
      }
    });
  }
  // The threads use applied by reference, and the tree can be judged only once no edit is under
  // way.
  for (auto& client : clients) client.join();
  // Comparing with an empty list makes a failure print the violations themselves.
  EXPECT_EQ(test::TreeInvariantViolations(test::TestEngine()), std::vector<std::string>{});
  // How many random edits apply depends on how the clients interleave (an id exists only once
  // the adds before it have run): under load about a quarter; a sound run applies far more than
  // an eighth, a run that refuses everything none.
  EXPECT_GT(applied, kClients * kRequestsPerClient / 8);
}

}  // namespace
}  // namespace cm
