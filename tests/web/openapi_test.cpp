// The OpenAPI document (web/docs/swagger.json) against the service: every route of the live route
// table is documented, every documented operation is served by the running server, the token
// demand of each operation matches its documented security, and every reference resolves.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "support/http_client.h"
#include "support/test_env.h"
#include "web/routes/routes.h"

namespace cm {
namespace {

namespace fs = std::filesystem;

// "POST /api/login"
using Operation = std::pair<std::string, std::string>;

fs::path DocumentPath() {
  // A variable that is set but empty counts as not set.
  if (const char* web = std::getenv("CM_TEST_WEB_DIR"); web != nullptr && *web != '\0')
    return fs::path(web) / "docs" / "swagger.json";
  // The fallback starts from this source file's path as the compiler was given it: two levels up
  // from tests/web, then down into web/docs.
  return fs::path(__FILE__).parent_path() / ".." / ".." / "web" / "docs" / "swagger.json";
}

const rapidjson::Document& Document() {
  // Parsed once, on the first call, and kept until the program ends, so pointers to values inside
  // it stay valid for the callers. A file that cannot be read gives empty text and thus a parse
  // error, which SetUp reports.
  static const rapidjson::Document doc = [] {
    std::ifstream in(DocumentPath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document parsed;
    parsed.Parse(text.str().c_str());
    return parsed;
  }();
  return doc;
}

// A path object may also hold keys that are no operations, such as "parameters". The comparison is
// exact, so only lower-case method names match.
bool IsHttpMethod(std::string_view key) {
  for (std::string_view m : {"get", "put", "post", "delete", "options", "head", "patch", "trace"})
    if (key == m) return true;
  return false;
}

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Every operation of the document with its object.
std::vector<std::pair<Operation, const rapidjson::Value*>> DocumentedOperations() {
  // Relies on SetUp having checked that "paths" is an object. The key "post" under "/api/login"
  // becomes {"POST", "/api/login"}, the form in which the route table is compared.
  std::vector<std::pair<Operation, const rapidjson::Value*>> out;
  for (const auto& path : Document()["paths"].GetObject()) {
    for (const auto& item : path.value.GetObject()) {
      if (!IsHttpMethod(item.name.GetString())) continue;
      out.push_back({{Upper(item.name.GetString()), path.name.GetString()}, &item.value});
    }
  }
  return out;
}

std::string Describe(const std::set<Operation>& operations) {
  std::string out;
  for (const auto& [method, path] : operations) out += "\n  " + method + " " + path;
  return out.empty() ? " (none)" : out;
}

class OpenApiTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test reads members of a broken
  // document.
  void SetUp() override {
    const rapidjson::Document& doc = Document();
    ASSERT_FALSE(doc.HasParseError()) << DocumentPath() << " is not JSON";
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("paths") && doc["paths"].IsObject());
  }
};

TEST_F(OpenApiTest, DocumentsExactlyTheRoutesOfTheLiveRouteTable) {
  test::LoadTestSettings();
  // The application is built inside the test process just to read its route table; this test sends
  // no request.
  auto app = bootstrap::Bootstrapper::New("筑联台账平台", "青禾科技", {});
  routes::Configure(*app);

  std::set<Operation> served;
  // Prefix routes are left out of the comparison, so they need no entry in the document.
  for (const http::Route& route : app->App().Routes())
    if (!route.prefix) served.insert({route.method, route.path});
  std::set<Operation> documented;
  for (const auto& [operation, item] : DocumentedOperations()) documented.insert(operation);

  // The difference is taken both ways, and both lists are checked with EXPECT, so one run shows
  // every gap.
  std::set<Operation> undocumented, unserved;
  for (const auto& op : served)
    if (!documented.contains(op)) undocumented.insert(op);
  for (const auto& op : documented)
    if (!served.contains(op)) unserved.insert(op);
  EXPECT_TRUE(undocumented.empty())
      << "routes missing from the document:" << Describe(undocumented);
  EXPECT_TRUE(unserved.empty()) << "documented but not in the route table:" << Describe(unserved);
  // A fixed count notices a route that vanished from the table and the document together, which
  // the two differences cannot. Adding or removing a route means changing this number.
  EXPECT_EQ(served.size(), 56u);
}

// Probes without a token or body change nothing: each is refused before any write.
TEST_F(OpenApiTest, EveryDocumentedOperationIsServedWithItsDocumentedTokenDemand) {
  for (const auto& [operation, item] : DocumentedOperations()) {
    const auto& [method, path] = operation;
    SCOPED_TRACE(method + " " + path);
    // Only the operation's own "security" counts: absent or an empty array means that no token is
    // needed.
    const bool needs_token = item->HasMember("security") && (*item)["security"].IsArray() &&
                             !(*item)["security"].Empty();
    test::HttpResponse answer = test::HttpRequest(method, path);
    // Status 0 means no answer came, so the test stops here instead of failing once for each
    // operation.
    ASSERT_NE(answer.status, 0) << "server unreachable at " << test::BaseUrl();
    EXPECT_NE(answer.status, 404) << answer.body;
    // Checks both directions: a protected operation must answer 401, and an open one may answer
    // anything but 401 or the 404 excluded above.
    EXPECT_EQ(answer.status == 401, needs_token) << answer.status << " " << answer.body;
    const auto& responses = (*item)["responses"];
    EXPECT_TRUE(responses.HasMember("200"));
    EXPECT_EQ(responses.HasMember("401"), needs_token);
  }
}

void CollectBrokenReferences(const rapidjson::Value& value, const rapidjson::Document& doc,
                             std::vector<std::string>& broken) {
  if (value.IsObject()) {
    for (const auto& member : value.GetObject()) {
      // A "$ref" counts as a reference only when its value is a string; otherwise it is searched
      // like any other member.
      if (std::string_view(member.name.GetString()) == "$ref" && member.value.IsString()) {
        std::string_view ref = member.value.GetString();
        // Only references into this document resolve. "#/components/schemas/A" loses its '#' and
        // is looked up as the JSON pointer "/components/schemas/A"; a reference to another file is
        // listed as broken.
        bool resolves = ref.starts_with("#/") &&
                        rapidjson::Pointer(std::string(ref.substr(1)).c_str()).Get(doc) != nullptr;
        if (!resolves) broken.emplace_back(ref);
      } else {
        CollectBrokenReferences(member.value, doc, broken);
      }
    }
  } else if (value.IsArray()) {
    for (const auto& element : value.GetArray()) CollectBrokenReferences(element, doc, broken);
  }
}

TEST_F(OpenApiTest, EveryReferenceResolves) {
  std::vector<std::string> broken;
  // The document is passed twice: as the value to walk, which shrinks with each recursion, and as
  // the root against which pointers are resolved.
  CollectBrokenReferences(Document(), Document(), broken);
  EXPECT_TRUE(broken.empty()) << "unresolved: " << ::testing::PrintToString(broken);
}

}  // namespace
}  // namespace cm
