// The tree history against the real database: every kind of tree edit appends exactly one entry
// with what it changed, in the edit's own transaction (an edit that fails leaves no entry, and an
// entry that cannot be written fails the edit and leaves the tree as it was).
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dao/tree_contract_dao.h"
#include "dao/tree_history_dao.h"
#include "support/test_env.h"
#include "support/tree_invariants.h"

namespace cm {
namespace {

using models::CmTreeContracts;
using models::CmTreeHistory;

std::vector<CmTreeHistory> Entries() {
  dao::TreeHistoryDao history(test::TestEngine());
  auto page = history.List(std::nullopt, 1, 1000);
  EXPECT_FALSE(page.err) << page.err.Text();
  return page.value.Rows;
}

rapidjson::Document Json(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  EXPECT_FALSE(doc.HasParseError()) << text;
  return doc;
}

class TreeHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadTestSettings();
    test::ClearTables({"cm_tree_contracts", "cm_tree_history"});
    test::InsertSections(test::ExampleTree());
  }
  dao::TreeContractDao dao{test::TestEngine()};
  const Actor kAlice{42};
};

// One entry per edit: who, what, which section, and the codes before and after.
TEST_F(TreeHistoryTest, EveryKindOfEditAppendsOneEntry) {
  struct Case {
    const char* operation;
    std::function<Error()> edit;
    std::int64_t section;
    const char* before;  // the JSON text recorded ("" for none)
    const char* after;
  };
  CmTreeContracts draft;
  draft.Name = "Kerbs";
  draft.Code2 = "K1";
  CmTreeContracts renamed;
  renamed.Name = "Paving";
  renamed.Code2 = "P";
  std::vector<CmTreeContracts> tpl(2);
  tpl[0].TreeId = 90;
  tpl[0].Code = "3";
  tpl[0].Serial = 3;
  tpl[1].TreeId = 91;
  tpl[1].ParentId = 90;
  tpl[1].Code = "3-1";
  tpl[1].Attribution = "3-";
  tpl[1].Serial = 1;
  tpl[1].Depth = 1;
  const std::vector<Case> cases = {
      // Earthworks 1-1 and Pavement 1-2 (with 1-2-1, 1-2-2) swap.
      {"downSerial", [&] { return dao.MoveSerial(dao.Get(3), dao.Get(4), "", kAlice); }, 3,
       R"({"code":"1-1"})",
       R"({"code":"1-2","codes":{"1-1":"1-2","1-2":"1-1","1-2-1":"1-1-1","1-2-2":"1-1-2"}})"},
      {"upSerial", [&] { return dao.MoveSerial(dao.Get(3), dao.Get(4), "", kAlice); }, 3,
       R"({"code":"1-2"})",
       R"({"code":"1-1","codes":{"1-2":"1-1","1-1":"1-2","1-1-1":"1-2-1","1-1-2":"1-2-2"}})"},
      {"upDepth", [&] { return dao.MoveDepth(dao.Get(4), {}, "upDepth", kAlice); }, 4,
       R"({"code":"1-2"})", R"({"code":"3","codes":{"1-2":"3","1-2-1":"3-1","1-2-2":"3-2"}})"},
      {"downDepth", [&] { return dao.MoveDepth(dao.Get(4), {}, "downDepth", kAlice); }, 4,
       R"({"code":"3"})", R"({"code":"2-1","codes":{"3":"2-1","3-1":"2-1-1","3-2":"2-1-2"}})"},
      {"serial", [&] { return dao.UpdateSerial(dao.Get(4), 7, kAlice); }, 4, R"({"code":"2-1"})",
       R"({"code":"2-7","codes":{"2-1":"2-7","2-1-1":"2-7-1","2-1-2":"2-7-2"}})"},
      {"add", [&] { return dao.AddChild(4, draft, kAlice).err; }, 7, "",
       R"({"code":"2-7-3","code2":"K1","name":"Kerbs"})"},
      {"save",
       [&] {
         renamed.Id = 3;
         return dao.Save(renamed, {"name", "code2"}, kAlice);
       },
       3, R"({"code":"1-1","code2":"","name":"s3"})",
       R"({"code":"1-1","code2":"P","name":"Paving"})"},
      {"delete", [&] { return dao.DeleteSubtree(dao.Get(4), kAlice); }, 4,
       R"({"code":"2-7","name":"s4","removed":["2-7","2-7-1","2-7-2","2-7-3"]})", ""},
      {"delete", [&] { return dao.Delete(dao.Get(3), kAlice); }, 3,
       R"({"code":"1-1","name":"Paving","removed":["1-1"]})", ""},
      {"template", [&] { return dao.CreateAll(tpl, kAlice); }, 0, "",
       R"({"codes":["3","3-1"],"count":2})"},
  };
  std::size_t recorded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    ASSERT_FALSE(c.edit());
    auto entries = Entries();
    ASSERT_EQ(entries.size(), ++recorded);
    const CmTreeHistory& newest = entries.front();
    EXPECT_EQ(newest.Operation, c.operation);
    EXPECT_EQ(newest.AccountId, 42);
    EXPECT_EQ(newest.SectionId, c.section);
    EXPECT_FALSE(newest.CreateTime.IsZero());
    // Compared as JSON: the member order of a code map is not part of what is recorded.
    if (*c.before)
      EXPECT_EQ(Json(newest.BeforeData), Json(c.before)) << newest.BeforeData;
    else
      EXPECT_EQ(newest.BeforeData, "");
    if (*c.after)
      EXPECT_EQ(Json(newest.AfterData), Json(c.after)) << newest.AfterData;
    else
      EXPECT_EQ(newest.AfterData, "");
  }
  EXPECT_EQ(test::TreeInvariantViolations(test::TestEngine()), std::vector<std::string>{});
}

