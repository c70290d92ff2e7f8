#pragma once
// The token check of groups whose reads are public: GET passes, every other method needs a token.
// With CM_READS_NEED_TOKEN=1 every method needs one.
#include "http/context.h"

namespace cm::web {

void SessionsAuth(http::Context& ctx);

}  // namespace cm::web
