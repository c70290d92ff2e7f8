// The section tree to and from Excel through HTTP against the running server: the exported
// workbook as openpyxl reads it, export -> import into an empty tree gives the same tree, a
// workbook written by openpyxl imports, refused sheets answer their row-numbered failures and
// write nothing, and an import that fails midway leaves nothing behind.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/api_client.h"
#include "support/failing_trigger.h"
#include "support/python.h"
#include "support/sql_values.h"
#include "support/test_env.h"
#include "support/tree_invariants.h"
#include "web/utils/utils.h"

namespace cm {
namespace {

using test::ApiAnswer;
using test::CallApi;

// The form body and the Content-Type header both take the boundary from here, because the receiver
// can split the parts only when the two agree. In the body each delimiter has two more dashes in
// front of this text, and no part's content may contain that sequence.
constexpr std::string_view kBoundary = "----cm-excel-test-boundary";

// One part of the form. The value is sent byte for byte, so it can hold a whole workbook: a
// std::string carries its length and zero bytes do not end it.
struct Field {
  std::string name;
  std::string value;
  bool file = false;
};

// Joins the parts in the order given: delimiter, part headers, an empty line, the value, a line
// end. Names go in unescaped, so they must not contain a quote. Without any field, just the
// closing delimiter is returned.
std::string MultipartBody(const std::vector<Field>& fields) {
  std::string body;
  for (const auto& f : fields) {
    body += "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + f.name +
            "\"";
    // The filename and workbook type are sent for whatever value the part has. The case that
    // uploads plain text is therefore refused for its content, not for how the part is labelled.
    if (f.file)
      body +=
          "; filename=\"sections.xlsx\"\r\nContent-Type: "
          "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    body += "\r\n\r\n" + f.value + "\r\n";
  }
  return body + "--" + std::string(kBoundary) + "--\r\n";
}

// The tree view as text: name/code2 of every section with its children in brackets, in order.
void Shape(const rapidjson::Value& node, std::string& out) {
  // A section whose children are null gets no brackets. For the example tree with second numbers,
  // s4 becomes "s4/No.1-2[s5/No.1-2-1,s6/No.1-2-2,]". Codes and serials are left out, so two trees
  // that differ just in numbering give the same text.
  out += std::string(node["name"].GetString()) + "/" + node["code2"].GetString();
  if (node["children"].IsArray()) {
    out += "[";
    // The comma operator keeps both expressions in the loop body, so a separator follows each
    // child, the last one included.
    for (const auto& child : node["children"].GetArray()) Shape(child, out), out += ",";
    out += "]";
  }
}

// Reads the tree through the endpoint rather than the table, so a stale cached view would show up
// as well. EXPECT is used because ASSERT cannot return from a function with a result. After a
// failed answer the text stays empty and the missing result is not touched.
std::string TreeShape() {
  ApiAnswer tree = CallApi("GET", "/api/contract/section/all");
  EXPECT_EQ(tree.Code(), 0) << tree.raw.body;
  std::string out;
  if (tree.Code() == 0) Shape(tree.json["result"][0], out);
  return out;
}

// One login serves the whole suite through the static token, while the sections, history and
// uploads are emptied before each test. Tests seed with SQL, then go through Export and Import,
// and check both the HTTP view and the tables.
class TreeExcelHttpTest : public ::testing::Test {
 protected:
  // The process id in the account name keeps two runs against the same database from using the
  // same account.
  static void SetUpTestSuite() {
    test::LoadTestSettings();
    token_ = test::LoginAs("excel" + std::to_string(getpid()), "secret1");
  }
  // A fatal failure here makes gtest skip the test body, so no import runs with an empty token.
  // The history has to be empty because tests count its rows, and the uploads because the seed
  // inserts fixed ids.
  void SetUp() override {
    ASSERT_FALSE(token_.empty());
    test::ClearTables({"cm_tree_contracts", "cm_tree_history", "cm_upload"});
  }
  // Gives the raw response, since a successful body is a binary workbook and not JSON.
  static test::HttpResponse Export() {
    return test::HttpRequest("GET", "/api/contract/section/export");
  }
  // Leaving dryRun null omits the field altogether, which the server takes as a request to check
  // without writing. Tests that want rows stored must pass "false". A target of 0 is the root of
  // the whole tree, and it travels encrypted like other ids.
  static ApiAnswer Import(const std::string& xlsx, std::int64_t target,
                          const char* dryRun = nullptr, bool with_token = true) {
    std::vector<Field> fields = {{"file", xlsx, true}, {"id", web::EncryptId(target)}};
    if (dryRun) fields.push_back({"dryRun", dryRun});
    test::Headers headers = {
        {"Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary)}};
    if (with_token) headers.emplace_back("Authorization", "Bearer " + token_);
    return CallApi("POST", "/api/contract/section/import", headers, MultipartBody(fields));
  }
  static inline std::string token_;
};

// The example tree with second numbers, a contract and two documents on Base course (1-2-1).
void SeedExampleTree() {
  test::InsertSections(test::ExampleTree());
  // Prefixing the code makes each second number differ from the first, so an export that mixed up
  // the two columns would fail the comparison.
  test::ExecSql("UPDATE cm_tree_contracts SET code2 = CONCAT('No.', code)");
  // The ids are fixed because the next statement links to them: 31 is the PDF in contract_id, 32
  // the Excel document in contract_id2.
  test::ExecSql(
      "INSERT INTO cm_upload (id, name, path, tree_id, ext) VALUES "
      "(31, '图纸.pdf', '/public/1.pdf', 5, 'application/pdf'), "
      "(32, '清单.xls', '/public/2.xls', 5, 'application/vnd.ms-excel')");
  test::ExecSql(
      "UPDATE cm_tree_contracts SET contract_id = 31, contract_id2 = 32, "
      "contract_name = '施工合同', contract_code = 'HT-01' WHERE id = 5");
}

// The answer body is saved to a file, a Python script reads it with openpyxl and prints one JSON
// object, and that object is compared here. The workbook is thus judged by an independent reader
// and not by the server's own import.
TEST_F(TreeExcelHttpTest, ExportedWorkbookAsOpenpyxlReadsIt) {
  SeedExampleTree();
  test::HttpResponse answer = Export();  // a GET of the group: no token needed
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.Header("Content-Type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  // The plain filename serves clients that do not understand filename*, while the others take the
  // percent-encoded UTF-8 name.
  EXPECT_EQ(answer.Header("Content-Disposition"),
            "attachment; filename=\"sections.xlsx\"; "
            "filename*=UTF-8''%E9%A1%B9%E7%9B%AE%E8%8A%82.xlsx");

  // The suffix matters: load_workbook checks the extension of a path and rejects one it does not
  // support.
  test::TempPath file(".xlsx");
  file.Write(answer.body);
  // Cell values keep their JSON type, so an empty cell arrives as null and a depth as a number.
  // With ensure_ascii off, the Chinese text is printed as it is instead of as escapes.
  auto run = test::RunPython(R"(
import sys, json, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
out = {"freeze": ws.freeze_panes, "summaryBelow": ws.sheet_properties.outlinePr.summaryBelow,
       "widthA": ws.column_dimensions["A"].width, "rows": []}
for row in ws.iter_rows():
    out["rows"].append({"level": ws.row_dimensions[row[0].row].outline_level,
                        "cells": [c.value for c in row],
                        "codeType": row[0].data_type})
print(json.dumps(out, ensure_ascii=False))
)",
                             file.Path());
  ASSERT_EQ(run.status, 0) << run.output;
  rapidjson::Document read;
  read.Parse(run.output.c_str());
  ASSERT_TRUE(read.IsObject()) << run.output;
  // A freeze at A2 keeps row 1, the headings, in view while the rest scrolls.
  EXPECT_STREQ(read["freeze"].GetString(), "A2");
  // Parents stand above their children in the sheet, so the outline must be told that the summary
  // row is not below its details.
  EXPECT_FALSE(read["summaryBelow"].GetBool());
  EXPECT_GT(read["widthA"].GetDouble(), 10);

  // The outline level is counted from 0 and the depth column from 1, so 1-2-1 has level 2 and
  // depth "3". The heading row has level 0 too.
  struct Expected {
    int level;
    std::vector<std::string> cells;  // "" for an empty cell; the depth as its number's text
  };
  const std::vector<Expected> expected = {
      {0, {"编号", "名称", "第二编号", "层级", "合同", "PDF", "Excel"}},
      {0, {"1", "s1", "No.1", "1", "", "", ""}},
      {1, {"1-1", "s3", "No.1-1", "2", "", "", ""}},
      {1, {"1-2", "s4", "No.1-2", "2", "", "", ""}},
      {2, {"1-2-1", "s5", "No.1-2-1", "3", "施工合同（HT-01）", "图纸.pdf", "清单.xls"}},
      {2, {"1-2-2", "s6", "No.1-2-2", "3", "", "", ""}},
      {0, {"2", "s2", "No.2", "1", "", "", ""}},
  };
  const auto& rows = read["rows"];
  // Seven rows: the headings and six sections. A fatal check is needed because the loop indexes
  // rows by the expected count.
  ASSERT_EQ(rows.Size(), expected.size()) << run.output;
  for (unsigned i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i]["level"].GetInt(), expected[i].level);
    EXPECT_STREQ(rows[i]["codeType"].GetString(), "s");  // codes are text, never numbers
    const auto& cells = rows[i]["cells"];
    ASSERT_EQ(cells.Size(), expected[i].cells.size());
    for (unsigned c = 0; c < cells.Size(); ++c) {
      // Brings the three kinds of cell to one text form: null becomes "", the number 3 becomes
      // "3", and text stays as it is.
      std::string value = cells[c].IsNull()     ? ""
                          : cells[c].IsNumber() ? std::to_string(cells[c].GetInt())
                                                : cells[c].GetString();
      EXPECT_EQ(value, expected[i].cells[c]) << "column " << c;
    }
  }
}

// The shape is taken first, the sections are cleared, and the same exported bytes are imported
// twice: once as a check, once for real. The last comparison is between two answers of the tree
// endpoint.
TEST_F(TreeExcelHttpTest, ExportThenImportIntoAnEmptyTreeGivesTheSameTree) {
  SeedExampleTree();
  // Serial gaps and a deeper level: the shape and order come back, not the serials.
  test::ExecSql(
      "INSERT INTO cm_tree_contracts (id, tree_id, parent_id, name, code, code2, depth, serial, "
      "attribution, sort, contract_id, contract_id2, create_time) VALUES "
      "(7, 7, 6, '面层 A', '1-2-2-4', '', 3, 4, '1-2-2-', 0, 0, 0, NOW()), "
      "(8, 8, 6, '面层 B', '1-2-2-9', 'x', 3, 9, '1-2-2-', 0, 0, 0, NOW()), "
      "(9, 9, 8, '1-2-10', '1-2-2-9-1', '3.0', 4, 1, '1-2-2-9-', 0, 0, 0, NOW())");
  // The added rows hold texts that a spreadsheet could turn into something else: the name 1-2-10
  // looks like a date or a code, and the second number 3.0 like a number. Both are part of the
  // shape, so a change to "3" would be noticed.
  const std::string before = TreeShape();
  test::HttpResponse exported = Export();
  ASSERT_EQ(exported.status, 200);

  // The history needs no clearing here: the sections were written by SQL, so the single history
  // row checked below can come from the import alone.
  test::ClearTables({"cm_tree_contracts"});
  ApiAnswer plan = Import(exported.body, 0);
  ASSERT_EQ(plan.Code(), 0) << plan.raw.body;
  EXPECT_EQ(plan.Msg(), "检查通过");
  // Nine is the six sections of the example tree plus the three added above.
  EXPECT_EQ(plan.json["data"]["count"].GetInt(), 9);
  EXPECT_EQ(test::ScalarInt("SELECT COUNT(*) FROM cm_tree_contracts"),
            0);  // a dry run writes nothing

  ApiAnswer done = Import(exported.body, 0, "false");
  ASSERT_EQ(done.Code(), 0) << done.raw.body;
  EXPECT_EQ(done.Msg(), "导入成功");
  EXPECT_EQ(done.json["data"]["count"].GetInt(), 9);
  EXPECT_EQ(TreeShape(), before);  // the view shows the import at once (the version moved on)
  EXPECT_EQ(test::TreeInvariantViolations(test::TestEngine()), std::vector<std::string>{});
  // One import leaves one entry however many sections it adds. It is filed under section 0, the
  // target, with the account of the token.
  EXPECT_EQ(test::ScalarInt("SELECT COUNT(*) FROM cm_tree_history WHERE operation = 'import' AND "
                            "section_id = 0 AND account_id > 0"),
            1);
}

// The sheet is made awkward on purpose: a title row above the headings, columns in another order,
// a child on the row before its parent, and codes stored as numbers next to codes stored as text.
TEST_F(TreeExcelHttpTest, WorkbookWrittenByOpenpyxlImportsUnderASection) {
  test::InsertSections(test::ExampleTree());
  test::TempPath file(".xlsx");
  auto run = test::RunPython(R"(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.append(["导入清单"])
ws.append(["第二编号", "名称", "编号"])
ws.append(["B-1", "乙一", "2-1"])
ws.append([None, "甲", 1])
ws.append(["B", "乙", "2"])
ws.append([None, "丙", 3.0])
wb.save(sys.argv[1])
)",
                             file.Path());
  ASSERT_EQ(run.status, 0) << run.output;
  // Under Pavement 1-2, whose children are 1-2-1 and 1-2-2.
  ApiAnswer plan = Import(file.Read(), 4);
  ASSERT_EQ(plan.Code(), 0) << plan.raw.body;
  const auto& sections = plan.json["data"]["sections"];
  ASSERT_EQ(sections.Size(), 4u);
  // Pairs of sheet row and assigned code, in tree order rather than sheet order. The children of
  // 1-2 already reach 1-2-2, so the sheet's 1, 2 and 3.0 become 1-2-3, 1-2-4 and 1-2-5. The
  // sheet's 2-1 follows its parent and becomes 1-2-4-1, though it stands on row 3 and its parent
  // on row 5.
  const std::vector<std::pair<int, std::string>> expected = {
      {4, "1-2-3"}, {5, "1-2-4"}, {3, "1-2-4-1"}, {6, "1-2-5"}};
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(sections[i]["row"].GetInt(), expected[i].first);
    EXPECT_EQ(sections[i]["code"].GetString(), expected[i].second);
  }
  // Index 2 is the child from row 3. Its second number shows that columns are matched by their
  // heading, since that column comes first in this sheet.
  EXPECT_STREQ(sections[2]["code2"].GetString(), "B-1");

