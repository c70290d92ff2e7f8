#include <gtest/gtest.h>

#include "http/router.h"

namespace cm::http {
namespace {

struct NamingCase {
  const char* operation;
  const char* method;  // nullptr: the name derives no route
  const char* path;
};

// Every operation of the route table, then names that must not derive a route.
const NamingCase kCases[] = {
    {"Post", "POST", ""},
    {"PostOut", "POST", "/out"},
    {"PostCreateAccount", "POST", "/create/account"},
    {"Get", "GET", ""},
    {"GetSectionAll", "GET", "/section/all"},
    {"GetSection", "GET", "/section"},
    {"PostSectionDepth", "POST", "/section/depth"},
    {"PostSectionSerial", "POST", "/section/serial"},
    {"PostSectionSerialUpdate", "POST", "/section/serial/update"},
    {"PostSectionTemplate", "POST", "/section/template"},
    {"PostSectionAdd", "POST", "/section/add"},
    {"PostSectionSave", "POST", "/section/save"},
    {"PostSectionCode", "POST", "/section/code"},
    {"DeleteSection", "DELETE", "/section"},
    {"PostFile", "POST", "/file"},
    {"GetFile", "GET", "/file"},
    {"GetSignature", "GET", "/signature"},
    // The other methods, and All/Any for every method.
    {"HeadStatus", "HEAD", "/status"},
    {"PatchItem", "PATCH", "/item"},
    {"PutItem", "PUT", "/item"},
    {"OptionsItem", "OPTIONS", "/item"},
    {"ConnectTunnel", "CONNECT", "/tunnel"},
    {"TraceItem", "TRACE", "/item"},
    {"AllItems", "*", "/items"},
    {"AnyItem", "*", "/item"},
    // Every capital starts a word, digits stay in theirs.
    {"GetV2Item", "GET", "/v2/item"},
    {"GetABC", "GET", "/a/b/c"},
    // No route.
    {"", nullptr, nullptr},
    {"post", nullptr, nullptr},
    {"POST", nullptr, nullptr},
    {"Fetch", nullptr, nullptr},
    {"Gets", nullptr, nullptr},
    {"SectionPost", nullptr, nullptr},
    {"getSection", nullptr, nullptr},
    {"Post_Section", nullptr, nullptr},
    {"Post/Section", nullptr, nullptr},
    {"GetÄpfel", nullptr, nullptr},
};

TEST(RouteFromOperationName, DerivesMethodAndPath) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.operation);
    OperationRoute route = RouteFromOperationName(c.operation);
    if (c.method == nullptr) {
      EXPECT_FALSE(route.ok);
      continue;
    }
    ASSERT_TRUE(route.ok);
    EXPECT_EQ(route.method, c.method);
    EXPECT_EQ(route.path, c.path);
  }
}

}  // namespace
}  // namespace cm::http
