// libFuzzer target: the token check. First byte even: the rest is the Authorization header as
// received. Odd: the rest is "<header JSON>\n<claims JSON>", sent as a token correctly signed with
// the service key, so that the header and claim checks behind the signature are reached.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/functions.h"
#include "fuzz_support.h"
#include "http/context.h"
#include "jwt/jwt.h"
#include "web/middleware/jwt.h"

namespace {

using namespace cm;

std::string SignedToken(std::string_view header_json, std::string_view claims_json) {
  std::string input = Base64UrlEncode(header_json) + "." + Base64UrlEncode(claims_json);
  return input + "." + Base64UrlEncode(HmacSha256(conf::Get().SignSecret, input));
}

// A token that passed must carry the signature of its first two segments under the key.
void RequireGenuine(const jwt::Token& token) {
  std::string_view raw = token.Raw();
  std::size_t last_dot = raw.rfind('.');
  fuzz::Require(last_dot != std::string_view::npos, "an accepted token without segments");
  auto signature = Base64UrlDecodeOptionalPadding(raw.substr(last_dot + 1));
  fuzz::Require(!signature.err, "an accepted token with an undecodable signature");
  fuzz::Require(signature.value == HmacSha256(conf::Get().SignSecret, raw.substr(0, last_dot)),
                "an accepted token with a wrong signature");
  fuzz::Require(token.Algorithm() == "HS256", "an accepted token that is not HS256");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InstallSettings();
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string authorization;
  if (data[0] % 2 == 0) {
    authorization.assign(rest);
  } else {
    std::size_t eol = rest.find('\n');
    if (eol == std::string_view::npos) return 0;
    authorization = "Bearer " + SignedToken(rest.substr(0, eol), rest.substr(eol + 1));
  }

  http::Context ctx(http::Request{.method = "POST",
                                  .target = "/api/contract/section/add",
                                  .path = "/api/contract/section/add",
                                  .headers = {{"Authorization", authorization}}});
  bool reached = false;
  std::vector<http::Handler> chain{web::JwtAuth, [&](http::Context&) { reached = true; }};
  ctx.SetChain(&chain);
  ctx.Next();

  if (reached) {
    const std::any* value = ctx.Value("jwt");
    fuzz::Require(value != nullptr, "passed without a verified token");
    RequireGenuine(std::any_cast<const jwt::Token&>(*value));
  } else {
    fuzz::Require(ctx.IsStopped() && ctx.Status() == 401, "refused without 401");
    fuzz::Require(ctx.Res().body.find(R"("code": "501")") != std::string::npos,
                  "refused without the token check answer");
  }
  return 0;
}
