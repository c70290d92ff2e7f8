// The rules of a section import over read worksheets, without a database: which rows are
// sections, each refusal with its row number, and where the sections go under a target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/section_sheet.h"

namespace cm {
namespace {

using models::CmTreeContracts;
using services::PlanImport;
using services::ReadImportSheet;
using viewmodels::SectionImportFailure;
using viewmodels::SectionImportItem;

// Numbers the rows one after another from first, so by default a header stands in row 1 and the
// first data row in row 2.
comm::SheetRows Sheet(std::vector<std::vector<std::string>> rows, std::int64_t first = 1) {
  comm::SheetRows sheet;
  for (auto& cells : rows) sheet.Rows.push_back({first++, std::move(cells)});
  return sheet;
}

using Failures = std::vector<std::pair<std::int64_t, std::string>>;

Failures FailuresOf(const std::vector<SectionImportFailure>& failures) {
  Failures out;
  for (const auto& f : failures) out.emplace_back(f.Row, f.Msg);
  return out;
}

TEST(SectionSheetTest, BrokenSheetsAreRefusedWithTheirRows) {
  const std::string name65(65, 'n');
  // 64 characters of three UTF-8 bytes each make 192 bytes, so a limit that counted bytes would
  // refuse this name.
  std::string name64_zh;
  for (int i = 0; i < 64; ++i) name64_zh += "节";
  struct Case {
    const char* what;
    comm::SheetRows sheet;
    Failures expected;
  };
  // Row 0 stands for a fault of the whole sheet; other numbers are sheet rows, with the header in
  // row 1. A bad row doesn't end the reading: the seven malformed codes are all reported, in rows
  // 2 to 8. Of two equal codes the later row is refused and its message names the earlier one. A
  // row with two faults gives two entries, the code's before the name's.
  const std::vector<Case> cases = {
      {"no header", Sheet({{"1", "a"}, {"2", "b"}}), {{0, "未找到表头(编号、名称)"}}},
      {"header without 名称",
       Sheet({{"编号", "第二编号"}, {"1", "a"}}),
       {{0, "未找到表头(编号、名称)"}}},
      {"header only", Sheet({{"编号", "名称"}}), {{0, "没有可导入的项目节"}}},
      {"empty name", Sheet({{"编号", "名称"}, {"1", "a"}, {"2", ""}}), {{3, "名称不能为空"}}},
      {"name too long", Sheet({{"编号", "名称"}, {"1", name65}}), {{2, "名称超过64个字符"}}},
      {"code2 too long",
       Sheet({{"编号", "名称", "第二编号"}, {"1", "a", std::string(513, 'x')}}),
       {{2, "第二编号超过512个字符"}}},
      {"malformed codes",
       Sheet({{"编号", "名称"},
              {"1-", "a"},
              {"0", "b"},
              {"1-01", "c"},
              {"1.5", "d"},
              {"", "e"},
              {"1--2", "f"},
              {"1234567890", "g"}}),
       {{2, "编号格式错误"},
        {3, "编号格式错误"},
        {4, "编号格式错误"},
        {5, "编号格式错误"},
        {6, "编号格式错误"},
        {7, "编号格式错误"},
        {8, "编号格式错误"}}},
      {"duplicate code",
       Sheet({{"编号", "名称"}, {"1", "a"}, {"2", "b"}, {"1", "c"}}),
       {{4, "编号重复(第2行)"}}},
      {"several faults of one row",
       Sheet({{"编号", "名称"}, {"x", ""}}),
       {{2, "编号格式错误"}, {2, "名称不能为空"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SectionImportFailure> failures;
    ReadImportSheet(c.sheet, failures);
    EXPECT_EQ(FailuresOf(failures), c.expected);
  }
  // Limits count characters, not bytes: 64 Chinese characters are a valid name.
  std::vector<SectionImportFailure> none;
  ReadImportSheet(Sheet({{"编号", "名称"}, {"1", name64_zh}}), none);
  EXPECT_TRUE(none.empty());
}

TEST(SectionSheetTest, HeaderFoundByItsTextsInAnyColumnAfterLeadingRows) {
  std::vector<SectionImportFailure> failures;
  // Numbering from 5 puts the title in row 5, the header in row 6 and the data in rows 7 to 9. The
  // empty row 8 is skipped but keeps its number, so the second section is reported as row 9.
  // Blanks around header texts and codes are ignored.
  auto sections = ReadImportSheet(Sheet({{"项目节清单"},
                                         {"", "第二编号", " 名称 ", "编号"},
                                         {"", "100", "总则", "1"},
                                         {"", "", "", ""},
                                         {"", "", "通则", " 1-1 "}},
                                        5),
                                  failures);
  ASSERT_TRUE(failures.empty()) << failures.front().Msg;
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].Row, 7);
  EXPECT_EQ(sections[0].Serials, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(sections[0].Code2, "100");
  EXPECT_EQ(sections[1].Row, 9);
  EXPECT_EQ(sections[1].Serials, (std::vector<std::int64_t>{1, 1}));
  EXPECT_EQ(sections[1].Name, "通则");
}

TEST(SectionSheetTest, MoreRowsThanTheCap) {
  std::vector<std::vector<std::string>> rows = {{"编号", "名称"}};
  // One data row more than the cap. The header shifts data row i to sheet row i + 1, so with a cap
  // of 5000 the 5001st data row is refused as row 5002.
  for (std::size_t i = 1; i <= services::kMaxImportRows + 1; ++i)
    rows.push_back({std::to_string(i), "s"});
  std::vector<SectionImportFailure> failures;
  ReadImportSheet(Sheet(rows), failures);
  EXPECT_EQ(FailuresOf(failures),
            (Failures{{static_cast<std::int64_t>(services::kMaxImportRows) + 2, "超过5000行"}}));
}

// Builds a stored section whose Code is the attribution followed by the serial: "1-2-" and 5 give
// 1-2-5. A contract other than 0 makes it a contract item, which may have no children.
CmTreeContracts Row(std::int64_t treeId, std::int64_t parent, std::int64_t depth,
                    std::int64_t serial, std::string attribution, std::int64_t contract = 0) {
  CmTreeContracts r;
  r.Id = r.TreeId = treeId;
  r.ParentId = parent;
  r.Depth = depth;
  r.Serial = serial;
  // Must come before the move below, after which attribution may no longer hold its text.
  r.Code = attribution + std::to_string(serial);
  r.Attribution = std::move(attribution);
  r.ContractId = contract;
  return r;
}

struct Planned {
  std::vector<CmTreeContracts> rows;
  std::vector<SectionImportItem> plan;
  Failures failures;
};

Planned Plan(const std::vector<std::vector<std::string>>& body,
             const dao::TreeContractDao::ImportTarget& target) {
  std::vector<std::vector<std::string>> rows = {{"编号", "名称"}};
  rows.insert(rows.end(), body.begin(), body.end());
  std::vector<SectionImportFailure> failures;
  auto sections = ReadImportSheet(Sheet(rows), failures);
  // PlanImport gets the same list, so it must be empty here for p.failures to hold the planning
  // refusals alone. ASSERT can't be used in a function that returns a value.
  EXPECT_TRUE(failures.empty());
  Planned p;
  p.rows = PlanImport(sections, target, DateTime::Now(), p.plan, failures);
  p.failures = FailuresOf(failures);
  return p;
}

// Under section 1-2 (tree 4, children 1-2-1 and 1-2-5; table ids up to 9), in any row order.
TEST(SectionSheetTest, PlanContinuesSerialsAndPlacesParentsFromSheetOrTree) {
  dao::TreeContractDao::ImportTarget target;
  target.Section = Row(4, 1, 1, 2, "1-");
  target.Subtree = {Row(5, 4, 2, 1, "1-2-"), Row(6, 4, 2, 5, "1-2-"), Row(9, 6, 3, 3, "1-2-5-")};
  target.LastId = 9;
  // Codes in the sheet count from the target. 1 and 2 follow the highest existing child serial, 5,
  // and become 1-2-6 and 1-2-7. The parent of 5-1 isn't in the sheet, so it is found in the tree
  // as 1-2-5, whose child 3 makes the new one 1-2-5-4. The result is ordered by code, not by sheet
  // row.
  Planned p = Plan(
      {{"2-1", "B1"}, {"1", "A"}, {"2", "B"}, {"5-1", "under existing 5"}, {"1-1", "A1"}}, target);
  ASSERT_EQ(p.failures, Failures{});
  std::vector<std::pair<std::string, std::string>> placed;
  for (const auto& r : p.rows) placed.emplace_back(r.Name, r.Code);
  EXPECT_EQ(placed,
            (std::vector<std::pair<std::string, std::string>>{{"A", "1-2-6"},
                                                              {"A1", "1-2-6-1"},
                                                              {"B", "1-2-7"},
                                                              {"B1", "1-2-7-1"},
                                                              {"under existing 5", "1-2-5-4"}}));
  // Ids go on from LastId, 9 here, so they are known before anything is stored and A1 can already
  // name 10 as its parent.
  EXPECT_EQ(p.rows[0].Id, 10);
  EXPECT_EQ(p.rows[0].TreeId, 10);
  EXPECT_EQ(p.rows[0].ParentId, 4);
  EXPECT_EQ(p.rows[0].Depth, 2);
  EXPECT_EQ(p.rows[1].ParentId, 10);
  EXPECT_EQ(p.rows[1].Attribution, "1-2-6-");
  EXPECT_EQ(p.rows[4].ParentId, 6);
  EXPECT_EQ(p.rows[4].Depth, 3);
  ASSERT_EQ(p.plan.size(), 5u);
  EXPECT_EQ(p.plan[0].Row, 3);  // "A" stands in the sheet's third row
}

TEST(SectionSheetTest, PlanRefusals) {
  // Under a section whose code has 29 characters: a child's code has 31, a grandchild's 33.
  dao::TreeContractDao::ImportTarget deep;
  std::string attribution;
  for (int i = 0; i < 14; ++i) attribution += "1-";
  deep.Section = Row(20, 19, 14, 1, attribution);
  ASSERT_EQ(deep.Section.Code.size(), 29u);
  deep.LastId = 20;
  // Row 2 fits and gives no refusal. Subtree is empty, so the parent of 3-1 is in neither the
  // sheet nor the tree. Both faults are reported: planning doesn't stop at the first.
  Planned p = Plan({{"1", "a"}, {"1-1", "too long"}, {"3-1", "no parent"}}, deep);
  EXPECT_EQ(p.failures, (Failures{{3, "编号超过32个字符"}, {4, "上级编号不存在"}}));

  dao::TreeContractDao::ImportTarget root;  // the virtual root over section 1, a contract item
  root.Subtree = {Row(1, 0, 0, 1, "", 77)};
  root.LastId = 1;
  EXPECT_EQ(Plan({{"1-1", "x"}}, root).failures, (Failures{{2, "合同项禁止添加子项"}}));
  dao::TreeContractDao::ImportTarget contract_item;
  // Here the target itself is the contract item, so the refusal has row 0; above, the fault lay
  // with the parent that sheet row 2 named.
  contract_item.Section = Row(1, 0, 0, 1, "", 77);
  EXPECT_EQ(Plan({{"1", "a"}}, contract_item).failures, (Failures{{0, "合同项禁止添加子项"}}));
}

}  // namespace
}  // namespace cm
