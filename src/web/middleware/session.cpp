#include "web/middleware/session.h"

#include "conf/project.h"
#include "web/middleware/jwt.h"

namespace cm::web {

void SessionsAuth(http::Context& ctx) {
  // Exactly "GET", letter case included; a deployment may close reads too.
  if (ctx.Method() == "GET" && !conf::Get().reads_need_token) {
    ctx.Next();
    return;
  }
  JwtAuth(ctx);
}

}  // namespace cm::web
