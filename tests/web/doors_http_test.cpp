// The doors a deployment may close (CM_SIGNUP, CM_READS_NEED_TOKEN, CM_UPLOADS_NEED_TOKEN,
// CM_LOGIN_FAILURES_PER_MINUTE, CM_UPLOAD_MIN_FREE_MIB), each through real HTTP against a server
// of this build started with the setting: every route with every kind of token.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "support/api_client.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "support/test_env.h"

namespace cm {
namespace {

namespace fs = std::filesystem;
using test::ServerProcess;

// Compared byte for byte with the 403 answers, so the two-space indent and the final newline are
// part of what the test demands.
constexpr std::string_view kCatchAllBody =
    "{\n  \"code\": -1,\n  \"msg\": \"请求错误，请检查\"\n}\n";

// Builds a name that differs between calls and, mostly, between runs against the same database:
// with process id 123456 the first call for "door" gives "door23456d0". The counter is shared by
// all stems, and the "d" keeps the two numbers apart, so 1 then 11 cannot read like 11 then 1.
std::string Unique(std::string_view stem) {
  static std::atomic<int> counter{0};
  return std::string(stem) + std::to_string(getpid() % 100000) + "d" + std::to_string(counter++);
}

// What a route demands under a setting.
enum class Door { kOpen, kToken, kAdmin };

// Which settings move a route's door.
enum class Kind { kNever, kSignup, kAlways, kContractRead, kUpload };

struct RouteCase {
  const char* method;
  const char* target;
  Kind kind;
};

// The whole API route table.
constexpr RouteCase kRoutes[] = {
    {"POST", "/api/login", Kind::kNever},
    {"POST", "/api/login/out", Kind::kNever},
    {"POST", "/api/login/create/account", Kind::kSignup},
    {"GET", "/api/projectAccount", Kind::kAlways},
    {"GET", "/api/contract/section/all", Kind::kContractRead},
    {"GET", "/api/contract/section", Kind::kContractRead},
    {"POST", "/api/contract/section/depth", Kind::kAlways},
    {"POST", "/api/contract/section/serial", Kind::kAlways},
    {"POST", "/api/contract/section/serial/update", Kind::kAlways},
    {"POST", "/api/contract/section/template", Kind::kAlways},
    {"POST", "/api/contract/section/add", Kind::kAlways},
    {"POST", "/api/contract/section/save", Kind::kAlways},
    {"POST", "/api/contract/section/code", Kind::kAlways},
    {"DELETE", "/api/contract/section", Kind::kAlways},
    {"POST", "/api/contract/file", Kind::kAlways},
    {"POST", "/api/upload", Kind::kUpload},
    {"GET", "/api/upload/file", Kind::kUpload},
    {"GET", "/api/oss/signature", Kind::kNever},
};

// The three flags restate by hand what the settings should do. DoorOf reads only the flags, so a
// new row must keep both halves in agreement or the expectations will not fit the server that was
// started.
struct SettingCase {
  const char* name;
  ServerProcess::Settings settings;
  bool signup_admin, reads, uploads;
};

Door DoorOf(Kind kind, const SettingCase& s) {
  switch (kind) {
    case Kind::kNever:
      return Door::kOpen;
    case Kind::kSignup:
      return s.signup_admin ? Door::kAdmin : Door::kOpen;
    case Kind::kAlways:
      return Door::kToken;
    case Kind::kContractRead:
      return s.reads ? Door::kToken : Door::kOpen;
    case Kind::kUpload:
      return s.uploads ? Door::kToken : Door::kOpen;
  }
  // The switch returns for each enumerator; this line only gives a value for a Kind outside them.
  return Door::kOpen;
}

// The kinds of caller; what each gets at each door.
enum class Caller { kNoToken, kBadToken, kUser, kDisabledAdmin, kAdmin };
enum class Outcome { kPasses, k401, k403 };

// The order of the checks carries the rule. An open door ignores the token, so even kBadToken
// passes there; after that a missing or bad token gives 401 before any admin question arises. A
// disabled admin therefore passes a kToken door but gets 403 at a kAdmin door, the same as a plain
// user.
Outcome Expected(Door door, Caller caller) {
  if (door == Door::kOpen) return Outcome::kPasses;
  if (caller == Caller::kNoToken || caller == Caller::kBadToken) return Outcome::k401;
  if (door == Door::kToken || caller == Caller::kAdmin) return Outcome::kPasses;
  return Outcome::k403;
}

class DoorsHttpTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share these accounts. The early return leaves tokens_
  // empty, which is harmless because SetUp then skips each test before its body can index the
  // vector.
  static void SetUpTestSuite() {
    test::LoadTestSettings();
    if (test::BaseUrl().empty()) return;
    auto& tokens = tokens_;
    // One slot per Caller, indexed by the enumerator's value; a new Caller needs a larger size
    // here. kNoToken's slot stays empty.
    tokens.assign(5, "");
    tokens[static_cast<int>(Caller::kUser)] = Account(0, 1);
    tokens[static_cast<int>(Caller::kDisabledAdmin)] = Account(1, 0);
    tokens[static_cast<int>(Caller::kAdmin)] = Account(1, 1);
    // The user's header and claims under the admin's signature.
    const std::string& user = tokens[static_cast<int>(Caller::kUser)];
    const std::string& admin = tokens[static_cast<int>(Caller::kAdmin)];
    // Cuts both tokens at their last dot: "h.u.s1" and "h.a.s2" give "h.u.s2". The result is well
    // formed, so it can only be turned down for its signature, which is the message the 401 check
    // expects.
    tokens[static_cast<int>(Caller::kBadToken)] =
        user.substr(0, user.rfind('.')) + admin.substr(admin.rfind('.'));
  }
  void SetUp() override {
    if (test::BaseUrl().empty()) GTEST_SKIP() << "CM_TEST_BASE_URL is not set";
  }

