#pragma once
// The request logger: one line per request with status, time taken, client address, method
// and path (the query is left out: it may carry ids the log has no need for).
#include "http/context.h"

namespace cm::middleware {

http::Handler RequestLogger();

}  // namespace cm::middleware
