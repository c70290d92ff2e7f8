#include "web/middleware/session.h"

#include "web/middleware/jwt.h"

namespace cm::web {

void SessionsAuth(http::Context& ctx) {
  if (ctx.Method() == "GET") {  // exactly, letter case included
    ctx.Next();
    return;
  }
  JwtAuth(ctx);
}

}  // namespace cm::web
