#pragma once
// The token check of the groups that demand a login token.
#include <string>

#include "http/context.h"

namespace cm::web {

// The answer of a failed token check (HTTP 401): {"code": "501", "msg": ..., "data": null}.
struct ResModel {
  std::string Code;
  std::string Msg;
  // Data: always null in the answers of this service.
};
std::string ResModelJson(const ResModel& model);

// The check itself: true with the verified jwt::Token stored under "jwt", or false with the
// chain stopped and the 401 ResModel answer written.
bool CheckToken(http::Context& ctx);

// OPTIONS passes. Otherwise "Authorization: Bearer <token>" must carry an HS256 token signed with
// SignSecret whose time claims hold; the verified jwt::Token is stored under "jwt" and the chain
// goes on. Any failure stops the chain with 401 and a ResModel naming the reason.
void JwtAuth(http::Context& ctx);

}  // namespace cm::web