  // An account created and logged in through the test's own server, with its admin flags set.
  static std::string Account(int is_admin, int enable) {
    const std::string name = Unique("door");
    std::string token = test::LoginAs(name, "secret1");
    // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function returning
    // void.
    EXPECT_FALSE(token.empty());
    // The flags change after the token was issued. All three accounts get their tokens in the same
    // way, so the different outcomes at the admin door have to come from the stored row, not from
    // the login.
    test::ExecSql("UPDATE cm_project_account SET is_admin = " + std::to_string(is_admin) +
                  ", enable = " + std::to_string(enable) + " WHERE account = '" + name + "'");
    return token;
  }

  static test::HttpResponse Call(const ServerProcess& server, const RouteCase& route,
                                 Caller caller) {
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "application/json"}};
    const std::string& token = tokens_[static_cast<int>(caller)];
    // For kNoToken the header is left out altogether instead of being sent with an empty token.
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    // An empty object: each operation that runs refuses it, so nothing is written.
    return test::HttpRequestAt(server.BaseUrl(), route.method, route.target, headers, "{}");
  }

  // The token of each Caller; empty for kNoToken.
  static inline std::vector<std::string> tokens_;
};

// Five settings, 18 routes and five callers make 450 requests. Expected values come from DoorOf
// and Expected, so a changed rule is edited there and not in the loop.
TEST_F(DoorsHttpTest, EveryRouteWithEveryCallerUnderEachSetting) {
  const SettingCase settings[] = {
      {"defaults", {}, false, false, false},
      {"CM_SIGNUP=admin", {{"CM_SIGNUP", "admin"}}, true, false, false},
      {"CM_READS_NEED_TOKEN=1", {{"CM_READS_NEED_TOKEN", "1"}}, false, true, false},
      {"CM_UPLOADS_NEED_TOKEN=1", {{"CM_UPLOADS_NEED_TOKEN", "1"}}, false, false, true},
      {"all closed",
       {{"CM_SIGNUP", "admin"}, {"CM_READS_NEED_TOKEN", "1"}, {"CM_UPLOADS_NEED_TOKEN", "1"}},
       true,
       true,
       true},
  };
  const Caller callers[] = {Caller::kNoToken, Caller::kBadToken, Caller::kUser,
                            Caller::kDisabledAdmin, Caller::kAdmin};
  for (const auto& setting : settings) {
    SCOPED_TRACE(setting.name);
    // Lives for one pass of the loop, so each setting is tried on a process of its own.
    ServerProcess server(setting.settings);
    ASSERT_TRUE(server.Serving()) << server.ErrorLog();
    for (const auto& route : kRoutes) {
      for (Caller caller : callers) {
        SCOPED_TRACE(std::string(route.method) + " " + route.target + " caller " +
                     std::to_string(static_cast<int>(caller)));
        test::HttpResponse res = Call(server, route, caller);
        switch (Expected(DoorOf(route.kind, setting), caller)) {
          case Outcome::kPasses:
            // The empty body makes the operation itself answer with an error of its own, so a pass
            // is only "not refused at the door". The check against 0, which is no HTTP status,
            // keeps a call without a real answer from counting as a pass.
            EXPECT_NE(res.status, 401) << res.body;
            EXPECT_NE(res.status, 403) << res.body;
            EXPECT_NE(res.status, 0);
            break;
          case Outcome::k401: {
            EXPECT_EQ(res.status, 401);
            rapidjson::Document body;
            body.Parse(res.body.c_str());
            // ASSERT, because looking up a member on a value that is not an object breaks a
            // rapidjson precondition. The code in the body is the string "501", although the HTTP
            // status is 401.
            ASSERT_TRUE(body.IsObject()) << res.body;
            EXPECT_STREQ(body["code"].GetString(), "501");
            EXPECT_STREQ(body["msg"].GetString(), caller == Caller::kNoToken
                                                      ? "required authorization token not found"
                                                      : "signature is invalid");
            break;
          }
          case Outcome::k403:
            EXPECT_EQ(res.status, 403);
            EXPECT_EQ(res.body, kCatchAllBody);
            break;
        }
      }
    }
  }
}