  ASSERT_EQ(Import(file.Read(), 4, "false").Code(), 0);
  // The attribution is the code prefix of the parent, so the pattern finds all descendants of 1-2,
  // both the old ones and the imported ones. Ordering codes as text equals tree order here because
  // each part is a single digit.
  auto rs = test::TestEngine().Query(
      "SELECT name FROM cm_tree_contracts WHERE attribution LIKE '1-2-%' ORDER BY code", {});
  std::vector<std::string> names;
  for (const auto& row : rs.value.rows) names.push_back(*row[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"s5", "s6", "甲", "乙", "乙一", "丙"}));
  EXPECT_EQ(test::TreeInvariantViolations(test::TestEngine()), std::vector<std::string>{});
}

// Refusals, each answered with code -1 (and the sheet's failures by row under data), and none
// of them writes anything.
TEST_F(TreeExcelHttpTest, RefusedImportsWriteNothing) {
  test::InsertSections(test::ExampleTree());
  // Section 6 now carries a contract, which the last refused import relies on. The id alone is
  // enough: no upload 9 exists.
  test::ExecSql("UPDATE cm_tree_contracts SET contract_id = 9 WHERE id = 6");
  test::TempPath file(".xlsx");
  // Row 1 holds the headings, so the faulty rows are 3, 4 and 5. Row 5 has two faults, a code
  // already used on row 2 and an empty name.
  auto run = test::RunPython(R"(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.append(["编号", "名称"])
ws.append(["1", "ok"])
ws.append(["1-x", "bad code"])
ws.append(["7-1", "no parent"])
ws.append(["1", ""])
wb.save(sys.argv[1])
)",
                             file.Path());
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string broken = file.Read();

  // Asks for a real import, so the row counts at the end show that the refusal prevented the
  // writing and not a dry run. Row 5 appears twice in the answer, once for each fault, and the
  // list has no entry for row 4.
  ApiAnswer failures = Import(broken, 0, "false");
  EXPECT_EQ(failures.Code(), -1);
  EXPECT_EQ(failures.Msg(), "导入检查未通过");
  ASSERT_TRUE(failures.json["data"].IsArray()) << failures.raw.body;
  std::vector<std::pair<int, std::string>> got;
  for (const auto& f : failures.json["data"].GetArray())
    got.emplace_back(f["row"].GetInt(), f["msg"].GetString());
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{
                     {3, "编号格式错误"}, {5, "编号重复(第2行)"}, {5, "名称不能为空"}}));

  // The content type belongs to the case because one request is not multipart at all.
  struct Case {
    const char* what;
    std::string body;
    std::string content_type;
    const char* msg;
  };
  const std::string multipart = "multipart/form-data; boundary=" + std::string(kBoundary);
  // The cases about id and dryRun send the faulty workbook. They still get the message about the
  // parameter, which shows that parameters are checked before the rows of the sheet.
  const std::vector<Case> cases = {
      {"not a workbook",
       MultipartBody({{"file", "编号,名称\n1,a", true}, {"id", web::EncryptId(0)}}), multipart,
       "文件不是有效的xlsx工作簿"},
      {"no file part", MultipartBody({{"id", web::EncryptId(0)}}), multipart, "请上传xlsx文件"},
      {"not multipart", "{}", "application/json", "请上传xlsx文件"},
      {"no id", MultipartBody({{"file", broken, true}}), multipart, "项目节ID不能为空"},
      {"id that does not decrypt", MultipartBody({{"file", broken, true}, {"id", "garbage"}}),
       multipart, "ID 解析错误"},
      {"bad dryRun",
       MultipartBody({{"file", broken, true}, {"id", web::EncryptId(0)}, {"dryRun", "yes"}}),
       multipart, "dryRun参数错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ApiAnswer a =
        CallApi("POST", "/api/contract/section/import",
                {{"Content-Type", c.content_type}, {"Authorization", "Bearer " + token_}}, c.body);
    // A refusal is told by the code in the body while the HTTP status stays 200. The missing token
    // below is different and answers 401.
    EXPECT_EQ(a.raw.status, 200);
    EXPECT_EQ(a.Code(), -1) << a.raw.body;
    EXPECT_EQ(a.Msg(), c.msg);
  }
  // A valid sheet against a target that is missing, or that carries a contract.
  test::TempPath good(".xlsx");
  ASSERT_EQ(test::RunPython(R"(
import sys, openpyxl
wb = openpyxl.Workbook()
wb.active.append(["编号", "名称"])
wb.active.append(["1", "a"])
wb.save(sys.argv[1])
)",
                            good.Path())
                .status,
            0);
  // The example tree ends at section 6, so 99 does not exist.
  EXPECT_EQ(Import(good.Read(), 99, "false").Msg(), "未找到合同项目节");
  // A target that carries a contract is reported in the same form as faults in the sheet, as a
  // list under data.
  ApiAnswer under_contract = Import(good.Read(), 6, "false");
  EXPECT_EQ(under_contract.Msg(), "导入检查未通过");
  EXPECT_STREQ(under_contract.json["data"][0]["msg"].GetString(), "合同项禁止添加子项");
  EXPECT_EQ(Import(good.Read(), 0, "false", /*with_token=*/false).raw.status, 401);

  // Counted once after all refusals, so a single stray row from any of them would fail here: six
  // seeded sections and no history.
  EXPECT_EQ(test::ScalarInt("SELECT COUNT(*) FROM cm_tree_contracts"), 6);
  EXPECT_EQ(test::ScalarInt("SELECT COUNT(*) FROM cm_tree_history"), 0);
}

