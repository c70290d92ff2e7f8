// The running service (CM_TEST_BASE_URL): identity headers, the catch-all answer, static
// directories, the OpenAPI UI and the limits of the HTTP layer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "support/http_client.h"

namespace cm::test {
namespace {

namespace fs = std::filesystem;

// Compared byte for byte, final newline included. The eight characters of the message take three
// bytes each in UTF-8, so size() is 54, the number a Content-Length must carry.
constexpr std::string_view kCatchAllBody =
    "{\n  \"code\": -1,\n  \"msg\": \"请求错误，请检查\"\n}\n";

// A GTEST_SKIP in SetUp also keeps the test body from running, so the tests need no check of their
// own.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (BaseUrl().empty()) GTEST_SKIP() << "CM_TEST_BASE_URL is not set";
  }
};

// "72h3m0.5s", "1.5ms", "12µs" -> nanoseconds.
double ParseDuration(const std::string& text) {
  // "ms" stands before "m" because the first alternative that matches wins: with "m" first,
  // "1.5ms" would be read as 1.5 minutes.
  static const std::regex part("([0-9.]+)(h|ms|m|µs|ns|s)");
  double total = 0;
  // Sums the parts: "72h3m0.5s" gives 259200e9 + 180e9 + 0.5e9 = 259380.5e9. Text that fits no
  // part is skipped without an error, so a string with no duration in it yields 0.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), part); it != std::sregex_iterator();
       ++it) {
    const double value = std::stod((*it)[1]);
    const std::string unit = (*it)[2];
    const double scale = unit == "h"    ? 3600e9
                         : unit == "m"  ? 60e9
                         : unit == "s"  ? 1e9
                         : unit == "ms" ? 1e6
                         : unit == "µs" ? 1e3
                                        : 1;
    total += value * scale;
  }
  return total;
}

// The App-Since pattern must match the whole value, and its last part is required: "1h0m0s" and
// "1.5ms" pass, "1h" does not.
void ExpectIdentity(const HttpResponse& res) {
  EXPECT_EQ(res.Header("App-Name"), "筑联台账平台");
  EXPECT_EQ(res.Header("App-Owner"), "青禾科技");
  EXPECT_TRUE(std::regex_match(res.Header("App-Since"),
                               std::regex("([0-9]+h)?([0-9]+m)?[0-9]+(\\.[0-9]+)?(s|ms|µs|ns)")))
      << res.Header("App-Since");
}

TEST_F(AppTest, EveryKindOfAnswerCarriesTheIdentityHeaders) {
  const struct {
    const char* method;
    const char* target;
    int status;
  } cases[] = {
      {"POST", "/api/contract/section/add", 401},
      {"GET", "/docs/swagger.json", 200},
      {"GET", "/swagger/", 200},
      {"GET", "/swagger/swagger-ui.css", 200},
      {"GET", "/swagger/swagger-initializer.js", 200},
      {"GET", "/no/such/path", 404},
      {"GET", "/public/no-such-file.pdf", 404},
      {"HEAD", "/docs/swagger.json", 200},
  };
  // The table mixes API, static, UI and unrouted targets, since each may be answered by different
  // code and the headers must not depend on which one ran.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto res = HttpRequest(c.method, c.target);
    EXPECT_EQ(res.status, c.status);
    ExpectIdentity(res);
  }
  // Answers the HTTP layer makes before any route runs, too.
  std::string raw = RawExchange("BROKEN\r\n\r\n");
  // The request line has no target and no version, so no route can be chosen for it. The search is
  // over the raw bytes of the answer, head included.
  EXPECT_NE(raw.find("App-Name: 筑联台账平台"), std::string::npos) << raw;
}

