// Malformed and hostile requests across every endpoint, through HTTP against the running server:
// each gets a clear error in its endpoint's answer form, the server stays up, and nothing that a
// refused request could have written reaches the database or the upload directory.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "comm/functions.h"
#include "conf/project.h"
#include "support/http_client.h"
#include "support/test_env.h"
#include "web/utils/utils.h"

namespace cm {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

// How an answer must look.
enum class Form {
  kEnvelope,  // {"code": <code>, "msg": ...}
  kResModel,  // the token check's {"code": "501", "msg": ..., "data": null}
  kCatchAll,  // {"code": -1, "msg": "请求错误，请检查"}
};

// One request and the answer it must get. The table fills it by position, so a new field belongs
// at the end with a default, as the last four have; a field put in between would shift the values
// of the cases.
struct Case {
  const char* what;
  std::string method;  // empty: `raw` is sent as it stands on a fresh connection
  std::string target;
  Headers headers;
  std::string body;
  std::vector<int> statuses;  // any of these
  Form form;
  // Cases answered with success set 0; the other two forms ignore this, since their code is
  // compared with a fixed value.
  int code = -1;         // for kEnvelope
  std::string msg = {};  // exact "msg" when not empty
  std::string raw = {};
  std::string must_not_contain = {};  // text that must not appear anywhere in the answer
};

constexpr std::string_view kCatchAllMsg = "请求错误，请检查";

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Builds a three-part token whose header and signature need not agree: the header text is free,
// and digest and key alone decide the signature. That lets a case claim RS256 while being signed
// with HMAC-SHA256.
std::string Token(std::string_view header, std::string_view claims, Digest digest,
                  std::string_view key) {
  // The signature covers the encoded header and claims with the dot between them, not the JSON
  // texts.
  std::string signed_part = Base64UrlEncode(header) + "." + Base64UrlEncode(claims);
  return signed_part + "." + Base64UrlEncode(Hmac(digest, key, signed_part));
}

// The claims of a token issued ten seconds ago, so that iat is already past on the server's clock.
// The identity abc is not an encrypted account id, so a token made from these can pass the token
// check but names no account.
std::string Claims(std::int64_t exp) {
  return R"({"identity":"abc","iss":"cm","iat":)" + std::to_string(Now() - 10) + R"(,"exp":)" +
         std::to_string(exp) + "}";
}

// A checksum of every table, and the files of the upload directory.
struct Snapshot {
  // By table name; a table whose checksum could not be read has no entry.
  std::map<std::string, std::string> tables;
  // Counts regular files directly in the directory, not their contents or subdirectories.
  std::size_t public_files = 0;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Must be the directory the running server writes to, or the file count proves nothing. Without
// the variable the path is relative to the directory the tests run in.
fs::path PublicDir() {
  const char* dir = std::getenv("CM_TEST_WEB_DIR");
  return fs::path(dir ? dir : "web") / "public";
}

// Reads all twelve tables through the test engine, past the HTTP server, so a write shows up even
// when the answer was an error. Checksums depend on the row data, so other tests that write to
// these tables during the run would also change the result.
Snapshot TakeSnapshot() {
  Snapshot snapshot;
  for (const char* table :
       {"cm_project", "cm_project_account", "cm_permission_account", "cm_bid_account",
        "cm_bidsection", "cm_tree", "cm_tree_contracts", "cm_contracts", "cm_contracts_return",
        "cm_contracts_paid", "cm_annex", "cm_upload"}) {
    auto result = test::TestEngine().Query(std::string("CHECKSUM TABLE ") + table, {});
    EXPECT_FALSE(result.err) << table << ": " << result.err.Text();
    // The row holds the table name and then the checksum, which may be NULL and is then kept as
    // text so that it still compares.
    if (!result.err && !result.value.rows.empty() && result.value.rows[0].size() > 1)
      snapshot.tables[table] = result.value.rows[0][1].value_or("NULL");
  }
  // With an error code a missing directory gives an empty listing and a count of 0 instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(PublicDir(), ec))
    snapshot.public_files += entry.is_regular_file();
  return snapshot;
}

// Status and body of a raw answer ("HTTP/1.1 431 ...\r\n...\r\n\r\n{...}").
std::pair<int, std::string> SplitRaw(const std::string& answer) {
  // Stays 0 when the answer is empty or not HTTP/1.x, and no case lists 0 as a status, so a
  // dropped connection fails its case.
  int status = 0;
  // The version takes eight characters and a space, so the code sits at 9 to 11 and twelve
  // characters are needed: HTTP/1.1 431 gives 431.
  if (answer.rfind("HTTP/1.", 0) == 0 && answer.size() >= 12)
    status = std::atoi(answer.substr(9, 3).c_str());
  // The first blank line ends the headers; without one the body is empty and the JSON check fails.
  std::size_t end = answer.find("\r\n\r\n");
  return {status, end == std::string::npos ? std::string() : answer.substr(end + 4)};
}

// Holds one logged-in account for the suite. The account is created before the test body runs, so
// its row is already part of the first snapshot.
class BadInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::LoadTestSettings();
    // The name depends on the pid alone. If that account is left from an earlier run, creating it
    // fails, but the password is the same and the login below still works, so the creation's
    // answer does not matter.
    std::string credentials =
        R"({"account":"hostile)" + std::to_string(getpid()) + R"(","password":"secret1"})";
    Headers json = {{"Content-Type", "application/json"}};
    test::HttpRequest("POST", "/api/login/create/account", json, credentials);
    test::HttpResponse login = test::HttpRequest("POST", "/api/login", json, credentials);
    rapidjson::Document doc;
    doc.Parse(login.body.c_str());
    // Checked before the member access, because rapidjson asserts on a missing member.
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("result")) << login.body;
    token_ = doc["result"]["token"].GetString();
  }

  static Headers Json() { return {{"Content-Type", "application/json"}}; }
  static Headers JsonWithToken() {
    return {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token_}};
  }
  // Takes the token as given, well-formed or not; JsonWithToken uses the one from the login.
  static Headers Bearer(std::string_view token) {
    return {{"Content-Type", "application/json"},
            {"Authorization", "Bearer " + std::string(token)}};
  }

  static std::string token_;
};
std::string BadInputTest::token_;

