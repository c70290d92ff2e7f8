// Tree creation from section templates, with template files in a scratch directory laid out as
// an installation is: the process works in web/ and reads ../lib/section_template<N>.json.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "lib/item_section.h"
#include "services/contract_service_impl.h"
#include "support/test_env.h"

namespace cm {
namespace {

namespace fs = std::filesystem;

struct StoredRow {
  std::int64_t id, tree_id, parent_id;
  std::string name, code, code2, attribution;
};

// Rows come in the order of their table ids, which lets the tests compare them by position. code2
// and attribution may be NULL and then read as empty; the other columns are dereferenced directly
// and must hold a value.
std::vector<StoredRow> StoredRows() {
  auto rs = test::TestEngine().Query(
      "SELECT id, tree_id, parent_id, name, code, code2, attribution FROM cm_tree_contracts "
      "ORDER BY id",
      {});
  std::vector<StoredRow> rows;
  for (const auto& r : rs.value.rows)
    rows.push_back({std::stoll(*r[0]), std::stoll(*r[1]), std::stoll(*r[2]), *r[3], *r[4],
                    r[5].value_or(""), r[6].value_or("")});
  return rows;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Each test works in a scratch installation and catches the log in log_. The working directory and
// spdlog's default logger belong to the whole process, so SetUp keeps the old ones and TearDown
// puts them back; two of these tests can't run in one process at the same time.
class TreeTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadTestSettings();
    test::ClearTables({"cm_tree_contracts"});
    root_ = fs::temp_directory_path() / ("cm-tree-templates-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "web");
    fs::create_directories(root_ / "lib");
    previous_dir_ = fs::current_path();
    fs::current_path(root_ / "web");
    previous_logger_ = spdlog::default_logger();
    // The sink holds a reference to log_, so this logger must be replaced before the fixture is
    // destroyed.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(
        "capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log_)));
  }
  void TearDown() override {
    spdlog::set_default_logger(previous_logger_);
    // Leaves the scratch directory before it is removed, or the process would stand in one that no
    // longer exists.
    fs::current_path(previous_dir_);
    fs::remove_all(root_);
  }
  void WriteTemplate(int number, const std::string& json) {
    // The temporary stream is closed at the end of the statement, so the whole text is in the file
    // when the service reads it.
    std::ofstream(root_ / "lib" / ("section_template" + std::to_string(number) + ".json")) << json;
  }

  services::contractService service{test::TestEngine()};
  std::ostringstream log_;

 private:
  fs::path root_, previous_dir_;
  std::shared_ptr<spdlog::logger> previous_logger_;
};

// Four elements at the top level, the first with a nested id 9 that appears nowhere else. The
// code2 key comes in three spellings, and one element has a key "unknown" that holds an object. No
// element gives a code: it is made from attribution and serial, so "1-2-" and 10 become 1-2-10.
constexpr const char* kExample = R"([
  {"id": 1, "parentId": 0, "name": "总则", "depth": 0, "serial": 1, "attribution": "",
   "Code2": "100", "children": [{"id": 9, "parentId": 1, "name": "嵌套", "depth": 1,
   "serial": 9, "attribution": "1-"}]},
  {"id": 2, "parentId": 1, "name": "保险费", "depth": 1, "serial": 1, "attribution": "1-",
   "code2": "101", "leaf": true},
  {"id": 3, "parentId": 1, "name": "临时工程", "depth": 1, "serial": 2, "attribution": "1-",
   "CODE2": "102", "unknown": {"x": [1, 2]}},
  {"id": 4, "parentId": 3, "name": "便道", "depth": 2, "serial": 10, "attribution": "1-2-",
   "Code2": "102-10", "isEnd": true}
])";

