// The reading endpoints of the section tree and tree creation from a template, through HTTP
// against the running server and its database.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/api_client.h"
#include "support/sql_values.h"
#include "support/test_env.h"
#include "web/utils/utils.h"

namespace cm {
namespace {

namespace fs = std::filesystem;
using test::Headers;

using Answer = test::ApiAnswer;
using test::CallApi;

// The key must exist and hold a string, because RapidJSON asserts on both. The result is a
// std::string so that comparisons go by content and not by pointer.
std::string Text(const rapidjson::Value& v, const char* key) {
  return v[key].GetString();
}

// Writes a row straight to the table, so tests can build states such as equal serials or a missing
// parent. The name is placed between quotes and must contain none. The time goes in as an SQL
// expression, which is how "NULL" and "NOW()" both work.
void Insert(std::int64_t id, std::int64_t treeId, std::int64_t parentId, std::int64_t depth,
            std::int64_t serial, std::string_view name, std::string_view createTime = "NOW()") {
  test::ExecSql(
      "INSERT INTO cm_tree_contracts (id, tree_id, parent_id, name, code, code2, depth, "
      "serial, attribution, sort, contract_id, contract_id2, create_time) VALUES (" +
      std::to_string(id) + ", " + std::to_string(treeId) + ", " + std::to_string(parentId) + ", '" +
      std::string(name) + "', '', '', " + std::to_string(depth) + ", " + std::to_string(serial) +
      ", '', 0, 0, 0, " + std::string(createTime) + ")");
}

std::int64_t CountRows() {
  return test::ScalarInt("SELECT COUNT(*) FROM cm_tree_contracts");
}

// Leaves the tables empty, and each test inserts just the rows it needs. The template tests build
// on this fixture and share its clearing.
class TreeSectionHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadTestSettings();
    test::ClearTables({"cm_tree_contracts", "cm_upload", "cm_contracts"});
  }
  // The root of GET /api/contract/section/all.
  static Answer Tree(std::string_view query = "") {
    return CallApi("GET", "/api/contract/section/all" + std::string(query));
  }
};

// Compares the whole body as text, so indentation, key order and the final line end count as well.
// The root is made by the server: it has id 0, parent -1, and null for children instead of an
// empty list.
TEST_F(TreeSectionHttpTest, EmptyTableGivesTheVirtualRootExactly) {
  Answer a = Tree();
  EXPECT_EQ(a.raw.status, 200);
  const std::string expected = R"({
  "code": 0,
  "msg": "",
  "result": [
    {
      "id": ")" + web::EncryptId(0) +
                               R"(",
      "parentId": ")" + web::EncryptId(-1) +
                               R"(",
      "name": "root",
      "depth": 0,
      "serial": 0,
      "attribution": "",
      "code": "",
      "code2": "",
      "contractId": "",
      "createTime": "",
      "children": null,
      "operation": "",
      "elderBrother": false,
      "isEnd": false
    }
  ]
}
)";
  EXPECT_EQ(a.raw.body, expected);
}

