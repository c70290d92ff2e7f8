// The service's entry point: settings, the application with its middleware and routes, the
// OpenAPI UI, then serving until SIGTERM/SIGINT.
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bootstrap/bootstrap.h"
#include "comm/allocator.h"
#include "comm/batched_log_sink.h"
#include "conf/project.h"
#include "dao/health_dao.h"
#include "datasource/dbhelper.h"
#include "web/middleware/identity.h"
#include "web/routes/routes.h"
#include "web/routes/swagger.h"

int main() {
  if (cm::Error err = cm::conf::Load()) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  cm::TuneAllocatorForLargeAnswers();
  // The process log is standard error, each line with date and time; the levels in colour on a
  // terminal, else the I/O threads' lines written in batches.
  if (isatty(STDERR_FILENO))
    spdlog::set_default_logger(spdlog::stderr_color_mt("cm"));
  else
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("cm", std::make_shared<cm::BatchedLogSink>()));
  spdlog::set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ %v");
  spdlog::info("{}", cm::conf::DoorsLine(cm::conf::Get()));

  auto app = cm::bootstrap::Bootstrapper::New("筑联台账平台", "青禾科技", {});
  app->Bootstrap();
  app->Configure({cm::identity::Configure, cm::routes::Configure});
  cm::routes::RegisterSwagger(*app);
  app->SetReadinessProbe([] { return cm::dao::HealthDao(cm::db::InstanceDbMaster()).Ping(); });
  const cm::Error err = app->Listen(":" + std::to_string(cm::conf::Get().port));
  return err ? 1 : 0;
}
