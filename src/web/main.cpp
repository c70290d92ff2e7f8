// The service's entry point: settings, the application with its middleware and routes, the
// OpenAPI UI, then serving until SIGTERM/SIGINT.
#include <malloc.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <string>

#include "bootstrap/bootstrap.h"
#include "conf/project.h"
#include "web/middleware/identity.h"
#include "web/routes/routes.h"
#include "web/routes/swagger.h"

namespace {

// Large answers (a whole section tree) and row sets would otherwise go back to the kernel after
// every request and fault in again on the next; keeping freed memory around is much cheaper.
void TuneAllocator() {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  mallopt(M_TOP_PAD, 16 * 1024 * 1024);
}

}  // namespace

int main() {
  if (cm::Error err = cm::conf::Load()) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  TuneAllocator();
  // The process log is standard error, each line with date and time.
  spdlog::set_default_logger(spdlog::stderr_color_mt("cm"));
  spdlog::set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ %v");

  auto app = cm::bootstrap::Bootstrapper::New("筑联台账平台", "青禾科技", {});
  app->Bootstrap();
  app->Configure({cm::identity::Configure, cm::routes::Configure});
  cm::routes::RegisterSwagger(*app);
  const cm::Error err = app->Listen(":" + std::to_string(cm::conf::Get().port));
  return err ? 1 : 0;
}