TEST_F(TreeTemplateTest, StoresTheTopLevelSectionsOfTemplateOne) {
  WriteTemplate(1, kExample);
  // An empty array adds no rows and, unlike a missing file, leaves no log line, so the log can be
  // expected to stay empty.
  WriteTemplate(2, "[]");
  ASSERT_FALSE(service.SetSection());
  auto rows = StoredRows();
  ASSERT_EQ(rows.size(), 4u);  // the element nested under children is not stored
  struct Expect {
    std::int64_t tree_id, parent_id;
    const char *code, *code2, *attribution;
  };
  const Expect expected[] = {{1, 0, "1", "100", ""},
                             {2, 1, "1-1", "101", "1-"},
                             {3, 1, "1-2", "102", "1-"},
                             {4, 3, "1-2-10", "102-10", "1-2-"}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].tree_id, expected[i].tree_id);
    EXPECT_EQ(rows[i].parent_id, expected[i].parent_id);
    EXPECT_EQ(rows[i].code, expected[i].code);
    EXPECT_EQ(rows[i].code2, expected[i].code2);
    EXPECT_EQ(rows[i].attribution, expected[i].attribution);
  }
  EXPECT_EQ(log_.str(), "");
}

TEST_F(TreeTemplateTest, EachCallAddsAnotherCopy) {
  WriteTemplate(1, kExample);
  WriteTemplate(2, "[]");
  ASSERT_FALSE(service.SetSection());
  ASSERT_FALSE(service.SetSection());
  auto rows = StoredRows();
  ASSERT_EQ(rows.size(), 8u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Tree ids come from the template and repeat; only the table ids tell the copies apart. In id
    // order, row i + 4 is the second copy of row i.
    EXPECT_EQ(rows[i].tree_id, rows[i + 4].tree_id);
    EXPECT_NE(rows[i].id, rows[i + 4].id);
  }
}

