#pragma once
// Recovery: an exception escaping a later handler is logged with the request and its cause,
// and the request is answered 500 without a body (the catch-all answer fills it).
#include "http/context.h"

namespace cm::middleware {

http::Handler Recover();

}  // namespace cm::middleware
