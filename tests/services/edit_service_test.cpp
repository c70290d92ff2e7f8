// Section editing and moves through the section service against the real database: the worked
// examples (request -> rows), every refusal, the request readers, and random concurrent edits
// that must leave a sound tree.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "services/contract_service_impl.h"
#include "support/sql_values.h"
#include "support/test_env.h"
#include "support/tree_invariants.h"
#include "web/utils/utils.h"

namespace cm {
namespace {

using test::SectionPlace;
using viewmodels::TreeSectionContract;
using Places = std::map<std::int64_t, SectionPlace>;

// Picks the service method that Run calls, so a row of the worked-example table can hold the
// operation as plain data beside its request.
enum class Op { kMoveSerial, kMoveDepth, kUpdateSerial };

// The id goes in encrypted, because the service decrypts it before looking up the section.
// Request(0) therefore carries a readable id of 0, which SectionAdd takes as the top level, and
// not a missing id. Name and Code2 stay empty, which matters when the request is passed to
// SectionSave.
TreeSectionContract Request(std::int64_t treeId, std::string operation = "",
                            std::int64_t serial = 0) {
  TreeSectionContract r;
  r.Id = web::EncryptId(treeId);
  r.Operation = std::move(operation);
  r.Serial = serial;
  return r;
}

TreeSectionContract Named(std::int64_t treeId, std::string name, std::string code2) {
  TreeSectionContract r = Request(treeId);
  r.Name = std::move(name);
  r.Code2 = std::move(code2);
  return r;
}

// Skips EncryptId so that a test can reach the decryption error.
TreeSectionContract WithRawId(std::string id) {
  TreeSectionContract r;
  r.Id = std::move(id);
  return r;
}

// Builds the whole expected table from the rows that differ. Rows left out of the argument are
// still compared, so a case also fails when an edit touches a section it should have left alone;
// With({}) means nothing moved. Rows can be replaced or added this way, but not removed.
Places With(const std::vector<SectionPlace>& changed) {
  Places places;
  for (const auto& s : test::ExampleTree()) places[s.tree_id] = s;
  for (const auto& s : changed) places[s.tree_id] = s;
  return places;
}

class EditServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadTestSettings();
    test::ClearTables({"cm_tree_contracts"});
    test::InsertSections(test::ExampleTree());
  }

  // Hands back the service's Error as it is. The final return is reached only for a value outside
  // the enumerators, since each case returns.
  Error Run(Op op, const TreeSectionContract& request) {
    switch (op) {
      case Op::kMoveSerial:
        return service.MoveSerial(request);
      case Op::kMoveDepth:
        return service.MoveDepth(request);
      case Op::kUpdateSerial:
        return service.UpdateSerial(request);
    }
    return Error::Of("unknown op");
  }

  Places Rows() { return test::ReadSectionPlaces(test::TestEngine()); }

  // CONCAT gives NULL as soon as one argument is NULL, hence the IFNULL: a NULL code2 and an empty
  // one both read as "name|".
  std::string NameOf(std::int64_t treeId) {
    return test::Scalar(
        "SELECT CONCAT(name, '|', IFNULL(code2, '')) FROM cm_tree_contracts WHERE tree_id = ?",
        {treeId});
  }

  // Initialised with the fixture object, which gtest constructs before it calls SetUp.
  services::contractService service{test::TestEngine()};
};

