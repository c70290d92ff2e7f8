/*
 * Times the later handlers and logs one line after they return or throw.
 */
#include "web/middleware/logger.h"

#include <spdlog/spdlog.h>

#include <chrono>

#include "web/middleware/identity.h"

namespace cm::middleware {

http::Handler RequestLogger() {
  return [](http::Context& ctx) {
    const auto start = std::chrono::steady_clock::now();
    auto log = [&ctx, start](int status) {
      const auto took = std::chrono::steady_clock::now() - start;
      // Runs after the chain, so the time covers all later handlers.
      spdlog::info("{} {} {} {} {}", status, identity::FormatDuration(took), ctx.RemoteAddr(),
                   ctx.Method(), ctx.Path());
    };
    try {
      ctx.Next();
    } catch (...) {
      log(500);  // recovery, earlier in the chain, answers it
      // Without the rethrow the exception would end here and Recover would never see it.
      throw;
    }
    log(ctx.Status());
  };
}

}  // namespace cm::middleware
