#pragma once
// The account behind a request, for the records of who changed what.
#include "comm/actor.h"
#include "http/context.h"

namespace cm::web {

// The account id of the verified login token the token check stored (its "identity" claim);
// account 0 when the request carried no token (GET routes pass without one) or the claim does
// not decrypt to an id.
Actor ActorOf(const http::Context& ctx);

}  // namespace cm::web