// Roadworks 1, Structures 2, Earthworks 1-1 (3), Pavement 1-2 (4), Base 1-2-1 (5), Surface 1-2-2
// (6).
TEST_F(EditServiceTest, WorkedExamplesGiveExactlyTheseRows) {
  // An empty error means the edit succeeds. The places read as tree id, parent, depth, serial,
  // path prefix, code. Raising Pavement (4) shows them all: it leaves parent 1 for the top level,
  // takes serial 3 after sections 1 and 2, and its children 5 and 6 go from prefix 1-2- at depth 2
  // to 3- at depth 1. Lowering Structures makes it the last child of the sibling before it, as
  // 1-3; Roadworks has no such sibling and is refused.
  struct Case {
    const char* what;
    Op op;
    TreeSectionContract request;
    std::string error;
    std::vector<SectionPlace> changed;
  } cases[] = {
      {"downSerial Earthworks",
       Op::kMoveSerial,
       Request(3, "downSerial"),
       "",
       {{3, 1, 1, 2, "1-", "1-2"},
        {4, 1, 1, 1, "1-", "1-1"},
        {5, 4, 2, 1, "1-1-", "1-1-1"},
        {6, 4, 2, 2, "1-1-", "1-1-2"}}},
      {"upSerial Earthworks", Op::kMoveSerial, Request(3, "upSerial"), "项目节不能上移", {}},
      {"downSerial Structures", Op::kMoveSerial, Request(2, "downSerial"), "项目节不能下移", {}},
      {"serial with a depth operation", Op::kMoveSerial, Request(3, "upDepth"), "参数错误", {}},
      {"downDepth Structures",
       Op::kMoveDepth,
       Request(2, "downDepth"),
       "",
       {{2, 1, 1, 3, "1-", "1-3"}}},
      {"downDepth Roadworks", Op::kMoveDepth, Request(1, "downDepth"), "项目节不能降级", {}},
      {"upDepth Surface course",
       Op::kMoveDepth,
       Request(6, "upDepth"),
       "",
       {{6, 1, 1, 3, "1-", "1-3"}}},
      {"upDepth Pavement",
       Op::kMoveDepth,
       Request(4, "upDepth"),
       "",
       {{4, 0, 0, 3, "", "3"}, {5, 4, 1, 1, "3-", "3-1"}, {6, 4, 1, 2, "3-", "3-2"}}},
      {"upDepth Roadworks", Op::kMoveDepth, Request(1, "upDepth"), "项目节不能升级", {}},
      {"depth with a serial operation", Op::kMoveDepth, Request(4, "upSerial"), "参数错误", {}},
      {"serial 5 for Pavement",
       Op::kUpdateSerial,
       Request(4, "", 5),
       "",
       {{4, 1, 1, 5, "1-", "1-5"}, {5, 4, 2, 1, "1-5-", "1-5-1"}, {6, 4, 2, 2, "1-5-", "1-5-2"}}},
      {"current serial", Op::kUpdateSerial, Request(4, "", 2), "", {}},
      {"a sibling's serial", Op::kUpdateSerial, Request(4, "", 1), "序号已存在", {}},
      {"unknown section", Op::kMoveDepth, Request(77, "upDepth"), "未找到合同项目节", {}},
      {"unknown section serial", Op::kUpdateSerial, Request(77, "", 3), "未找到合同项目节", {}},
      {"id that does not decrypt", Op::kMoveSerial, WithRawId("abc"), "ID 解析错误", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The expected rows are all relative to the example tree, so what the previous case moved has
    // to go first.
    test::ClearTables({"cm_tree_contracts"});
    test::InsertSections(test::ExampleTree());
    EXPECT_EQ(Run(c.op, c.request).Text(), c.error);
    // Checked for refused edits as well: with an empty changed list the table must equal the
    // example tree.
    EXPECT_EQ(Rows(), With(c.changed));
  }
}

TEST_F(EditServiceTest, LoweringOntoAContractItemNamesItsCode) {
  // Earthworks (3) is the sibling just before Pavement (4), so lowering Pavement would put it
  // under a section that holds a contract. The message starts with the code of that section, 1-1.
  test::ExecSql("UPDATE cm_tree_contracts SET contract_id = 8 WHERE tree_id = 3");
  EXPECT_EQ(service.MoveDepth(Request(4, "downDepth")).Text(), "1-1已存在合同，不能降级");
  EXPECT_EQ(Rows(), With({}));
}

TEST_F(EditServiceTest, RenumberingThatWouldOverflowAPathFailsAsAWhole) {
  // The deepest code below Pavement has 32 characters: one more digit overflows it.
  test::InsertSections(
      {{7, 6, 3, 1234567890, "1-2-2-", "1-2-2-1234567890"},
       {8, 7, 4, 1234567890, "1-2-2-1234567890-", "1-2-2-1234567890-1234567890"},
       {9, 8, 5, 1234, "1-2-2-1234567890-1234567890-", "1-2-2-1234567890-1234567890-1234"}});
  // Read from the database because With knows only the example tree, not the three rows just
  // added.
  Places before = Rows();
  // Serial 20 in place of 2 turns the prefix 1-2- into 1-20-, so the code of section 9 grows from
  // 32 to 33 characters. Pavement's own code, 1-20, would fit; the unchanged rows below therefore
  // show that no part of the renumbering is kept.
  EXPECT_EQ(service.UpdateSerial(Request(4, "", 20)).Text(), "更新失败");
  EXPECT_EQ(Rows(), before);
}

TEST_F(EditServiceTest, AddingPlacesTheSectionLastWithTheNextId) {
  // The id is the highest one, 6, plus one. Base and Surface hold serials 1 and 2 under Pavement,
  // so the new section gets serial 3 and code 1-2-3.
  auto under_pavement = service.SectionAdd(Named(4, "Kerbs", "K1"));
  ASSERT_FALSE(under_pavement.err) << under_pavement.err.Text();
  EXPECT_EQ(under_pavement.value, 7);
  auto at_top = service.SectionAdd(Request(0));
  ASSERT_FALSE(at_top.err) << at_top.err.Text();
  // The second top-level add must count the first: serials 3 and 4 follow Roadworks and
  // Structures.
  auto again = service.SectionAdd(Request(0));
  ASSERT_FALSE(again.err) << again.err.Text();

  // Not const because operator[] is used below. A missing row would come back as a blank place and
  // fail the comparison.
  auto rows = Rows();
  EXPECT_EQ(rows[7], (SectionPlace{7, 4, 2, 3, "1-2-", "1-2-3"}));
  EXPECT_EQ(rows[8], (SectionPlace{8, 0, 0, 3, "", "3"}));
  EXPECT_EQ(rows[9], (SectionPlace{9, 0, 0, 4, "", "4"}));
  EXPECT_EQ(NameOf(7), "Kerbs|K1");
}

TEST_F(EditServiceTest, AddingIsRefusedUnderAContractItemOrAnUnknownSection) {
  test::ExecSql("UPDATE cm_tree_contracts SET contract_id = 8 WHERE tree_id = 5");
  EXPECT_EQ(service.SectionAdd(Request(5)).err.Text(), "合同项禁止添加子项");
  EXPECT_EQ(service.SectionAdd(Request(55)).err.Text(), "未找到合同项目节");
  EXPECT_EQ(service.SectionAdd(WithRawId("%%")).err.Text(), "ID 解析错误");
  EXPECT_EQ(Rows(), With({}));
}

// Each save replaces both columns. The last successful one sends neither name nor code2 and leaves
// "|", so an empty field clears the stored value and does not mean "keep it".
TEST_F(EditServiceTest, SavingWritesNameAndCode2EvenWhenEmpty) {
  EXPECT_FALSE(service.SectionSave(Named(4, "s4", "")));
  EXPECT_EQ(NameOf(4), "s4|");
  EXPECT_FALSE(service.SectionSave(Named(4, "Paving", "P")));
  EXPECT_EQ(NameOf(4), "Paving|P");
  EXPECT_FALSE(service.SectionSave(Request(4)));
  EXPECT_EQ(NameOf(4), "|");
  EXPECT_EQ(service.SectionSave(Request(99)).Text(), "未找到合同项目节");
}

TEST_F(EditServiceTest, DeletingRemovesTheSubtreeButNotTopLevelOrContractSections) {
  // SectionDelete takes the plain tree id, unlike the edits that take a request with an encrypted
  // one.
  EXPECT_EQ(service.SectionDelete(1).Text(), "请在项目节第三层开始编辑");
  EXPECT_EQ(service.SectionDelete(99).Text(), "未找到合同项目节");
  // The contract sits on Surface (6), a child of Pavement: a contract further down blocks deleting
  // the section above it.
  test::ExecSql("UPDATE cm_tree_contracts SET contract_id = 8 WHERE tree_id = 6");
  EXPECT_EQ(service.SectionDelete(4).Text(), "该项目节存在合同");
  EXPECT_EQ(Rows().size(), 6u);

  // Base (5) can go although its sibling 6 holds a contract, since only the section's own subtree
  // counts.
  EXPECT_FALSE(service.SectionDelete(5));
  EXPECT_EQ(Rows().size(), 5u);
  // A contract_id of 0 means no contract, so Pavement may now be deleted together with 6. Five
  // rows become three: 1, 2 and 3.
  test::ExecSql("UPDATE cm_tree_contracts SET contract_id = 0 WHERE tree_id = 6");
  EXPECT_FALSE(service.SectionDelete(4));
  auto rows = Rows();
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.count(3), 1u);
}