// Builds a form with one file part. Boundary and file name go in unescaped, so a line break in the
// name really splits the part's header. With boundary b0 the body opens with --b0 and closes with
// --b0--.
std::string Multipart(std::string_view boundary, std::string_view filename,
                      std::string_view data = "%PDF-1.4 x") {
  std::string body = "--";
  body.append(boundary).append("\r\nContent-Disposition: form-data; name=\"file\"; filename=\"");
  body.append(filename).append("\"\r\nContent-Type: application/pdf\r\n\r\n").append(data);
  body.append("\r\n--").append(boundary).append("--\r\n");
  return body;
}

// Separate from the body, so that a case can announce a boundary the body does not use.
Headers MultipartType(std::string_view boundary) {
  return {{"Content-Type", "multipart/form-data; boundary=" + std::string(boundary)}};
}

// Sends each case of one table to the running server and checks status, answer form and message,
// between two snapshots of the stored data. A refused request that still wrote something passes
// its own checks and is caught by the comparison at the end.
TEST_F(BadInputTest, EveryHostileRequestGetsAClearErrorAndChangesNothing) {
  // The signing secret shared with the server. With another one, the expired token would be
  // refused for its signature rather than its date.
  const std::string key = conf::Get().SignSecret;
  // 10485760 bytes, below the body limit, since these requests are expected to be read and
  // answered with status 200.
  const std::string huge(10 * 1024 * 1024, 'a');
  // 200000 balanced brackets are valid JSON, so only the depth can be the trouble: a parser that
  // calls itself for each level would need 100000 nested calls.
  const std::string deep_json = std::string(100000, '[') + std::string(100000, ']');
  // A well-formed encrypted id with, as the cases expect, no row behind it. It gets past the id
  // parsing, so they reach the lookup; it serves as an unknown document id too.
  const std::string unknown_section = web::EncryptId(987654321);
  const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";
  // An hour ahead, so expiry is not the reason these tokens are refused.
  const std::string good_claims = Claims(Now() + 3600);
  std::string tampered = Token(hs256, good_claims, Digest::kSha256, key);
  {
    // Same signature over other claims: the identity of someone else.
    std::size_t dot = tampered.find('.');
    std::size_t dot2 = tampered.find('.', dot + 1);
    // H.C.S becomes H.X.S: the header with its dot, the new claims, then everything from the
    // second dot. The far exp leaves the signature as the only thing wrong.
    tampered = tampered.substr(0, dot + 1) +
               Base64UrlEncode(R"({"identity":"other","iss":"cm","exp":9999999999})") +
               tampered.substr(dot2);
  }
  // Ends in a dot, so there are three segments with an empty signature. Without the dot it would
  // be refused for its segment count instead.
  const std::string alg_none =
      Base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + Base64UrlEncode(good_claims) + ".";
  // The header names a public-key algorithm while the signature is an HMAC with the shared secret;
  // the expected message is about the key's type, so the signature is not the reason given.
  const std::string rs256 =
      Token(R"({"alg":"RS256","typ":"JWT"})", good_claims, Digest::kSha256, key);
  // Correctly signed for what its header says, so the algorithm alone must get it refused.
  const std::string hs512 =
      Token(R"({"alg":"HS512","typ":"JWT"})", good_claims, Digest::kSha512, key);
  // Signed correctly and a minute past its exp, which lets it reach the expiry check.
  const std::string expired = Token(hs256, Claims(Now() - 60), Digest::kSha256, key);
  const std::string foreign_key = Token(hs256, good_claims, Digest::kSha256, "0000000000000000");
  // A token that passes the token check. Its identity decodes to no account, so the refusal comes
  // from the endpoint, as an envelope with status 200 instead of 401.
  const std::string bad_identity = Token(hs256, good_claims, Digest::kSha256, key);

  const Form env = Form::kEnvelope, res = Form::kResModel, all = Form::kCatchAll;
  // Errors of the endpoints themselves also arrive with status 200; the code in the body tells
  // them apart from success.
  const std::vector<int> ok = {200};
  const std::vector<int> unauthorized = {401};
  // A path outside the served directory may be refused as a bad request or as not found; both are
  // accepted.
  const std::vector<int> refused = {400, 404};
  const std::string_view kBadToken = "Authorization header format must be Bearer {token}";

  // A case with an empty method is sent raw: a request line alone is completed after the table,
  // while text that already has a line break goes out unchanged, so framing cases must bring their
  // own blank line. Section reads expect code 0 even for an id that cannot be decoded. The NUL
  // header case passes an explicit length, because a plain literal would end at the NUL. The
  // traversal cases also name text from the target file that must not come back.
  std::vector<Case> cases = {
      // ---- login: broken and hostile JSON
      {"login: broken JSON", "POST", "/api/login", Json(), R"({"account":)", ok, env},
      {"login: JSON array", "POST", "/api/login", Json(), "[]", ok, env},
      {"login: account is a number", "POST", "/api/login", Json(),
       R"({"account":123,"password":"secret1"})", ok, env},
      {"login: account is null", "POST", "/api/login", Json(),
       R"({"account":null,"password":"secret1"})", ok, env},
      {"login: password is an object", "POST", "/api/login", Json(),
       R"({"account":"someone","password":{"a":1}})", ok, env},
      {"login: number beyond double", "POST", "/api/login", Json(),
       R"({"account":1e999999,"password":"secret1"})", ok, env},
      {"login: invalid UTF-8", "POST", "/api/login", Json(),
       "{\"account\":\"\xff\xfe\xc3\",\"password\":\"secret1\"}", ok, env},
      {"login: 10 MB account", "POST", "/api/login", Json(),
       R"({"account":")" + huge + R"(","password":"secret1"})", ok, env, -1,
       "账号最少要输入3个字符."},
      {"login: NUL inside the account", "POST", "/api/login", Json(),
       R"({"account":"ab\u0000cd","password":"secret1"})", ok, env, -1, "账号/密码不正确"},
      {"login: SQL in the account", "POST", "/api/login", Json(),
       R"({"account":"x' OR '1'='1","password":"x' OR '1'='1"})", ok, env, -1, "账号/密码不正确"},
      {"login: empty body", "POST", "/api/login", Json(), "", ok, env},
      {"login: nesting 100000 deep", "POST", "/api/login", Json(), deep_json, ok, env},
      {"login: duplicate keys", "POST", "/api/login", Json(),
       R"({"account":"nobody1","account":"nobody2","password":"secret1"})", ok, env, -1,
       "账号/密码不正确"},
      {"login: trailing garbage", "POST", "/api/login", Json(),
       R"({"account":"nobody","password":"secret1"} xyz)", ok, env},

      // ---- account creation (a refused creation inserts nothing)
      {"create: broken JSON", "POST", "/api/login/create/account", Json(), "{", ok, env},
      {"create: 51-byte account", "POST", "/api/login/create/account", Json(),
       R"({"account":")" + std::string(51, 'n') + R"(","password":"secret1"})", ok, env},
      {"create: 10 MB password", "POST", "/api/login/create/account", Json(),
       R"({"account":"bigpass","password":")" + huge + R"("})", ok, env},
      {"create: invalid UTF-8 account", "POST", "/api/login/create/account", Json(),
       "{\"account\":\"a\xff\xfe\",\"password\":\"secret1\"}", ok, env},
      {"create: password is a number", "POST", "/api/login/create/account", Json(),
       R"({"account":"numpass","password":123456})", ok, env},
      {"create: nesting 100000 deep", "POST", "/api/login/create/account", Json(), deep_json, ok,
       env},

      // ---- the token check
      {"profile: no token",
       "GET",
       "/api/projectAccount",
       {},
       "",
       unauthorized,
       res,
       0,
       "required authorization token not found"},
      {"profile: Token scheme",
       "GET",
       "/api/projectAccount",
       {{"Authorization", "Token abc"}},
       "",
       unauthorized,
       res,
       0,
       std::string(kBadToken)},
      {"profile: two spaces",
       "GET",
       "/api/projectAccount",
       {{"Authorization", "Bearer  abc"}},
       "",
       unauthorized,
       res,
       0,
       std::string(kBadToken)},
      {"profile: two segments", "GET", "/api/projectAccount", Bearer("a.b"), "", unauthorized, res,
       0, "token contains an invalid number of segments"},
      {"profile: alg none", "GET", "/api/projectAccount", Bearer(alg_none), "", unauthorized, res,
       0, "'none' signature type is not allowed"},
      {"profile: HS512 with the right key", "GET", "/api/projectAccount", Bearer(hs512), "",
       unauthorized, res, 0, "Expected HS256 signing method but token specified HS512"},
      {"profile: RS256", "GET", "/api/projectAccount", Bearer(rs256), "", unauthorized, res, 0,
       "key is of invalid type"},
      {"profile: tampered claims", "GET", "/api/projectAccount", Bearer(tampered), "", unauthorized,
       res, 0, "signature is invalid"},
      {"profile: another key", "GET", "/api/projectAccount", Bearer(foreign_key), "", unauthorized,
       res, 0, "signature is invalid"},
      {"profile: expired", "GET", "/api/projectAccount", Bearer(expired), "", unauthorized, res, 0,
       "Token is expired"},
      {"profile: segments that are not JSON", "GET", "/api/projectAccount",
       Bearer("bm90IGpzb24.bm90IGpzb24.c2ln"), "", unauthorized, res},
      {"profile: 8 KB of junk", "GET", "/api/projectAccount", Bearer(std::string(8000, 'x')), "",
       unauthorized, res, 0, "token contains an invalid number of segments"},
      {"profile: junk header before a good one",
       "GET",
       "/api/projectAccount",
       {{"Authorization", "junk"}, {"Authorization", "Bearer " + token_}},
       "",
       unauthorized,
       res,
       0,
       std::string(kBadToken)},
      {"profile: signed, identity not ours", "GET", "/api/projectAccount", Bearer(bad_identity), "",
       ok, env},

      // ---- section reading (GET needs no token)
      {"tree: undecodable query", "GET", "/api/contract/section/all?id=%ZZ", {}, "", ok, env, 0},
      {"section: id of NUL", "GET", "/api/contract/section?id=%00", {}, "", ok, env, 0},
      {"section: 10 KB id",
       "GET",
       "/api/contract/section?id=" + std::string(10000, 'A'),
       {},
       "",
       ok,
       env,
       0},
      {"section: SQL as id",
       "GET",
       "/api/contract/section?id=1%27%20OR%201%3D1",
       {},
       "",
       ok,
       env,
       0},

      // ---- section editing with a valid token: refused requests change no row
      {"add: broken JSON", "POST", "/api/contract/section/add", JsonWithToken(), "{\"id\":", ok,
       env},
      {"add: id is a number", "POST", "/api/contract/section/add", JsonWithToken(), R"({"id":4})",
       ok, env},
      {"add: 10 MB name under an unknown section", "POST", "/api/contract/section/add",
       JsonWithToken(), R"({"id":")" + unknown_section + R"(","name":")" + huge + R"("})", ok, env,
       -1, "未找到合同项目节"},
      {"add: forged id", "POST", "/api/contract/section/add", JsonWithToken(),
       R"({"id":"AAAAAAAAAAAAAAAAAAAAAA"})", ok, env, -1, "ID 解析错误"},
      {"save: id beyond double", "POST", "/api/contract/section/save", JsonWithToken(),
       R"({"id":1e400,"name":"x"})", ok, env, -1, "解析参数出错"},
      {"save: nesting 100000 deep", "POST", "/api/contract/section/save", JsonWithToken(),
       deep_json, ok, env, -1, "解析参数出错"},
      {"code: unknown section", "POST", "/api/contract/section/code", JsonWithToken(),
       R"({"id":")" + unknown_section + R"(","name":"x"})", ok, env, -1, "未找到合同项目节"},
      {"delete: invalid UTF-8 id", "DELETE", "/api/contract/section", JsonWithToken(),
       "{\"id\":\"\xff\xfe\"}", ok, env, -1, "ID 解析错误"},
      {"delete: no body", "DELETE", "/api/contract/section", JsonWithToken(), "", ok, env, -1,
       "解析参数出错"},
      {"depth: operation is a number", "POST", "/api/contract/section/depth", JsonWithToken(),
       R"({"id":")" + unknown_section + R"(","operation":7})", ok, env},
      {"serial: broken JSON", "POST", "/api/contract/section/serial", JsonWithToken(), "{]", ok,
       env},
      {"serial update: serial is text", "POST", "/api/contract/section/serial/update",
       JsonWithToken(), R"({"id":")" + unknown_section + R"(","serial":"abc"})", ok, env},
      {"serial update: serial beyond int64", "POST", "/api/contract/section/serial/update",
       JsonWithToken(), R"({"id":")" + unknown_section + R"(","serial":99999999999999999999})", ok,
       env},
      {"attach: broken JSON", "POST", "/api/contract/file", JsonWithToken(), "{{", ok, env},
      {"attach: forged ids", "POST", "/api/contract/file", JsonWithToken(),
       R"({"id":"zz","fileId":"zz"})", ok, env},
      {"add: no token", "POST", "/api/contract/section/add", Json(), "{}", unauthorized, res, 0,
       "required authorization token not found"},
      {"delete: alg none", "DELETE", "/api/contract/section", Bearer(alg_none), "{}", unauthorized,
       res, 0, "'none' signature type is not allowed"},
      {"template: tampered token", "POST", "/api/contract/section/template", Bearer(tampered), "",
       unauthorized, res, 0, "signature is invalid"},

      // ---- upload: bad multipart, hostile file names (nothing written, no row)
      {"upload: no content type",
       "POST",
       "/api/upload",
       {},
       Multipart("b0", "a.pdf"),
       ok,
       env,
       -1,
       "上传失败"},
      {"upload: no boundary",
       "POST",
       "/api/upload",
       {{"Content-Type", "multipart/form-data"}},
       Multipart("b1", "a.pdf"),
       ok,
       env,
       -1,
       "上传失败"},
      {"upload: other boundary", "POST", "/api/upload", MultipartType("elsewhere"),
       Multipart("b2", "a.pdf"), ok, env, -1, "上传失败"},
      {"upload: unterminated", "POST", "/api/upload", MultipartType("b3"),
       "--b3\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.pdf\"\r\n\r\nxx", ok,
       env, -1, "上传失败"},
      {"upload: CRLF in the file name", "POST", "/api/upload", MultipartType("b4"),
       Multipart("b4", "a\r\nSet-Cookie: x=1.pdf"), ok, env, -1, "上传失败"},
      {"upload: file name ..", "POST", "/api/upload", MultipartType("b5"), Multipart("b5", ".."),
       ok, env, -1, "上传失败"},
      {"upload: file name ../../", "POST", "/api/upload", MultipartType("b6"),
       Multipart("b6", "../../"), ok, env, -1, "上传失败"},
      {"upload: 100 KB boundary fills the header",
       "POST",
       "/api/upload",
       MultipartType(std::string(100000, 'q')),
       Multipart("b7", "a.pdf"),
       {431},
       all},
      {"upload: unterminated quoted boundary",
       "POST",
       "/api/upload",
       {{"Content-Type", "multipart/form-data; boundary=\"b9"}},
       Multipart("b9", "a.pdf"),
       ok,
       env,
       -1,
       "上传失败"},
      {"upload: empty body", "POST", "/api/upload", MultipartType("b8"), "", ok, env, -1,
       "上传失败"},

      // ---- download
      {"download: forged id",
       "GET",
       "/api/upload/file?id=not-an-id",
       {},
       "",
       ok,
       env,
       -1,
       "解析异常,请检查参数"},
      {"download: NUL id",
       "GET",
       "/api/upload/file?id=%00",
       {},
       "",
       ok,
       env,
       -1,
       "解析异常,请检查参数"},
      {"download: path as id",
       "GET",
       "/api/upload/file?id=..%2F..%2Fetc%2Fpasswd",
       {},
       "",
       ok,
       env,
       -1,
       "解析异常,请检查参数"},
      {"download: unknown document",
       "GET",
       "/api/upload/file?id=" + unknown_section,
       {},
       "",
       {404},
       all},

      // ---- methods and paths the route table does not list
      {"GET of a POST route", "GET", "/api/login", {}, "", {404}, all},
      {"PUT of a contract route",
       "PUT",
       "/api/contract/section/add",
       JsonWithToken(),
       "{}",
       {404},
       all},
      {"POST of the signature", "POST", "/api/oss/signature", Json(), "{}", {404}, all},

      // ---- static directories: traversal in every spelling (sent raw, no client clean-up)
      {"public: ../",
       "",
       "",
       {},
       "",
       refused,
       all,
       -1,
       "",
       "GET /public/../../../etc/passwd",
       "root:"},
      {"public: %2e%2e",
       "",
       "",
       {},
       "",
       refused,
       all,
       -1,
       "",
       "GET /public/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
       "root:"},
      {"public: double-encoded",
       "",
       "",
       {},
       "",
       refused,
       all,
       -1,
       "",
       "GET /public/%252e%252e/%252e%252e/etc/passwd",
       "root:"},
      {"public: ..%2f",
       "",
       "",
       {},
       "",
       refused,
       all,
       -1,
       "",
       "GET /public/..%2f..%2f..%2fetc%2fpasswd",
       "root:"},
      {"public: NUL", "", "", {}, "", refused, all, -1, "", "GET /public/a%00.pdf"},
      {"docs: ../ into the sources",
       "",
       "",
       {},
       "",
       refused,
       all,
       -1,
       "",
       "GET /docs/../../src/web/main.cpp",
       "#include"},
      {"docs: %2e%2e into the sources",
       "",
       "",
       {},
       "",
       refused,
       all,
       -1,
       "",
       "GET /docs/%2e%2e/%2e%2e/src/web/main.cpp",
       "#include"},
      {"docs: NUL after the name",
       "",
       "",
       {},
       "",
       refused,
       all,
       -1,
       "",
       "GET /docs/swagger.json%00"},
      {"swagger: ../",
       "",
       "",
       {},
       "",
       refused,
       all,
       -1,
       "",
       "GET /swagger/../../../etc/passwd",
       "root:"},
      {"swagger: %2e%2e",
       "",
       "",
       {},
       "",
       refused,
       all,
       -1,
       "",
       "GET /swagger/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
       "root:"},
      {"swagger: backslashes",
       "",
       "",
       {},
       "",
       refused,
       all,
       -1,
       "",
       "GET /swagger/..%5c..%5c..%5cetc%5cpasswd",
       "root:"},

      // ---- HTTP framing
      {"header of 100 KB",
       "",
       "",
       {},
       "",
       {431, 400},
       all,
       -1,
       "",
       "GET /api/oss/signature HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100000, 'h') +
           "\r\n\r\n"},
      {"body over the limit",
       "",
       "",
       {},
       "",
       {413},
       all,
       -1,
       "",
       "POST /api/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999999\r\n\r\nabc"},
      {"request line of garbage", "", "", {}, "", {400}, all, -1, "", "HELLO\r\n\r\n"},
      {"unknown HTTP version",
       "",
       "",
       {},
       "",
       {400},
       all,
       -1,
       "",
       "GET / HTTP/9.9\r\nHost: x\r\n\r\n"},
      {"negative Content-Length",
       "",
       "",
       {},
       "",
       {400},
       all,
       -1,
       "",
       "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n"},
      {"two Content-Lengths",
       "",
       "",
       {},
       "",
       {400},
       all,
       -1,
       "",
       "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 7\r\n\r\n{}"},
      {"bad chunk size",
       "",
       "",
       {},
       "",
       {400},
       all,
       -1,
       "",
       "POST /api/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n"
       "\r\n"},
      {"header without a colon",
       "",
       "",
       {},
       "",
       {400},
       all,
       -1,
       "",
       "GET /api/oss/signature HTTP/1.1\r\nHost x\r\n\r\n"},
      {"NUL in a header",
       "",
       "",
       {},
       "",
       {400},
       all,
       -1,
       "",
       std::string("GET /api/oss/signature HTTP/1.1\r\nX-A: a\0b\r\n\r\n", 46)},
      {"absolute target",
       "",
       "",
       {},
       "",
       {400},
       all,
       -1,
       "",
       "GET http://evil.example/api/oss/signature HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"CRLF encoded in the path",
       "",
       "",
       {},
       "",
       {404},
       all,
       -1,
       "",
       "GET /api/oss/sig%0d%0aSet-Cookie:%20pwned=1 HTTP/1.1\r\nHost: x\r\n\r\n",
       "\r\nSet-Cookie: pwned"},
  };
  // Raw cases are one request line (or more) without the final blank line: complete them.
  for (Case& c : cases)
    if (!c.raw.empty() && c.raw.find("\r\n") == std::string::npos)
      c.raw += " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  // A lower bound, so that losing a large part of the table is noticed.
  ASSERT_GE(cases.size(), 60u);

  // Taken after the suite's login and before the first case, so the suite's own account does not
  // count as a difference.
  const Snapshot before = TakeSnapshot();
  // Twelve is the length of the table list in TakeSnapshot; adding a table there needs a change
  // here. A table that could not be read would otherwise compare equal by being absent both times.
  ASSERT_EQ(before.tables.size(), 12u) << "every table has a checksum";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int status = 0;
    std::string body, whole;
    if (c.method.empty()) {
      whole = test::RawExchange(c.raw, 5000);
      std::tie(status, body) = SplitRaw(whole);
    } else {
      test::HttpResponse r = test::HttpRequest(c.method, c.target, c.headers, c.body);
      status = r.status;
      body = r.body;
      whole = r.body;
      // Headers join the text to search, so forbidden text is found there as well; a raw answer
      // already contains them.
      for (const auto& [name, value] : r.headers) whole += name + ": " + value + "\n";
    }
    // A failed status does not stop the case, so the body is checked and shown too.
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end())
        << "status " << status << ", answer " << body.substr(0, 300);
    if (!c.must_not_contain.empty()) {
      EXPECT_EQ(whole.find(c.must_not_contain), std::string::npos) << whole.substr(0, 300);
    }

    rapidjson::Document json;
    json.Parse(body.c_str());
    // A wrong shape ends the whole test, not just this case, because reading the members below
    // would trip rapidjson's own assertions.
    ASSERT_TRUE(json.IsObject() && json.HasMember("code") && json.HasMember("msg") &&
                json["msg"].IsString())
        << "status " << status << ", answer " << body.substr(0, 300);
    const std::string msg = json["msg"].GetString();
    // The type of code differs between the forms: a number in the envelope and the catch-all, a
    // string in the token check's answer.
    switch (c.form) {
      case Form::kEnvelope:
        ASSERT_TRUE(json["code"].IsInt());
        EXPECT_EQ(json["code"].GetInt(), c.code) << msg;
        // Success may come with an empty message; an error must say something.
        if (c.code != 0) {
          EXPECT_FALSE(msg.empty());
        }
        break;
      case Form::kResModel:
        ASSERT_TRUE(json["code"].IsString());
        EXPECT_EQ(std::string(json["code"].GetString()), "501");
        EXPECT_TRUE(json.HasMember("data") && json["data"].IsNull());
        EXPECT_FALSE(msg.empty());
        break;
      case Form::kCatchAll:
        ASSERT_TRUE(json["code"].IsInt());
        EXPECT_EQ(json["code"].GetInt(), -1);
        // The catch-all gives one fixed text whatever went wrong, so its cases leave msg empty.
        EXPECT_EQ(msg, kCatchAllMsg);
        break;
    }
    if (!c.msg.empty()) {
      EXPECT_EQ(msg, c.msg);
    }
  }

  // Still serving, and nothing was written.
  test::HttpResponse alive = test::HttpRequest("GET", "/api/oss/signature");
  // Needs no token and no stored id, and comes after all cases, so it fails if one of them brought
  // the server down.
  EXPECT_EQ(alive.status, 200);
  // Matched as text, so the blank after the colon belongs to the expected layout.
  EXPECT_NE(alive.body.find("\"code\": 0"), std::string::npos) << alive.body;
  // Compares the twelve checksums and the file count; the message cannot tell which case did it,
  // so narrow the table to find out.
  EXPECT_TRUE(TakeSnapshot() == before) << "a refused request changed a table or wrote a file";
}

}  // namespace
}  // namespace cm