// Refused and failing edits roll back and leave no entry.
TEST_F(TreeHistoryTest, AnEditThatFailsLeavesNoEntry) {
  CmTreeContracts too_long;
  too_long.Id = 3;
  too_long.Code = std::string(40, '1');
  const std::vector<std::pair<const char*, std::function<Error()>>> failing = {
      {"serial taken", [&] { return dao.UpdateSerial(dao.Get(4), 1, kAlice); }},
      {"no such parent", [&] { return dao.AddChild(42, {}, kAlice).err; }},
      {"top level", [&] { return dao.DeleteSubtree(dao.Get(1), kAlice); }},
      {"no elder brother", [&] { return dao.MoveDepth(dao.Get(3), {}, "downDepth", kAlice); }},
      {"code too long", [&] { return dao.Save(too_long, {"code"}, kAlice); }},
  };
  for (const auto& [name, edit] : failing) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(edit());
    EXPECT_TRUE(Entries().empty());
  }
}

// The entry is written in the edit's transaction: when it cannot be written (here: its table is
// gone for a moment) the edit fails and the tree stays exactly as it was.
TEST_F(TreeHistoryTest, AnEntryThatCannotBeWrittenUndoesTheEdit) {
  const auto before = test::ReadSectionPlaces(test::TestEngine());
  CmTreeContracts renamed;
  renamed.Id = 3;
  renamed.Name = "Changed";
  const std::vector<std::pair<const char*, std::function<Error()>>> edits = {
      {"downSerial", [&] { return dao.MoveSerial(dao.Get(3), dao.Get(4), "", kAlice); }},
      {"upDepth", [&] { return dao.MoveDepth(dao.Get(4), {}, "upDepth", kAlice); }},
      {"serial", [&] { return dao.UpdateSerial(dao.Get(4), 9, kAlice); }},
      {"add", [&] { return dao.AddChild(4, {}, kAlice).err; }},
      {"save", [&] { return dao.Save(renamed, {"name"}, kAlice); }},
      {"delete", [&] { return dao.DeleteSubtree(dao.Get(4), kAlice); }},
  };
  struct TableAway {
    TableAway() { test::ExecSql("RENAME TABLE cm_tree_history TO cm_tree_history_away"); }
    ~TableAway() { test::ExecSql("RENAME TABLE cm_tree_history_away TO cm_tree_history"); }
  };
  std::optional<TableAway> away(std::in_place);
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(edit());
    EXPECT_EQ(test::ReadSectionPlaces(test::TestEngine()), before);
  }
  away.reset();
  EXPECT_EQ(dao.Get(3).Name, "s3");
}

// The history of one section, newest first and paged; without a section, the whole tree's.
TEST_F(TreeHistoryTest, PagesOfOneSectionNewestFirst) {
  for (int serial = 5; serial <= 9; ++serial)
    ASSERT_FALSE(dao.UpdateSerial(dao.Get(4), serial, kAlice));
  ASSERT_FALSE(dao.UpdateSerial(dao.Get(3), 3, {}));
  dao::TreeHistoryDao history(test::TestEngine());
  auto first = history.List(4, 1, 2);
  ASSERT_FALSE(first.err);
  EXPECT_EQ(first.value.Total, 5);
  ASSERT_EQ(first.value.Rows.size(), 2u);
  EXPECT_EQ(Json(first.value.Rows[0].AfterData)["code"], "1-9");
  EXPECT_EQ(Json(first.value.Rows[1].AfterData)["code"], "1-8");
  auto last = history.List(4, 3, 2);
  ASSERT_EQ(last.value.Rows.size(), 1u);
  EXPECT_EQ(Json(last.value.Rows[0].AfterData)["code"], "1-5");
  auto whole = history.List(std::nullopt, 1, 20);
  EXPECT_EQ(whole.value.Total, 6);
  EXPECT_EQ(whole.value.Rows.front().SectionId, 3);
  EXPECT_EQ(whole.value.Rows.front().AccountId, 0);  // no account
}

}  // namespace
}  // namespace cm