TEST_F(TreeSectionHttpTest, SiblingsOrderFlagsAndOrphans) {
  // The parent column refers to the parent's tree_id. A and B share serial 2 to test a tie, C
  // comes first by serial, and row 6 names parent 77, which does not exist.
  Insert(1, 1, 0, 0, 1, "P");
  Insert(2, 2, 1, 1, 2, "A");
  Insert(3, 3, 1, 1, 2, "B");
  Insert(4, 4, 1, 1, 1, "C", "NULL");
  Insert(5, 5, 4, 2, 1, "Deep");
  Insert(6, 6, 77, 1, 1, "Orphan");
  Insert(7, 7, 6, 2, 1, "UnderOrphan");

  Answer a = Tree();
  ASSERT_EQ(a.Code(), 0) << a.raw.body;
  const auto& root = a.json["result"][0];
  ASSERT_EQ(root["children"].Size(), 1u);  // the orphan and its child are absent
  const auto& p = root["children"][0];
  EXPECT_EQ(Text(p, "id"), web::EncryptId(1));
  EXPECT_EQ(p["depth"].GetInt(), 1);
  EXPECT_FALSE(p["elderBrother"].GetBool());
  // P is the sole section at its level: it has no elder brother and is also the last one.
  EXPECT_TRUE(p["isEnd"].GetBool());
  struct Expect {
    const char* name;
    bool elder, end;
    int depth;
  };
  // C has serial 1. B and A tie on serial 2, and row 3 comes before row 2. The first sibling has
  // no elder brother, and isEnd is set on the last one.
  const Expect expected[] = {{"C", false, false, 2}, {"B", true, false, 2}, {"A", true, true, 2}};
  ASSERT_EQ(p["children"].Size(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    const auto& child = p["children"][i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(Text(child, "name"), expected[i].name);
    EXPECT_EQ(child["elderBrother"].GetBool(), expected[i].elder);
    EXPECT_EQ(child["isEnd"].GetBool(), expected[i].end);
    // The served depth is one more than the stored one because the root takes depth 0: children
    // stored with 1 appear with 2.
    EXPECT_EQ(child["depth"].GetInt(), expected[i].depth);
    EXPECT_EQ(Text(child, "parentId"), web::EncryptId(1));
  }
  // C was stored with a NULL time, which is shown as this fixed text and not as an empty string.
  EXPECT_EQ(Text(p["children"][0], "createTime"), "0001-01-01 00:00:00");
  EXPECT_EQ(p["children"][0]["children"].Size(), 1u);
  EXPECT_TRUE(p["children"][1]["children"].IsNull());

  // operation=1: depths 0 and 1 only; the sections of depth 1 show no children.
  Answer shallow = Tree("?operation=1");
  // C has a child in the full view, so null here comes from the depth limit and not from missing
  // data.
  ASSERT_EQ(shallow.Code(), 0);
  const auto& c = shallow.json["result"][0]["children"][0]["children"][0];
  EXPECT_EQ(Text(c, "name"), "C");
  EXPECT_TRUE(c["children"].IsNull());
}

TEST_F(TreeSectionHttpTest, QueriesThatDoNotBind) {
  // An unknown parameter is enough for a refusal, even next to a valid one as in the third query.
  // The text x is refused because depth must be a number.
  for (const char* query : {"?t=1700000000", "?depth=x", "?operation=1&foo=2"}) {
    SCOPED_TRACE(query);
    Answer a = Tree(query);
    EXPECT_EQ(a.Code(), -1);
    EXPECT_EQ(a.Msg(), "ReadJSON转换异常,请检查参数");
    // The refusal leaves the key out altogether, so clients must look at the code first.
    EXPECT_FALSE(a.json.HasMember("result"));
    Answer b = CallApi("GET", "/api/contract/section" + std::string(query));
    EXPECT_EQ(b.Msg(), "ReadJSON转换异常,请检查参数");
  }
}

// The PDF is found through contract_id, while contract_id2 stays 0. The answer has an object for
// both documents, and the one for the missing Excel file has its texts empty.
TEST_F(TreeSectionHttpTest, SectionWithAPdfAndNoExcel) {
  Insert(4, 4, 0, 0, 1, "路面");
  test::ExecSql(
      "INSERT INTO cm_upload (id, name, path, tree_id, ext) VALUES "
      "(31, 'a.pdf', '/public/1_a.pdf', 4, 'application/pdf')");
  test::ExecSql("UPDATE cm_tree_contracts SET contract_id = 31 WHERE id = 4");

  Answer a = CallApi("GET", "/api/contract/section?id=" + web::EncryptId(4));
  ASSERT_EQ(a.Code(), 0) << a.raw.body;
  const auto& result = a.json["result"];
  EXPECT_EQ(Text(result, "name"), "路面");
  EXPECT_EQ(Text(result["pdfData"], "fid"), web::EncryptId(31));
  EXPECT_EQ(Text(result["pdfData"], "filename"), "a.pdf");
  EXPECT_EQ(Text(result["pdfData"], "filepath"), "/public/1_a.pdf");
  EXPECT_EQ(Text(result["pdfData"], "ext"), "application/pdf");
  EXPECT_EQ(Text(result["pdfData"], "content"), "");
  // The keys must be present even without a document: Text would assert on a missing one.
  for (const char* key : {"name", "content", "filepath", "filename", "ext", "fid"})
    EXPECT_EQ(Text(result["excelData"], key), "") << key;
  // Keys of the result object in alphabetical order.
  EXPECT_LT(a.raw.body.find("\"excelData\""), a.raw.body.find("\"name\": \"路面\""));
  EXPECT_LT(a.raw.body.find("\"name\": \"路面\""), a.raw.body.find("\"pdfData\""));

  // The tree view gives the encrypted id of the PDF, the same text as fid in the section view.
  Answer tree = Tree();
  EXPECT_EQ(Text(tree.json["result"][0]["children"][0], "contractId"), web::EncryptId(31));
}

// A garbled or absent id is answered with success and an empty section, not with an error code.
TEST_F(TreeSectionHttpTest, SectionWithAnIdThatDoesNotDecrypt) {
  Insert(1, 1, 0, 0, 1, "x");
  for (const char* query : {"?id=garbage", ""}) {
    Answer a = CallApi("GET", "/api/contract/section" + std::string(query));
    ASSERT_EQ(a.Code(), 0) << a.raw.body;
    EXPECT_EQ(Text(a.json["result"], "name"), "");
    EXPECT_EQ(Text(a.json["result"]["pdfData"], "fid"), "");
  }
}

// Every name in a tree answer, depth first.
void CollectNames(const rapidjson::Value& node, std::vector<std::string>& names) {
  // A parent is added before its children, so the result also shows the order of the tree.
  names.push_back(Text(node, "name"));
  if (node["children"].IsArray())
    for (const auto& child : node["children"].GetArray()) CollectNames(child, names);
}

// An answer without a result gives an empty list, so the comparison fails with a readable message
// and nothing is indexed that is not there.
std::vector<std::string> NamesIn(const Answer& a) {
  std::vector<std::string> names;
  if (a.json.IsObject() && a.json.HasMember("result")) CollectNames(a.json["result"][0], names);
  return names;
}

// The tree answer is served again while nothing changes, and every kind of change shows in the
// very next answer of both views (all depths and operation=1).
TEST_F(TreeSectionHttpTest, TheViewFollowsEveryChange) {
  Insert(1, 1, 0, 0, 1, "P");
  const std::string token = test::LoginAs("treeview" + std::to_string(getpid()), "secret1");
  ASSERT_FALSE(token.empty());
  Answer first = Tree();
  // Nothing changed between the two requests, so the bodies must be equal to the byte.
  EXPECT_EQ(Tree().raw.body, first.raw.body);
  using Names = std::vector<std::string>;
  EXPECT_EQ(NamesIn(first), (Names{"root", "P"}));
  EXPECT_EQ(NamesIn(Tree("?operation=1")), (Names{"root", "P"}));

  // EXPECT lets the test go on after a failed edit, and the comparison of names that follows then
  // shows what the view still holds.
  auto edit = [&](std::string_view path, const std::string& body) {
    Answer a = CallApi("POST", path, test::JsonHeaders(token), body);
    EXPECT_EQ(a.Code(), 0) << path << ": " << a.raw.body;
  };
  edit("/api/contract/section/add", R"({"id":")" + web::EncryptId(1) + R"(","name":"Kid"})");
  EXPECT_EQ(NamesIn(Tree()), (Names{"root", "P", "Kid"}));
  EXPECT_EQ(NamesIn(Tree("?operation=1")), (Names{"root", "P", "Kid"}));  // depths 0 and 1

  edit("/api/contract/section/save", R"({"id":")" + web::EncryptId(1) + R"(","name":"Q"})");
  // The rename must reach both views, since each is asked for separately, and Kid has to stay
  // below the renamed parent.
  EXPECT_EQ(NamesIn(Tree()), (Names{"root", "Q", "Kid"}));
  EXPECT_EQ(NamesIn(Tree("?operation=1")), (Names{"root", "Q", "Kid"}));

  // By hand, as an operator who then moves the version on.
  test::ExecSql("UPDATE cm_tree_contracts SET name = 'Hand' WHERE id = 1");
  // No endpoint took part in this change, yet both views must show it.
  EXPECT_EQ(NamesIn(Tree()), (Names{"root", "Hand", "Kid"}));
  EXPECT_EQ(NamesIn(Tree("?operation=1")), (Names{"root", "Hand", "Kid"}));
}
// ---- tree creation from the template file that the server reads (../lib from its web/)

// Replaces the server's template 1 for the duration of a test (nullptr: no file at all) and puts
// the shipped one back afterwards.
class TemplateFile {
 public:
  // Moves the shipped file aside and writes the given content in its place. When content is given
  // the shipped file must exist, as fs::rename throws otherwise. With nullptr and no file there is
  // nothing to do, and moved_ stays false.
  explicit TemplateFile(const char* content) {
    // This has to be the directory the running server works in, since the test changes the very
    // file the server reads. Without the variable, web below the current directory is used.
    const char* web_dir = std::getenv("CM_TEST_WEB_DIR");
    path_ = fs::path(web_dir ? web_dir : "web") / ".." / "lib" / "section_template1.json";
    backup_ = path_;
    // The += operator extends the file name itself, where /= would add a path component. The
    // backup thus stays in the same directory and a plain rename is enough.
    backup_ += ".kept-by-test";
    if (content == nullptr && !fs::exists(path_)) return;
    fs::rename(path_, backup_);
    // Set after the rename has succeeded, so the destructor never restores a backup that was not
    // made.
    moved_ = true;
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the next request.
    if (content) std::ofstream(path_) << content;
  }
  // The substitute is removed before the backup takes its name again. For the nullptr case there
  // is no substitute, and fs::remove simply reports that nothing was removed.
  ~TemplateFile() {
    if (!moved_) return;
    fs::remove(path_);
    fs::rename(backup_, path_);
  }
  // A copy would restore the file a second time from a backup that is already gone.
  TemplateFile(const TemplateFile&) = delete;
  TemplateFile& operator=(const TemplateFile&) = delete;

 private:
  fs::path path_, backup_;
  bool moved_ = false;
};

class TreeTemplateHttpTest : public TreeSectionHttpTest {
 protected:
  static void SetUpTestSuite() {
    test::LoadTestSettings();
    token_ = test::LoginAs("tree_tpl_account", "secret1");
  }
  // Sends no body: the template comes from the server's own file.
  static Answer PostTemplate(bool with_token = true) {
    Headers headers;
    if (with_token) headers.emplace_back("Authorization", "Bearer " + token_);
    return CallApi("POST", "/api/contract/section/template", headers);
  }
  static inline std::string token_;
};

// The count shows that the request was stopped before anything was stored.
TEST_F(TreeTemplateHttpTest, NeedsTheToken) {
  Answer a = PostTemplate(false);
  EXPECT_EQ(a.raw.status, 401);
  EXPECT_EQ(CountRows(), 0);
}

TEST_F(TreeTemplateHttpTest, ShippedTemplateLoadedTwice) {
  ASSERT_FALSE(token_.empty());
  Answer first = PostTemplate();
  ASSERT_EQ(first.Code(), 0) << first.raw.body;
  EXPECT_EQ(first.Msg(), "设置成功");
  std::int64_t one_copy = CountRows();
  // A lower bound instead of an exact count, so sections can be added to the shipped template
  // without touching this test.
  ASSERT_GE(one_copy, 40);
  ASSERT_EQ(PostTemplate().Code(), 0);
  // Loading adds to what is there and replaces nothing.
  EXPECT_EQ(CountRows(), 2 * one_copy);

  // Both copies show up, each with the children of both copies (their tree ids are equal).
  Answer tree = Tree("?operation=1");
  // Parents are matched by tree id, and both copies use the ids of the template. A section with
  // three children in the file therefore shows six under each of its two copies, which is why the
  // number must be even.
  const auto& top = tree.json["result"][0]["children"];
  ASSERT_GE(top.Size(), 2u);
  EXPECT_EQ(Text(top[0], "id"), Text(top[1], "id"));
  EXPECT_EQ(top[0]["children"].Size(), top[1]["children"].Size());
  EXPECT_EQ(top[0]["children"].Size() % 2, 0u);
}

TEST_F(TreeTemplateHttpTest, UnusableFilesStoreNothingAndAnswerSuccess) {
  ASSERT_FALSE(token_.empty());
  // The cast gives both elements one type, without which the list could not be deduced. The second
  // content is valid JSON but an object, not the list of sections.
  for (const char* content : {static_cast<const char*>(nullptr), R"({"id": 1})"}) {
    SCOPED_TRACE(content ? content : "no file");
    // Lives for one pass of the loop, so the shipped template is back before the next content
    // takes its place.
    TemplateFile file(content);
    Answer a = PostTemplate();
    EXPECT_EQ(a.Code(), 0) << a.raw.body;
    EXPECT_EQ(a.Msg(), "设置成功");
    EXPECT_EQ(CountRows(), 0);
  }
}

// The file has one top-level section with another inside its children. One stored row shows that
// only entries of the outer list are read, and its second number is found under the lower-case
// key.
TEST_F(TreeTemplateHttpTest, NestedChildrenIgnoredAndLowerCaseCode2) {
  ASSERT_FALSE(token_.empty());
  TemplateFile file(R"([
    {"id": 1, "parentId": 0, "name": "总则", "depth": 0, "serial": 1, "attribution": "",
     "code2": "100", "children": [{"id": 2, "parentId": 1, "name": "嵌套", "depth": 1,
     "serial": 1, "attribution": "1-", "Code2": "101"}]}
  ])");
  ASSERT_EQ(PostTemplate().Code(), 0);
  auto rs = test::TestEngine().Query("SELECT tree_id, code, code2 FROM cm_tree_contracts", {});
  ASSERT_EQ(rs.value.rows.size(), 1u);
  // The file gives no code. It follows from the empty attribution and serial 1, which makes "1".
  EXPECT_EQ(*rs.value.rows[0][1], "1");
  EXPECT_EQ(*rs.value.rows[0][2], "100");
}

// The first section is valid and the second has a name of 65 characters, which the database
// refuses. The count of 0 shows that the valid one is not kept either.
TEST_F(TreeTemplateHttpTest, FailingInsertAnswersTheFailure) {
  ASSERT_FALSE(token_.empty());
  std::string long_name(65, 'x');
  // The pointer comes from a temporary string that lives until this statement ends. That is long
  // enough, as the constructor writes the content at once and does not keep the pointer.
  TemplateFile file((R"([{"id": 1, "name": "a", "serial": 1}, {"id": 2, "name": ")" + long_name +
                     R"(", "serial": 2}])")
                        .c_str());
  Answer a = PostTemplate();
  EXPECT_EQ(a.Code(), -1);
  EXPECT_EQ(a.Msg(), "设置合同项目节模板错误");
  EXPECT_EQ(CountRows(), 0);
}

}  // namespace
}  // namespace cm
