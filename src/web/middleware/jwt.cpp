/*
 * Checks the bearer token of a request and answers 401 when it fails. CheckToken takes the header
 * apart, verifies the token against the current time in seconds and stores it for later handlers.
 * It does not continue the chain itself: JwtAuth does that, and other checks can add their own
 * conditions first.
 */
#include "web/middleware/jwt.h"

#include <chrono>
#include <string_view>

#include "comm/json_writer.h"
#include "conf/project.h"
#include "jwt/jwt.h"

namespace cm::web {

namespace {

constexpr std::string_view kFormatError = "Authorization header format must be Bearer {token}";
constexpr std::string_view kTokenMissing = "required authorization token not found";

// The token of "Bearer <token>": the value split at every single space must give two parts.
Result<std::string_view> BearerToken(std::string_view header) {
  // No error here: CheckToken sees the empty value and answers with kTokenMissing. "Bearer " with
  // nothing after the space ends the same way.
  if (header.empty()) return {};
  std::size_t space = header.find(' ');
  // The scheme may be in any letter case, but "Bearer  x" with two spaces is refused.
  if (space == std::string_view::npos || header.find(' ', space + 1) != std::string_view::npos ||
      !http::EqualsIgnoreCase(header.substr(0, space), "bearer")) {
    return {{}, Error::Of(std::string(kFormatError))};
  }
  return {header.substr(space + 1), {}};
}

// Stops the chain with the 401 answer; false, for CheckToken to return.
bool Refuse(http::Context& ctx, std::string message) {
  ctx.StopExecution();
  ctx.SetStatus(401);
  ctx.WriteJson(ResModelJson(ResModel{.Code = "501", .Msg = std::move(message)}));
  return false;
}

}  // namespace

std::string ResModelJson(const ResModel& model) {
  JsonWriter w;
  w.StartObject().Key("code").String(model.Code).Key("msg").String(model.Msg);
  w.Key("data").Null().EndObject();
  return w.Take();
}

bool CheckToken(http::Context& ctx) {
  auto bearer = BearerToken(ctx.RequestHeader("Authorization"));
  if (bearer.err) return Refuse(ctx, bearer.err.Text());
  if (bearer.value.empty()) return Refuse(ctx, std::string(kTokenMissing));

  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  auto token = jwt::VerifyRemembered(bearer.value, conf::Get().SignSecret, now);
  if (token.err) return Refuse(ctx, token.err.Text());
  ctx.SetValue("jwt", std::move(token.value));
  return true;
}

void JwtAuth(http::Context& ctx) {
  // An OPTIONS request goes on without a stored token, so later handlers cannot count on "jwt"
  // there.
  if (ctx.Method() == "OPTIONS" || CheckToken(ctx)) ctx.Next();
}

}  // namespace cm::web
