/*
 * Turns the settings and a listen address into a running HTTP server around one router. New builds
 * the application and runs the configurators on it, Bootstrap adds the error answer, static
 * directories and middleware to the same router, and Listen parses the address, attaches the
 * optional monitor and hands the router to the server. Listen comes last because it returns only
 * when the server has ended or could not start.
 */
#include "bootstrap/bootstrap.h"

#include <spdlog/spdlog.h>

#include <charconv>

#include "conf/project.h"
#include "http/monitor.h"
#include "http/server.h"
#include "http/static_files.h"
#include "metrics/metrics.h"
#include "web/middleware/logger.h"
#include "web/middleware/recover.h"
#include "web/utils/response.h"

namespace cm::bootstrap {

namespace {

constexpr std::string_view kCatchAllMessage = "请求错误，请检查";

// "host:port" or ":port"; an empty host means the configured listening address.
Result<http::ServerOptions> OptionsFor(std::string_view address) {
  const auto& settings = conf::Get();
  http::ServerOptions options;
  options.address = settings.listen_address;
  options.io_threads = settings.io_threads;
  options.worker_threads = settings.worker_threads;
  options.max_body_bytes = settings.max_body_bytes;
  options.read_timeout = std::chrono::seconds(settings.read_timeout_seconds);
  options.idle_timeout = std::chrono::seconds(settings.idle_timeout_seconds);

  const size_t colon = address.rfind(':');
  // Splitting at the last colon keeps colons inside the host: "[::1]:7070" gives host "[::1]" and
  // port 7070. Without a colon the whole text is the port, so "7070" works too.
  std::string_view port_text =
      colon == std::string_view::npos ? address : address.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first non-digit, so the end check is what rejects "80x"; an empty port
  // fails through ec. The upper bound keeps the cast below from wrapping 65536 to 0.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535)
    return {{}, Error::Of("listen: bad address " + std::string(address))};
  options.port = static_cast<unsigned short>(port);
  if (colon != std::string_view::npos && colon > 0)
    options.address = std::string(address.substr(0, colon));
  return {std::move(options), {}};
}

}  // namespace

Bootstrapper::Bootstrapper(std::string name, std::string owner)
    : name_(std::move(name)),
      owner_(std::move(owner)),
      spawn_date_(std::chrono::system_clock::now()),
      spawn_clock_(std::chrono::steady_clock::now()) {}

std::unique_ptr<Bootstrapper> Bootstrapper::New(std::string name, std::string owner,
                                                const std::vector<Configurator>& configurators) {
  auto app = std::make_unique<Bootstrapper>(std::move(name), std::move(owner));
  app->Configure(configurators);
  return app;
}

Bootstrapper& Bootstrapper::Bootstrap() {
  router_.OnAnyErrorCode([](http::Context& ctx) { web::AnswerFail(ctx, kCatchAllMessage); });
  router_.HandlePrefix("GET", "/public", {http::StaticDirectory("/public", "./public")});
  router_.HandlePrefix("GET", "/docs",
                       {http::StaticDirectory("/docs", "./docs",
                                              /*active_content_as_download=*/false)});
  router_.Use(middleware::Recover());
  router_.Use(middleware::RequestLogger());
  return *this;
}

void Bootstrapper::Configure(const std::vector<Configurator>& configurators) {
  for (const auto& configure : configurators) configure(*this);
}

Error Bootstrapper::Listen(std::string_view address) {
  auto [options, err] = OptionsFor(address);
  if (err) {
    spdlog::error("{}", err.Text());
    return err;
  }
  const auto& settings = conf::Get();
  // The monitor's router and readiness live as long as the server.
  http::Router monitor_router;
  // Without a probe the fallback returns an empty Error, which counts as success.
  http::Readiness readiness(
      readiness_probe_ ? readiness_probe_ : [] { return Error(); },
      std::chrono::seconds(settings.db_timeout_seconds));
  // Monitor port 0 leaves options.monitor unset, and metrics are not enabled here.
  if (settings.monitor_port != 0) {
    metrics::Enable();
    http::ConfigureMonitorRoutes(monitor_router, readiness);
    options.monitor = http::ServerOptions::Listener{
        "CM_MONITOR_LISTEN", settings.monitor_host,
        static_cast<unsigned short>(settings.monitor_port), &monitor_router};
  }
  // The callback refers to a local, which is sound because readiness is declared before server and
  // so destroyed after it.
  options.on_shutdown_begin = [&readiness] { readiness.BeginShutdown(); };
  options.drain_delay = std::chrono::seconds(settings.drain_delay_seconds);

  // Logged before the server exists, so a bind error can still follow this line; options is moved
  // from below and must be read here.
  spdlog::info("Now listening on: http://{}:{}", options.address, options.port);
  if (options.monitor) {
    spdlog::info("Monitor listening on: http://{}:{} (/healthz, /readyz, /metrics)",
                 options.monitor->address, options.monitor->port);
  }
  http::Server server(router_, std::move(options));
  if (auto run_err = server.Run()) {
    spdlog::error("{}", run_err.Text());
    return run_err;
  }
  spdlog::info("Server stopped");
  return {};
}

}  // namespace cm::bootstrap
