#include "web/api/project_account_api.h"

#include <any>
#include <string>

#include "comm/functions.h"
#include "conf/project.h"
#include "jwt/jwt.h"
#include "web/utils/response.h"

namespace cm::web {

void ProjectAccountApi::Get() {
  // The token check stored the verified token; its "identity" is the account id under
  // CookieSecret. Tokens are only issued with a text "identity", so a token without one is an
  // unexpected failure (the catch-all answer of an error status with an empty body).
  const std::any* stored = Ctx.Value("jwt");
  const jwt::Token* token = stored ? std::any_cast<jwt::Token>(stored) : nullptr;
  std::optional<std::string> identity = token ? token->StringClaim("identity") : std::nullopt;
  if (!identity) return Ctx.SetStatus(500);

  // A text that does not decrypt is not reported by itself: it fails as a number.
  std::string plain = AesDecrypt(*identity, conf::Get().CookieSecret).value;
  std::optional<std::int64_t> id = ParseInt64(plain);
  if (!id) return AnswerFail(Ctx, "parsing \"" + plain + "\": invalid syntax");

  viewmodels::ProjectAccount account = ServiceProjectAccount.Get(*id);
  AnswerOkWith(Ctx, "data", [&](JsonWriter& w) { account.WriteJson(w); });
}

}  // namespace cm::web