TEST_F(EditServiceTest, ReadersReportEveryFailingFieldOrTheReadingError) {
  // Wraps a body in a POST request, the form in which the readers receive it.
  auto read = [](std::string body) {
    http::Request request;
    request.method = "POST";
    request.body = std::move(body);
    return http::Context(std::move(request));
  };
  struct Case {
    const char* what;
    std::string body;
    // A pointer to member lets one table drive all the readers; the loop calls it on the fixture's
    // service.
    Result<TreeSectionContract> (services::contractService::*reader)(const http::Context&);
    std::string error;
  } cases[] = {
      {"add without id", "{}", &services::contractService::ValidRuleSectionAdd,
       "id: 项目节ID不能为空."},
      {"add with id", R"({"id":"x"})", &services::contractService::ValidRuleSectionAdd, ""},
      {"delete without id", R"({"name":"a"})", &services::contractService::ValidRuleSectionDelete,
       "id: 项目节ID不能为空."},
      {"depth without id, unknown operation", R"({"operation":"left"})",
       &services::contractService::ValidRuleDepth,
       "id: 项目节ID不能为空; operation: 未找到相关操作."},
      {"depth without operation", R"({"id":"x"})", &services::contractService::ValidRuleDepth,
       "operation: 操作名称不能为空."},
      {"depth with a serial operation", R"({"id":"x","operation":"upSerial"})",
       &services::contractService::ValidRuleDepth, ""},
      {"serial 0", R"({"id":"x","serial":0})", &services::contractService::ValidRuleSerial,
       "serial: 序号不能为空."},
      {"negative serial", R"({"id":"x","serial":-3})", &services::contractService::ValidRuleSerial,
       ""},
  };
  // The readers check less than the edits do. ValidRuleDepth accepts "upSerial", which MoveDepth
  // then refuses, and ValidRuleSerial lets -3 through but reports 0 as missing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    http::Context ctx = read(c.body);
    EXPECT_EQ((service.*c.reader)(ctx).err.Text(), c.error);
  }
  // Wrong JSON types and an empty body must give an error, but its wording is left open.
  http::Context number_id = read(R"({"id":5})");
  EXPECT_TRUE(service.ValidRuleSectionAdd(number_id).err);
  http::Context string_serial = read(R"({"id":"x","serial":"5"})");
  EXPECT_TRUE(service.ValidRuleSerial(string_serial).err);
  http::Context empty = read("");
  EXPECT_TRUE(service.ValidRuleSectionDelete(empty).err);
}

