#pragma once
// The identity middleware: every answer names the service ("App-Name"), its maker
// ("App-Owner") and how long the service has been up ("App-Since").
#include <chrono>
#include <string>

#include "bootstrap/bootstrap.h"
#include "http/context.h"

namespace cm::identity {

// The middleware bound to app: it reads only the app's fixed fields and the clock.
http::Handler New(const bootstrap::Bootstrapper& app);
// Makes the middleware global: first in the chain of every route, before or after this call,
// and on answers that no route produced.
void Configure(bootstrap::Bootstrapper& app);

// Duration notation: "0s"; below one second a decimal number of "ns", "µs" or "ms" ("1.5ms");
// from one second on hours and minutes when non-zero, then seconds with up to nine fractional
// digits without trailing zeros ("72h3m0.5s", "1m0s", "4.25s").
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace cm::identity