TEST_F(AppTest, AppSinceGrows) {
  const double first = ParseDuration(HttpRequest("GET", "/no/such/path").Header("App-Since"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double second = ParseDuration(HttpRequest("GET", "/no/such/path").Header("App-Since"));
  // Also fails when the header could not be parsed, as ParseDuration then returns 0.
  EXPECT_GT(first, 0);
  // 20e6 ns is the 20 ms slept between the two answers. There is no upper bound, so a slow machine
  // does not fail the test.
  EXPECT_GE(second - first, 20e6);
}

TEST_F(AppTest, UnroutedRequestsGetTheCatchAllAnswer) {
  // The PUT goes to a path that answers 401 to POST in the table above: a known path with the
  // wrong method must give 404 like an unknown one, not 405.
  for (auto [method, target] : {std::pair{"GET", "/no/such/path"}, std::pair{"GET", "/api/login"},
                                std::pair{"PUT", "/api/contract/section/add"}}) {
    SCOPED_TRACE(target);
    auto res = HttpRequest(method, target);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, kCatchAllBody);
    EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=utf-8");
  }
}

// An API route answers only the methods it lists, HEAD included: no GET handler, token check or
// database read runs for it. The static directories and the OpenAPI UI keep answering HEAD.
TEST_F(AppTest, HeadOfAnApiRouteIsUnroutedHeadOfAStaticFileIsServed) {
  for (const char* target :
       {"/api/contract/section/all", "/api/contract/section?id=x", "/api/upload/file?id=x",
        "/api/projectAccount", "/api/oss/signature", "/api/login"}) {
    SCOPED_TRACE(target);
    // A HEAD answer has no body; its length is that of the catch-all answer.
    std::string answer = RawExchange(std::string("HEAD ") + target +
                                     " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // rfind with position 0 can only match at the very start, which makes it a prefix test; the
    // other raw answers are checked the same way.
    EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << answer.substr(0, 100);
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(kCatchAllBody.size())),
              std::string::npos)
        << answer;
  }
  for (const char* target : {"/docs/swagger.json", "/swagger/", "/swagger/swagger-ui.css"}) {
    SCOPED_TRACE(target);
    auto res = HttpRequest("HEAD", target);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "");
  }
}

TEST_F(AppTest, OpenApiUiLoadsOurOwnDocument) {
  auto page = HttpRequest("GET", "/swagger/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("swagger-ui-bundle.js"), std::string::npos);
  auto init = HttpRequest("GET", "/swagger/swagger-initializer.js");
  // The UI must be pointed at this service's document, and a null validatorUrl keeps Swagger UI
  // from calling an online validator.
  EXPECT_NE(init.body.find("url: \"/docs/swagger.json\""), std::string::npos);
  EXPECT_NE(init.body.find("validatorUrl: null"), std::string::npos);
  auto doc = HttpRequest("GET", "/docs/swagger.json");
  EXPECT_EQ(doc.Header("Content-Type"), "application/json");
  EXPECT_NE(doc.body.find("\"openapi\""), std::string::npos);
  EXPECT_EQ(HttpRequest("GET", "/swagger/../docs/swagger.json").status, 200);  // curl resolves ..
  EXPECT_EQ(HttpRequest("GET", "/swagger/no-such-asset.js").status, 404);
}

// Writes its files straight into the web directory, so CM_TEST_WEB_DIR must be the directory that
// the running service serves.
class PublicFileTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The skip in AppTest::SetUp returns only from that function, so without this check the files
    // would be written for a skipped test.
    if (IsSkipped()) return;
    const char* web = std::getenv("CM_TEST_WEB_DIR");
    if (web == nullptr) GTEST_SKIP() << "CM_TEST_WEB_DIR is not set";
    file = fs::path(web) / "public" / "http-test-range.txt";
    page = fs::path(web) / "public" / "http-test-page.html";
    // Each digit equals its own offset, so a range's body shows which bytes were sent. The
    // temporary stream closes at the end of the statement, so the content is written out before
    // any request.
    std::ofstream(file) << "0123456789";
    std::ofstream(page) << "<script>alert(document.cookie)</script>";
  }
  void TearDown() override {
    // TearDown runs after a skipped SetUp too, with both paths still empty; the error_code
    // overload reports a failed removal without throwing.
    std::error_code ec;
    fs::remove(file, ec);
    fs::remove(page, ec);
  }
  fs::path file;
  fs::path page;
};