// Several editors at once: whatever order the database serialises them in, the tree stays sound.
TEST_F(EditServiceTest, ConcurrentRandomEditsKeepTheTreeSound) {
  constexpr int kThreads = 6, kOpsPerThread = 40;
  std::atomic<int> applied = 0;
  std::vector<std::thread> editors;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is shared by
    // reference, including the one service, and stays alive until the joins below.
    editors.emplace_back([&, t] {
      // A fixed seed per thread repeats the same choices on each run; only the interleaving
      // varies.
      std::mt19937 random(1000 + t);
      for (int i = 0; i < kOpsPerThread; ++i) {
        // The range widens from 0-6 on the first step to 0-45 on the last, so that added sections
        // get edited too. Ids that don't exist, and 0, are drawn on purpose.
        std::int64_t target = std::uniform_int_distribution<std::int64_t>(0, 6 + i)(random);
        bool up = random() % 2;
        Error err;
        switch (random() % 6) {
          // Adds take two of the six outcomes, so deletes, which remove whole subtrees, do not
          // empty the tree.
          case 0:
          case 1:
            err = service.SectionAdd(Request(target)).err;
            break;
          case 2:
            err = service.MoveSerial(Request(target, up ? "upSerial" : "downSerial"));
            break;
          case 3:
            err = service.MoveDepth(Request(target, up ? "upDepth" : "downDepth"));
            break;
          case 4:
            // Serials from 1 to 6 are few enough to collide with siblings often.
            err = service.UpdateSerial(Request(target, "", 1 + random() % 6));
            break;
          default:
            err = service.SectionDelete(target);
            break;
        }
        // A refusal is a normal outcome here and is simply not counted.
        if (!err) ++applied;
      }
    });
  }
  // The tree is read only after the last editor has finished; destroying a thread that was not
  // joined would also end the process.
  for (auto& editor : editors) editor.join();
  EXPECT_EQ(test::TreeInvariantViolations(test::TestEngine()), std::vector<std::string>{});
  // More than 60 of the 240 edits must succeed, or a sound tree would prove little.
  EXPECT_GT(applied, kThreads * kOpsPerThread / 4);
}

}  // namespace
}  // namespace cm
