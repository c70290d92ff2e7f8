// The route label of requests refused before their handler ran, through real HTTP against a
// server of this build with its monitor listener: a body over the limit (413), a missing token
// (401) and a HEAD of an API route (404) count under the route of their path; only a path no
// route knows counts as "unmatched".
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/http_client.h"
#include "support/server_process.h"

namespace cm {
namespace {

using test::ServerProcess;

// The value of one sample of a scrape; 0 when the scrape has no such line.
double Sample(const std::string& scrape, const std::string& key) {
  std::istringstream lines(scrape);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + " ", 0) == 0) return std::stod(line.substr(key.size() + 1));
  return 0;
}

TEST(MetricsRouteTest, RefusedRequestsCountUnderTheirRoute) {
  const std::string monitor = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
  ServerProcess server(
      ServerProcess::Settings{{"CM_MONITOR_LISTEN", monitor}, {"CM_MAX_BODY_BYTES", "1024"}});
  ASSERT_TRUE(server.Serving()) << server.ErrorLog();
  const std::string monitor_url = "http://" + monitor;
  const std::string over_limit(4096, 'x');
  const std::string form =
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.pdf\"\r\n"
      "Content-Type: application/pdf\r\n\r\n" +
      over_limit + "\r\n--B--\r\n";
  const std::vector<std::pair<std::string, std::string>> multipart = {
      {"Content-Type", "multipart/form-data; boundary=B"}};
  const std::vector<std::pair<std::string, std::string>> json = {
      {"Content-Type", "application/json"}};

  const struct {
    const char* what;
    const char* method;
    const char* target;
    const std::vector<std::pair<std::string, std::string>>& headers;
    std::string body;
    int status;
    const char* route;
  } cases[] = {
      {"upload over the body limit", "POST", "/api/upload", multipart, form, 413, "/api/upload"},
      {"JSON body over the limit, with a query", "POST", "/api/contract/section/add?x=1", json,
       "{\"name\":\"" + over_limit + "\"}", 413, "/api/contract/section/add"},
      {"edit without a token", "POST", "/api/contract/section/add", json, "{}", 401,
       "/api/contract/section/add"},
      {"profile without a token", "GET", "/api/projectAccount", json, "", 401,
       "/api/projectAccount"},
      {"HEAD of an API route", "HEAD", "/api/contract/section/all", json, "", 404,
       "/api/contract/section/all"},
      {"a method the route does not answer", "PUT", "/api/upload", json, "", 404, "/api/upload"},
      {"a path no route knows", "GET", "/api/no/such/route", json, "", 404, "unmatched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string key = std::string("cm_http_requests_total{method=\"") + c.method +
                            "\",route=\"" + c.route + "\",status=\"" + std::to_string(c.status) +
                            "\"}";
    const auto before = test::HttpRequestAt(monitor_url, "GET", "/metrics");
    ASSERT_EQ(before.status, 200);
    const auto answer =
        test::HttpRequestAt(server.BaseUrl(), c.method, c.target, c.headers, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    const auto after = test::HttpRequestAt(monitor_url, "GET", "/metrics");
    EXPECT_EQ(Sample(after.body, key) - Sample(before.body, key), 1) << key;
  }
}

}  // namespace
}  // namespace cm
