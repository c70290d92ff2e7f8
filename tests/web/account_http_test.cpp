// Login, sign-out, account creation and the profile through HTTP against the running server.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "comm/functions.h"
#include "conf/project.h"
#include "support/api_client.h"
#include "support/test_env.h"
#include "web/utils/utils.h"

namespace cm {
namespace {

using Answer = test::ApiAnswer;

// Sends one JSON request and expects an object back whatever the HTTP status; the check does not
// stop the test, so callers can still look at the status.
Answer Call(std::string_view method, std::string_view path, std::string_view body,
            const std::string& token = "") {
  Answer a = test::CallApi(method, path, test::JsonHeaders(token), body);
  EXPECT_TRUE(a.json.IsObject()) << a.raw.body;
  return a;
}

// The texts go in unescaped, so a quote or backslash in them would break the JSON.
std::string Credentials(const std::string& account, const std::string& password) {
  return R"({"account":")" + account + R"(","password":")" + password + R"("})";
}

// An account name no earlier run has used.
std::string FreshName() {
  static std::atomic<int> counter{0};
  // Gives names such as t4242x12345n0: the pid, the last five digits of the clock and a counter,
  // short enough to stay under the 51 bytes that are refused.
  return "t" + std::to_string(getpid()) + "x" + std::to_string(time(nullptr) % 100000) + "n" +
         std::to_string(counter++);
}

class AccountHttpTest : public ::testing::Test {
 protected:
  // The tests decrypt ids themselves, so the secrets must be loaded first and match the server's.
  void SetUp() override { test::LoadTestSettings(); }

  // Creates an account and logs it in; the token.
  std::string CreateAndLogin(const std::string& name, const std::string& password) {
    Answer created = Call("POST", "/api/login/create/account", Credentials(name, password));
    EXPECT_EQ(created.Code(), 0) << created.raw.body;
    Answer login = Call("POST", "/api/login", Credentials(name, password));
    EXPECT_EQ(login.Code(), 0) << login.raw.body;
    // A non-void function cannot use ASSERT, so failure is told by an empty token that callers
    // assert on; the return also avoids reading a result that is missing.
    if (login.Code() != 0) return "";
    return login.json["result"]["token"].GetString();
  }
};

TEST_F(AccountHttpTest, CreateLoginProfileRoundTrip) {
  const std::string name = FreshName();
  std::string token = CreateAndLogin(name, "pw");  // two-byte passwords pass
  ASSERT_FALSE(token.empty());

  // Claims: exactly identity, iss, iat, exp; 72 hours apart (one more second at a boundary).
  size_t dot1 = token.find('.'), dot2 = token.rfind('.');
  auto claims_text = Base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  ASSERT_FALSE(claims_text.err);
  rapidjson::Document claims;
  claims.Parse(claims_text.value.c_str());
  ASSERT_TRUE(claims.IsObject());
  EXPECT_EQ(claims.MemberCount(), 4u);
  EXPECT_STREQ(claims["iss"].GetString(), "cm");
  std::int64_t lifetime = claims["exp"].GetInt64() - claims["iat"].GetInt64();
  EXPECT_TRUE(lifetime == 259200 || lifetime == 259201) << lifetime;
  std::string identity = claims["identity"].GetString();
  auto account_id = AesDecrypt(identity, conf::Get().CookieSecret);
  ASSERT_FALSE(account_id.err);
  // The identity is encrypted with the cookie secret alone: the signing secret must not open it,
  // which holds only while the two secrets differ.
  EXPECT_TRUE(AesDecrypt(identity, conf::Get().SignSecret).err);

  Answer profile = Call("GET", "/api/projectAccount", "", token);
  ASSERT_EQ(profile.raw.status, 200);
  ASSERT_EQ(profile.Code(), 0) << profile.raw.body;
  const auto& data = profile.json["data"];
  auto shown_id = web::GetDecryptId(data["id"].GetString());
  ASSERT_FALSE(shown_id.err);
  EXPECT_EQ(std::to_string(shown_id.value), account_id.value);
  // The same account id travels in two encrypted forms, so the profile's id must not be the
  // identity of the token.
  EXPECT_NE(std::string(data["id"].GetString()), identity);
  EXPECT_EQ(data["account"].GetString(), name);
  EXPECT_STREQ(data["password"].GetString(), "");
  EXPECT_STREQ(data["name"].GetString(), "");
  EXPECT_STREQ(data["company"].GetString(), "");
  EXPECT_EQ(data["isAdmin"].GetInt64(), 0);
  EXPECT_EQ(data["accountGroup"].GetInt64(), 0);
  EXPECT_EQ(data["enable"].GetInt64(), 0);
  // Comparing texts works because encrypting 0 here and in the server gives the same result under
  // the same secrets.
  EXPECT_EQ(data["projectId"].GetString(), web::EncryptId(0));
  // Members in field order.
  std::vector<std::string> keys;
  for (const auto& m : data.GetObject()) keys.push_back(m.name.GetString());
  // rapidjson keeps members in the order of the text, so this also catches a reordered, added or
  // missing field.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id", "projectId", "bidsectionId", "account", "password", "name", "company",
                      "position", "role", "mobile", "telephone", "isAdmin", "accountGroup",
                      "enable", "contractPermission", "qualityPermission", "safePermission"}));
}