TEST_F(PublicFileTest, ServesRanges) {
  auto whole = HttpRequest("GET", "/public/http-test-range.txt");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.Header("Accept-Ranges"), "bytes");
  EXPECT_EQ(whole.Header("X-Content-Type-Options"), "nosniff");

  // Both ends of a range are inclusive: 2-5 is four bytes, out of a total of 10.
  auto part = HttpRequest("GET", "/public/http-test-range.txt", {{"Range", "bytes=2-5"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "2345");
  EXPECT_EQ(part.Header("Content-Range"), "bytes 2-5/10");
  ExpectIdentity(part);

  // The last offset is 9, so a range starting at 10 holds no byte and cannot be satisfied.
  auto beyond = HttpRequest("GET", "/public/http-test-range.txt", {{"Range", "bytes=10-"}});
  EXPECT_EQ(beyond.status, 416);

  // Sends back the server's own Last-Modified, so the file counts as unchanged.
  auto unchanged = HttpRequest("GET", "/public/http-test-range.txt",
                               {{"If-Modified-Since", whole.Header("Last-Modified")}});
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.body, "");
}

TEST_F(PublicFileTest, UploadedPagesAreDownloadsNotPages) {
  auto res = HttpRequest("GET", "/public/http-test-page.html");
  EXPECT_EQ(res.status, 200);
  // The file holds a script. Sent as an HTML page it would run in the site's origin with access to
  // its cookies; as an attachment of a generic type the browser saves it.
  EXPECT_EQ(res.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(res.Header("Content-Disposition"), "attachment");
}

// Covers plain dots, encoded dots in both cases, encoded slashes and an encoded NUL. Several
// targets lead to files that do exist, such as /docs/swagger.json and the fixture's range file, so
// their 404 comes from the form of the path and not from a missing file.
TEST_F(PublicFileTest, TraversalAnswers404) {
  // Sent raw: a client library would resolve the dots itself.
  for (const char* target :
       {"/public/../docs/swagger.json", "/public/%2e%2e/docs/swagger.json",
        "/public/%2E%2E%2Fdocs%2Fswagger.json", "/public/..%2f..%2fetc%2fpasswd",
        "/docs/../public/http-test-range.txt", "/public/%00http-test-range.txt"}) {
    SCOPED_TRACE(target);
    std::string answer = RawExchange(std::string("GET ") + target +
                                     " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << answer.substr(0, 100);
    EXPECT_NE(answer.find(std::string(kCatchAllBody)), std::string::npos);
  }
}

TEST_F(AppTest, LimitsAndMalformedRequests) {
  // Announces almost a terabyte but sends three bytes, so the 413 has to be decided from the
  // header alone; a server waiting for the body would not answer.
  std::string too_large = RawExchange(
      "POST /api/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999999\r\n\r\nabc");
  EXPECT_EQ(too_large.rfind("HTTP/1.1 413", 0), 0u) << too_large.substr(0, 100);
  EXPECT_NE(too_large.find(std::string(kCatchAllBody)), std::string::npos);

  // The second line has no colon and so is not a header field. The status differs from the
  // unrouted case, but the body is the same catch-all text.
  std::string malformed = RawExchange("GET / HTTP/1.1\r\nBad Header\r\n\r\n");
  EXPECT_EQ(malformed.rfind("HTTP/1.1 400", 0), 0u) << malformed.substr(0, 100);
  EXPECT_NE(malformed.find(std::string(kCatchAllBody)), std::string::npos);
}

}  // namespace
}  // namespace cm::test