TEST_F(DoorsHttpTest, AnAdminCreatesAccountsWhenSignupIsClosed) {
  ServerProcess server(ServerProcess::Settings{{"CM_SIGNUP", "admin"}});
  ASSERT_TRUE(server.Serving()) << server.ErrorLog();
  const std::string name = Unique("made");
  const std::string credentials = R"({"account":")" + name + R"(","password":"secret1"})";
  const std::string& admin = tokens_[static_cast<int>(Caller::kAdmin)];
  auto created = test::HttpRequestAt(
      server.BaseUrl(), "POST", "/api/login/create/account",
      {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + admin}}, credentials);
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(created.body, "{\n  \"code\": 0,\n  \"msg\": \"\"\n}\n");
  // Logging in without a token shows that the account was really stored with this password, which
  // the created answer alone would not prove.
  auto login = test::HttpRequestAt(server.BaseUrl(), "POST", "/api/login",
                                   {{"Content-Type", "application/json"}}, credentials);
  EXPECT_NE(login.body.find("\"token\""), std::string::npos) << login.body;
}

TEST_F(DoorsHttpTest, TheBannerTellsWhichDoorsAreClosed) {
  // Only two variables are set, so the expected line also pins the defaults of the others: reads
  // and uploads open, and a 256 MiB floor.
  ServerProcess server(
      ServerProcess::Settings{{"CM_SIGNUP", "admin"}, {"CM_LOGIN_FAILURES_PER_MINUTE", "7"}});
  ASSERT_TRUE(server.Serving()) << server.ErrorLog();
  EXPECT_NE(server.ErrorLog().find(
                "Doors: account creation admin token only; contract reads open; uploads and "
                "downloads open; failed logins 7 per minute per account name or client address; "
                "upload free-space floor 256 MiB"),
            std::string::npos)
      << server.ErrorLog();
}