TEST_F(AccountHttpTest, WrongPasswordAndUnknownAccountAnswerTheSame) {
  const std::string name = FreshName();
  ASSERT_FALSE(CreateAndLogin(name, "right-password").empty());
  // The second body pairs an unknown name with a password that is valid for the first account, and
  // both must give the same status, code and message without a result.
  for (const std::string& body :
       {Credentials(name, "wrong-password"), Credentials(FreshName(), "right-password")}) {
    Answer a = Call("POST", "/api/login", body);
    EXPECT_EQ(a.raw.status, 200);
    EXPECT_EQ(a.Code(), -1);
    EXPECT_EQ(a.Msg(), "账号/密码不正确");
    EXPECT_FALSE(a.json.HasMember("result"));
  }
}

TEST_F(AccountHttpTest, ValidationAndReadingFailures) {
  struct Case {
    const char* what;
    std::string body;
    std::string msg;  // empty: any text without spaces
  };
  const std::vector<Case> cases = {
      // Spaces are removed; the one failing field is the last entry, so it keeps the full stop.
      {"one-byte name", Credentials("a", "pw"), "账号最少要输入3个字符."},
      {"51-byte name", Credentials(std::string(51, 'a'), "pw"), "账号最少要输入3个字符."},
      {"no name", R"({"password":"pw"})", "账号不能为空."},
      {"no password", R"({"account":"abc"})", "密码不能为空."},
      {"empty body", "", ""},
      {"malformed body", "{\"account\": ", ""},
      {"wrong type", R"({"account": 12, "password": "pw"})", ""},
  };
  // Both endpoints must refuse the same seven bodies with the same texts, so 14 requests are sent.
  for (const char* path : {"/api/login", "/api/login/create/account"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(path) + ": " + c.what);
      Answer a = Call("POST", path, c.body);
      EXPECT_EQ(a.raw.status, 200);
      EXPECT_EQ(a.Code(), -1);
      if (!c.msg.empty()) {
        EXPECT_EQ(a.Msg(), c.msg);
      } else {
        EXPECT_FALSE(a.Msg().empty());
        EXPECT_EQ(a.Msg().find(' '), std::string::npos) << a.Msg();
      }
    }
  }
}

TEST_F(AccountHttpTest, DuplicateCreationIsRefused) {
  const std::string name = FreshName();
  ASSERT_EQ(Call("POST", "/api/login/create/account", Credentials(name, "pw1")).Code(), 0);
  Answer again = Call("POST", "/api/login/create/account", Credentials(name, "pw2"));
  EXPECT_EQ(again.Code(), -1);
  // The second request differs only in its password, so the refusal rests on the name; the message
  // may hold more text around this word.
  EXPECT_NE(again.Msg().find("Duplicate"), std::string::npos) << again.Msg();
  // The first password still logs in.
  EXPECT_EQ(Call("POST", "/api/login", Credentials(name, "pw1")).Code(), 0);
}

TEST_F(AccountHttpTest, SignOutDeletesTheCookieButNotTheToken) {
  std::string token = CreateAndLogin(FreshName(), "secret");
  ASSERT_FALSE(token.empty());
  Answer out = Call("POST", "/api/login/out", "");
  EXPECT_EQ(out.raw.status, 200);
  EXPECT_EQ(out.Code(), 0);
  EXPECT_EQ(out.Msg(), "");
  std::string cookie = out.raw.Header("Set-Cookie");
  // Matches at position 0 only: the cookie is emptied, and the past date below makes a browser
  // drop it.
  EXPECT_EQ(cookie.rfind("cm=;", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("Path=/"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("Expires=Thu, 01 Jan 1970"), std::string::npos) << cookie;

  // The sign-out request carried no token, so the one issued earlier must still open the profile.
  EXPECT_EQ(Call("GET", "/api/projectAccount", "", token).Code(), 0);
}

TEST_F(AccountHttpTest, ProfileNeedsAValidToken) {
  Answer none = Call("GET", "/api/projectAccount", "");
  EXPECT_EQ(none.raw.status, 401);
  std::string token = CreateAndLogin(FreshName(), "secret");
  ASSERT_FALSE(token.empty());
  // The first signature character is changed because all its six bits count; the last one of a
  // 32-byte signature also holds two unused bits, and changing only those could leave the bytes
  // the same.
  char& signature_start = token[token.rfind('.') + 1];
  // A changes to B and anything else to A, so the token always differs from the issued one.
  signature_start = signature_start == 'A' ? 'B' : 'A';
  EXPECT_EQ(Call("GET", "/api/projectAccount", "", token).raw.status, 401);
}

}  // namespace
}  // namespace cm