// The database refuses row 1200 of 1500 (a trigger stands in for any failure inside the
// transaction, after the first thousand rows were inserted): nothing of the import remains.
TEST_F(TreeExcelHttpTest, AnImportThatFailsMidwayLeavesNothing) {
  test::InsertSections(test::ExampleTree());
  test::TempPath file(".xlsx");
  // All 1500 sections are top level with codes 1 to 1500. The name "boom" goes to code 1200, which
  // is sheet row 1201 because of the headings.
  ASSERT_EQ(test::RunPython(R"(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.append(["编号", "名称"])
for i in range(1, 1501):
    ws.append([str(i), "boom" if i == 1200 else "s%d" % i])
wb.save(sys.argv[1])
)",
                            file.Path())
                .status,
            0);
  ASSERT_EQ(Import(file.Read(), 0).Code(), 0);  // the plan itself is sound
  const std::string before = TreeShape();
  // The view must be rendered before the import, otherwise the check at the end could not tell a
  // refreshed view from one made for the first time.
  ASSERT_EQ(CallApi("GET", "/api/contract/section/all?operation=1").Code(), 0);  // now cached
  ApiAnswer a;
  {
    // The block limits the trigger to this one import. The second import sends the same file and
    // needs the trigger gone.
    test::FailingTrigger boom("cm_tree_contracts", "BEFORE INSERT", "NEW.name = 'boom'");
    a = Import(file.Read(), 0, "false");
  }
  // The message differs from that of a failed check, because here the sheet passed and the writing
  // failed.
  EXPECT_EQ(a.Code(), -1);
  EXPECT_EQ(a.Msg(), "导入失败");
  EXPECT_EQ(test::ScalarInt("SELECT COUNT(*) FROM cm_tree_contracts"), 6);
  EXPECT_EQ(test::ScalarInt("SELECT COUNT(*) FROM cm_tree_history"), 0);
  EXPECT_EQ(TreeShape(), before);

  ApiAnswer again = Import(file.Read(), 0, "false");  // without the fault: all 1500 rows
  ASSERT_EQ(again.Code(), 0) << again.raw.body;
  // Six seeded sections plus 1500 imported ones.
  EXPECT_EQ(test::ScalarInt("SELECT COUNT(*) FROM cm_tree_contracts"), 1506);
  // The import moved the tree version on: the view rendered before it is not served again.
  ApiAnswer tree = CallApi("GET", "/api/contract/section/all?operation=1");
  ASSERT_EQ(tree.Code(), 0);
  // The root now has s1, s2 and the 1500 imported sections as children. A view kept from before
  // the import would show two.
  EXPECT_EQ(tree.json["result"][0]["children"].Size(), 1502u);
}

}  // namespace
}  // namespace cm
