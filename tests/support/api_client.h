#pragma once
// Calls to the running server's API with the answer's JSON parsed, and logged-in accounts.
#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_client.h"

namespace cm::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// An answer with its body parsed as JSON; json is not an object when the body is not JSON.
struct ApiAnswer {
  HttpResponse raw;
  rapidjson::Document json;
  // "code" as an integer; 99 when absent or not an integer.
  std::int64_t Code() const;
  // "msg" / "data" as text; "<none>" when absent or not a string.
  std::string Msg() const;
  std::string Data() const;
};

ApiAnswer CallApi(std::string_view method, std::string_view target, const Headers& headers = {},
                  std::string_view body = {});

// A JSON content type, plus the bearer token when one is given.
Headers JsonHeaders(const std::string& token = "");

// Creates the account (an existing one is fine) and logs it in: the token, empty on failure.
std::string LoginAs(const std::string& account, const std::string& password);

}  // namespace cm::test
