/*
 * Follows a request's stored login token to its encrypted claim and on to the account id in it.
 */
#include "web/utils/actor.h"

#include <any>
#include <optional>
#include <string>

#include "comm/functions.h"
#include "conf/project.h"
#include "jwt/jwt.h"

namespace cm::web {

Actor ActorOf(const http::Context& ctx) {
  const std::any* stored = ctx.Value("jwt");
  // The pointer form of any_cast gives null for another stored type instead of throwing.
  const jwt::Token* token = stored ? std::any_cast<jwt::Token>(stored) : nullptr;
  std::optional<std::string> identity = token ? token->StringClaim("identity") : std::nullopt;
  if (!identity) return {};
  auto plain = AesDecrypt(*identity, conf::Get().CookieSecret);
  if (plain.err) return {};
  return Actor{ParseInt64(plain.value).value_or(0)};
}

}  // namespace cm::web