TEST_F(TreeTemplateTest, UnreadableTemplatesStoreNothingAndSucceed) {
  struct Case {
    const char* what;
    const char* template1;  // nullptr: no file
    const char* template2;
    const char* log_text;
    std::size_t log_lines;
  };
  // Each template that can't be read is logged once, so two missing files give two lines. One
  // wrong type spoils the whole array, even in a nested child that would not be stored anyway.
  const Case cases[] = {
      {"both files missing", nullptr, nullptr, "项目节模板文件读取出错:err= ", 2},
      {"an object, not an array", R"({"id": 1})", "[]", "项目节模板Json转换出错:err= ", 1},
      {"not JSON", "[{", "[]", "项目节模板Json转换出错:err= ", 1},
      {"a name that is a number", R"([{"id": 1, "name": 5}])", "[]",
       "项目节模板Json转换出错:err= ", 1},
      {"a nested child of the wrong type", R"([{"id": 1, "children": [{"serial": "x"}]}])", "[]",
       "项目节模板Json转换出错:err= ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(fs::path("../lib/section_template1.json"));
    fs::remove(fs::path("../lib/section_template2.json"));
    if (c.template1) WriteTemplate(1, c.template1);
    if (c.template2) WriteTemplate(2, c.template2);
    log_.str("");
    EXPECT_FALSE(service.SetSection());
    EXPECT_TRUE(StoredRows().empty());
    EXPECT_EQ(Occurrences(log_.str(), c.log_text), c.log_lines) << log_.str();
  }
}

TEST_F(TreeTemplateTest, MissingTemplateTwoDoesNotStopTemplateOne) {
  WriteTemplate(1, kExample);
  ASSERT_FALSE(service.SetSection());
  EXPECT_EQ(StoredRows().size(), 4u);
  EXPECT_EQ(Occurrences(log_.str(), "项目节模板文件读取出错:err= "), 1u);
}

TEST_F(TreeTemplateTest, AFailingInsertStoresNoneOfTheRows) {
  std::string sections = "[";
  for (int i = 1; i <= 10; ++i) {
    // The fourth name is longer than the 64 characters of its column.
    std::string name = i == 4 ? std::string(65, 'x') : "s" + std::to_string(i);
    sections += (i > 1 ? "," : "") + std::string(R"({"id": )") + std::to_string(i) +
                R"(, "name": ")" + name + R"(", "serial": )" + std::to_string(i) + "}";
  }
  WriteTemplate(1, sections + "]");
  WriteTemplate(2, "[]");
  // Unlike an unreadable template, a failed insert is returned to the caller. The three good rows
  // before the long name must be gone as well. The test needs a server that refuses the long value
  // instead of cutting it.
  EXPECT_EQ(service.SetSection().Text(), "设置合同项目节模板错误");
  EXPECT_TRUE(StoredRows().empty());
  EXPECT_EQ(Occurrences(log_.str(), "设置合同项目节模板错误 err= 新增失败"), 1u) << log_.str();
  EXPECT_EQ(Occurrences(log_.str(), " error= "), 1u) << log_.str();  // the failed insert
}

// Every log line of the section readers is a fixed text, a blank, then the error text.
TEST_F(TreeTemplateTest, ReaderLogLinesPutABlankBeforeTheError) {
  // Each case sets exactly one of body and query, and that picks the reader. The empty query of
  // the second case is not a null pointer, so it still goes to ValidRuleGet.
  const struct {
    const char* name;
    const char* body;   // JSON body of the template reader, or nullptr
    const char* query;  // query of the section reader otherwise
    const char* logged;
  } cases[] = {
      {"body not JSON", "[{", nullptr, "folder-ValidRule-ReadForm转换异常, error= "},
      {"id missing", nullptr, "", "参数验证错误, error= "},
      {"unknown key", nullptr, "nokey=1", "folder-ValidRule-ReadForm转换异常, error= "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.str("");
    http::Request request;
    request.method = c.body ? "POST" : "GET";
    request.path = "/api/contract/section";
    if (c.body) request.body = c.body;
    if (c.query) request.raw_query = c.query;
    http::Context ctx(std::move(request));
    auto read = c.body ? service.ValidRuleTemplate(ctx) : service.ValidRuleGet(ctx);
    EXPECT_TRUE(read.err);
    EXPECT_EQ(Occurrences(log_.str(), c.logged), 1u) << log_.str();
  }
}

TEST_F(TreeTemplateTest, ShippedTemplatesAreValidTrees) {
  for (int number : {1, 2}) {
    SCOPED_TRACE(number);
    // Three steps up from this source file is the source root. SetUp has changed the working
    // directory, so __FILE__ must be an absolute path for the shipped files to be found.
    std::ifstream file(fs::path(__FILE__).parent_path().parent_path().parent_path() / "lib" /
                       ("section_template" + std::to_string(number) + ".json"));
    std::stringstream content;
    content << file.rdbuf();
    auto parsed = lib::ParseTemplate(content.str());
    ASSERT_FALSE(parsed.err) << parsed.err.Text();
    ASSERT_GE(parsed.value.size(), 40u);
    std::map<std::int64_t, const lib::ItemSectionTemplateTree*> by_id;
    std::set<std::pair<std::int64_t, std::int64_t>> sibling_serials;
    int max_depth = 0;
    for (const auto& s : parsed.value) {
      EXPECT_TRUE(by_id.emplace(s.Id, &s).second) << "duplicate id " << s.Id;
      // A code ends in the section's serial after its parent's part, so two siblings with the same
      // serial would share one code.
      EXPECT_TRUE(sibling_serials.emplace(s.ParentId, s.Serial).second) << s.Id;
      max_depth = std::max<int>(max_depth, static_cast<int>(s.Depth));
    }
    EXPECT_EQ(max_depth, 2);
    // A second pass, so that a parent may stand after its child in the file.
    for (const auto& s : parsed.value) {
      if (s.ParentId == 0) {
        EXPECT_EQ(s.Depth, 0);
        EXPECT_EQ(s.Attribution, "");
        continue;
      }
      // Has to end the test on failure: by_id[] would add a null pointer for an unknown parent,
      // and the next line dereferences it.
      ASSERT_TRUE(by_id.count(s.ParentId)) << s.Id;
      const auto& parent = *by_id[s.ParentId];
      EXPECT_EQ(s.Depth, parent.Depth + 1) << s.Id;
      // A parent with attribution "1-" and serial 2 gives its children "1-2-".
      EXPECT_EQ(s.Attribution, parent.Attribution + std::to_string(parent.Serial) + "-") << s.Id;
      EXPECT_LE((s.Attribution + std::to_string(s.Serial)).size(), 32u);
      // Counts bytes, so it is stricter than a limit of 64 characters: 21 Chinese characters of
      // three bytes already take 63.
      EXPECT_LE(s.Name.size(), 64u);
    }
  }
}

}  // namespace
}  // namespace cm
