/*
 * Decides per request, from the settings, whether a token check runs before the rest of the chain.
 * For account creation the checked token's identity claim is also decrypted to an account id,
 * which the login service judges.
 */
#include "web/middleware/doors.h"

#include <any>
#include <optional>
#include <string>

#include "comm/functions.h"
#include "conf/project.h"
#include "jwt/jwt.h"
#include "web/middleware/jwt.h"

namespace cm::web {

namespace {

// The account id in the verified token's "identity" claim (the id under CookieSecret).
std::optional<std::int64_t> TokenAccountId(const http::Context& ctx) {
  const std::any* stored = ctx.Value("jwt");
  const jwt::Token* token = stored ? std::any_cast<jwt::Token>(stored) : nullptr;
  std::optional<std::string> identity = token ? token->StringClaim("identity") : std::nullopt;
  if (!identity) return std::nullopt;
  auto plain = AesDecrypt(*identity, conf::Get().CookieSecret);
  if (plain.err) return std::nullopt;
  return ParseInt64(plain.value);
}

}  // namespace

void UploadsAuth(http::Context& ctx) {
  if (!conf::Get().uploads_need_token) {
    ctx.Next();
    return;
  }
  JwtAuth(ctx);
}

http::Handler SignupAuth(services::LoginService& login) {
  return [&login](http::Context& ctx) {
    if (!conf::Get().signup_needs_admin) {
      ctx.Next();
      return;
    }
    // Must come first: it stores the token that TokenAccountId reads, and on failure it has
    // already written the 401 answer.
    if (!CheckToken(ctx)) return;
    std::optional<std::int64_t> account = TokenAccountId(ctx);
    // A claim that is missing, does not decrypt or does not parse gets the same 403 as an account
    // without the right.
    if (!account || !login.MayCreateAccounts(*account)) {
      ctx.StopExecution();
      ctx.SetStatus(403);  // the catch-all answer follows
      return;
    }
    ctx.Next();
  };
}

}  // namespace cm::web