TEST_F(DoorsHttpTest, ABadValueStopsTheStartWithOneLineNamingTheVariable) {
  const std::pair<const char*, const char*> cases[] = {
      {"CM_SIGNUP", "closed"},          {"CM_READS_NEED_TOKEN", "yes"},
      {"CM_UPLOADS_NEED_TOKEN", "2"},   {"CM_LOGIN_FAILURES_PER_MINUTE", "-3"},
      {"CM_UPLOAD_MIN_FREE_MIB", "1G"},
  };
  for (const auto& [variable, value] : cases) {
    SCOPED_TRACE(variable);
    ServerProcess server(ServerProcess::Settings{{variable, value}});
    EXPECT_FALSE(server.Serving());
    EXPECT_EQ(server.WaitForExit(), 1);
    const std::string log = server.ErrorLog();
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(log.rfind(variable, 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // The rejected value must not be echoed. As this searches the whole log, the message for
    // CM_UPLOADS_NEED_TOKEN may not contain the digit 2 anywhere.
    EXPECT_EQ(log.find(value), std::string::npos) << log;
  }
}

TEST_F(DoorsHttpTest, FailedLoginsStopTheNameAndTheAddressForAMinute) {
  const std::string alice = Unique("alice"), bob = Unique("bob");
  // Both accounts are created through the test's own server, yet the limited one below must know
  // them, so the two servers have to share a database.
  ASSERT_FALSE(test::LoginAs(alice, "secret1").empty());
  ASSERT_FALSE(test::LoginAs(bob, "secret1").empty());
  // The JSON is put together by concatenation, so names and passwords must not contain characters
  // that need escaping.
  auto login = [](const ServerProcess& server, const std::string& name,
                  const std::string& password) {
    return test::HttpRequestAt(server.BaseUrl(), "POST", "/api/login",
                               {{"Content-Type", "application/json"}},
                               R"({"account":")" + name + R"(","password":")" + password + R"("})");
  };
  constexpr std::string_view kWrong = "账号/密码不正确";

  ServerProcess server(ServerProcess::Settings{{"CM_LOGIN_FAILURES_PER_MINUTE", "3"}});
  ASSERT_TRUE(server.Serving()) << server.ErrorLog();
  // A baseline: the password works on this server, so its later refusal can only come from the
  // limit.
  EXPECT_NE(login(server, alice, "secret1").body.find("\"token\""), std::string::npos);
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(login(server, alice, "wrong-" + std::to_string(i)).body.find(kWrong),
              std::string::npos);
  // Over the limit: the right password gets the same answer, for the name and for every name
  // from this address (each request came on a connection of its own).
  EXPECT_NE(login(server, alice, "secret1").body.find(kWrong), std::string::npos);
  // Bob has no failures of his own, so this refusal shows the count kept for the address.
  EXPECT_NE(login(server, bob, "secret1").body.find(kWrong), std::string::npos);
  // An unknown name answers alike: no account-existence oracle.
  EXPECT_EQ(login(server, alice, "secret1").body, login(server, Unique("nobody"), "x1").body);

  // The counts belong to that process: the test's own server (no limit) is not affected.
  EXPECT_FALSE(test::LoginAs(alice, "secret1").empty());
}

TEST_F(DoorsHttpTest, AnUploadThatWouldLeaveTooLittleFreeSpaceIsRefusedBeforeItIsWritten) {
  const std::string form =
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.pdf\"\r\n"
      "Content-Type: application/pdf\r\n\r\n%PDF-1.4 tiny\r\n--B--\r\n";
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "multipart/form-data; boundary=B"}};
  // The first floor is 2^40 MiB, which is 2^60 bytes and still fits a signed 64-bit integer. files
  // is the number of entries expected in the server's public directory afterwards.
  const struct {
    const char* floor_mib;
    const char* msg;
    std::size_t files;
  } cases[] = {
      {"1099511627776", "上传失败", 0},  // more than any disk holds: refused, nothing written
      {"1", "上传成功", 1},
      {"0", "上传成功", 1},  // no check
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.floor_mib);
    ServerProcess server(ServerProcess::Settings{{"CM_UPLOAD_MIN_FREE_MIB", c.floor_mib}});
    ASSERT_TRUE(server.Serving()) << server.ErrorLog();
    auto res = test::HttpRequestAt(server.BaseUrl(), "POST", "/api/upload", headers, form);
    // A refused upload also answers 200, so only the message and the file count tell the cases
    // apart.
    EXPECT_EQ(res.status, 200);
    EXPECT_NE(res.body.find(c.msg), std::string::npos) << res.body;
    std::size_t files = 0;
    // The iterator throws if the directory does not exist, so it must be there even when the
    // upload was refused. It does not descend, and counts direct entries only.
    for (const auto& entry : fs::directory_iterator(server.WorkDir() / "public")) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, c.files);
  }
}

}  // namespace
}  // namespace cm
