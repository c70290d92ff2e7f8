// The request readers of the login and account services: request in, record and error text out.
#include <gtest/gtest.h>

#include <string>

#include "services/login_service.h"
#include "services/project_account_service.h"
#include "support/test_env.h"

namespace cm {
namespace {

// The path matters here: ValidRule picks its rules by it.
http::Context JsonRequest(const std::string& path, const std::string& body) {
  http::Request req;
  req.method = "POST";
  req.path = path;
  req.target = path;
  req.body = body;
  return http::Context(std::move(req));
}

// The query goes into both target and raw_query so that the two agree, whichever of them a reader
// uses.
http::Context QueryRequest(const std::string& query) {
  http::Request req;
  req.method = "GET";
  req.path = "/api/any";
  req.target = "/api/any?" + query;
  req.raw_query = query;
  return http::Context(std::move(req));
}

struct ReaderCase {
  const char* what;
  std::string path;
  std::string body;
  std::string error;  // empty: accepted
};

// gtest constructs the fixture before it calls SetUp, so the member initialisers below call
// TestEngine() before LoadTestSettings() has run. Each test gets its own pair of services.
class AccountReadersTest : public ::testing::Test {
 protected:
  void SetUp() override { test::LoadTestSettings(); }
  std::unique_ptr<services::ProjectAccountService> accounts =
      services::NewProjectAccountService(test::TestEngine());
  std::unique_ptr<services::LoginService> login = services::NewLoginService(test::TestEngine());
};

// The three paths differ only in the last segment, and each selects a different set of rules.
const std::string kCreate = "/api/projectSetting/account/create";
const std::string kSave = "/api/projectSetting/account/save";
const std::string kChange = "/api/projectSetting/account/change";
// Passes every create rule. The failing cases change one field of it at a time, so the expected
// error can come from that field alone.
const std::string kValidAccount =
    R"({"account":"bob1","password":"secret1","accountGroup":2,"name":"Bob","company":"Acme",)"
    R"("position":"engineer","mobile":"13912345678"})";

// Changes the first occurrence only, in a copy. The text in from must occur in body: otherwise
// find returns npos and std::string::replace throws out_of_range.
std::string Replace(std::string body, const std::string& from, const std::string& to) {
  body.replace(body.find(from), from.size(), to);
  return body;
}

// Errors are joined in alphabetical order of the field names, separated by "; " and closed by a
// full stop. A path without a rule set gives a bare message with no field name, and the match is
// case-sensitive, so ".../Create" finds none.
TEST_F(AccountReadersTest, ValidRuleChoosesTheRuleSetByPath) {
  // Group 0 gets the same message as an absent group, while 5 is a value that no group has. The
  // 19-byte password is refused on create but accepted on change, and save asks for neither
  // account nor password. Keys match in any letter case, and unknown ones are skipped.
  const std::vector<ReaderCase> cases = {
      {"create, empty object", kCreate, "{}",
       "account: 账号不能为空; accountGroup: 账号组不能为空; company: 单位不能为空; mobile: "
       "手机不能为空; name: 姓名不能为空; password: 密码不能为空; position: 职位不能为空."},
      {"create, valid", kCreate, kValidAccount, ""},
      {"create, unknown group", kCreate,
       Replace(kValidAccount, "\"accountGroup\":2", "\"accountGroup\":5"),
       "accountGroup: 未找到相关账号组."},
      {"create, group 0", kCreate,
       Replace(kValidAccount, "\"accountGroup\":2", "\"accountGroup\":0"),
       "accountGroup: 账号组不能为空."},
      {"create, mobile 12", kCreate, Replace(kValidAccount, "13912345678", "12912345678"),
       "mobile: 手机号码错误."},
      {"create, mobile with comma", kCreate, Replace(kValidAccount, "13912345678", "1,912345678"),
       ""},
      {"create, non-alphanumeric account", kCreate, Replace(kValidAccount, "bob1", "bob-1"),
       "account: 只支持英文数字组合."},
      {"create, 19-byte password", kCreate,
       Replace(kValidAccount, "secret1", "1234567890123456789"), "password: 密码位数6~18之间."},
      {"change, 19-byte password", kChange,
       R"({"account":"bob1","password":"1234567890123456789"})", ""},
      {"save, no account or password", kSave,
       R"({"name":"Bob","accountGroup":4,"company":"Acme","position":"pm"})", ""},
      {"create with a capital C", "/api/projectSetting/account/Create", kValidAccount,
       "验证错误-未找到验证规则"},
      {"keys in any letter case", kSave,
       R"({"NAME":"Bob","AccountGroup":1,"company":"Acme","Position":"pm","unknown":[1]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    http::Context ctx = JsonRequest(c.path, c.body);
    auto read = accounts->ValidRule(ctx);
    EXPECT_EQ(read.err.Text(), c.error);
  }
}

// Covers an empty body, text that is not JSON, a string where a number belongs, a number where a
// string belongs, and an array instead of an object.
TEST_F(AccountReadersTest, ValidRuleReadingErrorsComeBeforeAnyRule) {
  for (const char* body : {"", "not json", R"({"accountGroup":"2"})", R"({"name":5})", "[]"}) {
    SCOPED_TRACE(body);
    http::Context ctx = JsonRequest(kCreate, body);
    auto read = accounts->ValidRule(ctx);
    ASSERT_TRUE(read.err);
    // Validating an empty record on this path would report the missing account, as "{}" does
    // above. The absence of that message shows that reading stopped before the rules ran.
    EXPECT_EQ(read.err.Text().find("账号不能为空"), std::string::npos) << read.err.Text();
  }
}

// The five characters & < > ' " become entities, the two quotes as numeric ones. Text is escaped
// once: "a&b" turns into "a&amp;b", so escaping the value again later would garble it.
TEST_F(AccountReadersTest, ValidRuleEscapesTextFieldsAfterSuccess) {
  std::string body = Replace(kValidAccount, "\"Bob\"", R"("Bob & <Co> 'x' \"y\"")");
  body = Replace(body, "\"engineer\"", "\"a&b\"");
  http::Context ctx = JsonRequest(kCreate, body);
  auto read = accounts->ValidRule(ctx);
  ASSERT_FALSE(read.err) << read.err.Text();
  EXPECT_EQ(read.value.Name, "Bob &amp; &lt;Co&gt; &#39;x&#39; &#34;y&#34;");
  EXPECT_EQ(read.value.Position, "a&amp;b");
}

TEST_F(AccountReadersTest, OtherAccountReaders) {
  {
    http::Context ctx = JsonRequest("/x", R"({"name":"A&B"})");
    auto read = accounts->ValidRuleAccount(ctx);
    EXPECT_EQ(read.err.Text(), "company: 单位不能为空; position: 职位不能为空.");
    // The record is filled in even when err is set, so a caller has to look at err before using
    // the value.
    EXPECT_EQ(read.value.Name, "A&B");  // no escaping here
  }
  {
    http::Context ctx = JsonRequest("/x", "{}");
    EXPECT_EQ(accounts->ValidRuleChangePassword(ctx).err.Text(),
              "confirmPassword: 确认新密码不能为空; newPassword: 新密码不能为空; password: "
              "密码不能为空.");
  }
  {
    http::Context ctx =
        JsonRequest("/x", R"({"password":"a","newPassword":"b","confirmPassword":"c"})");
    // "b" and "c" differ and are still accepted: this reader asks only that the three fields are
    // filled in. Success here does not mean that the new password and its confirmation match.
    EXPECT_FALSE(accounts->ValidRuleChangePassword(ctx).err);
  }
  {
    // Read from the query string of a GET, not from a body.
    http::Context ctx = QueryRequest("projectId=abc");
    auto read = accounts->ValidRuleProjectId(ctx);
    EXPECT_FALSE(read.err);
    EXPECT_EQ(read.value.ProjectId, "abc");
  }
  {
    http::Context ctx = QueryRequest("");
    EXPECT_EQ(accounts->ValidRuleProjectId(ctx).err.Text(), "projectId: 项目ID不能为空.");
  }
}

TEST_F(AccountReadersTest, PermissionReaders) {
  {
    http::Context ctx = JsonRequest("/x", "{}");
    EXPECT_EQ(accounts->ValidRulePermission(ctx).err.Text(),
              "accountId: 账号ID不能为空; bidsectionId: 标段ID不能为空.");
  }
  {
    http::Context ctx = JsonRequest("/x", R"({"bidsectionId":"b","accountId":"a","safeAdd":1})");
    auto read = accounts->ValidRulePermission(ctx);
    EXPECT_FALSE(read.err);
    // The permission flag is carried as a number, so the JSON holds 1 and not true.
    EXPECT_EQ(read.value.SafeAdd, 1);
  }
  {
    http::Context ctx = QueryRequest("bidsectionId=b&bidsectionType=2");
    auto read = accounts->ValidGetPermission(ctx);
    EXPECT_FALSE(read.err);
    EXPECT_EQ(read.value.BidsectionType, 2);
  }
  {
    // Only the bid section is reported, so leaving out bidsectionType is no error for this reader.
    http::Context ctx = QueryRequest("accountId=a");
    EXPECT_EQ(accounts->ValidGetPermission(ctx).err.Text(), "bidsectionId: 标段ID不能为空.");
  }
  // Called on the record itself, without a request. Types 0, 1 and 2 pass, and 3 is the first
  // value above them.
  for (std::int64_t type : {0, 1, 2, 3}) {
    viewmodels::Permission p;
    p.BidsectionType = type;
    EXPECT_EQ(p.ValidateType().Text(), type == 3 ? "bidsectionType: 未找到相关请求类型." : "")
        << type;
  }
}

TEST_F(AccountReadersTest, LoginRuleSet) {
  // One byte more than 50, to reach the upper end of the length rule.
  const std::string name51(51, 'a');
  // Names of 2 bytes pass, while 1 and 51 are refused with the same message, so the text alone
  // does not tell which end was missed.
  const std::vector<ReaderCase> cases = {
      {"both empty", "/api/login", "{}", "account: 账号不能为空; password: 密码不能为空."},
      {"one-byte name", "/api/login", R"({"account":"a","password":"pw"})",
       "account: 账号最少要输入 3 个字符."},
      {"two bytes each", "/api/login", R"({"account":"ab","password":"pw"})", ""},
      {"51-byte name", "/api/login", R"({"account":")" + name51 + R"(","password":"pw"})",
       "account: 账号最少要输入 3 个字符."},
      {"one-byte password", "/api/login", R"({"ACCOUNT":"ab","Password":"p"})",
       "password: 密码最少要输入 6 个字符."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    http::Context ctx = JsonRequest(c.path, c.body);
    // Both letter cases of the keys reach the same fields, as "ACCOUNT" and "Password" in the last
    // case show.
    EXPECT_EQ(login->ValidRule(ctx).err.Text(), c.error);
  }
}

}  // namespace
}  // namespace cm
