/*
 * Answers liveness, readiness and metrics requests, and keeps the last outcome of the database
 * probe. A readiness request passes the shutdown flag, then the kept result, then a probe of its
 * own; an empty reason means ready all the way to the route. probe_mutex_ is taken before
 * result_mutex_, never the reverse.
 */
#include "http/monitor.h"

#include "metrics/metrics.h"

namespace cm::http {

namespace {
constexpr auto kReuseFor = std::chrono::seconds(1);
constexpr std::string_view kText = "text/plain; charset=utf-8";
}  // namespace

Readiness::Readiness(std::function<Error()> probe, std::chrono::milliseconds timeout)
    : probe_(std::move(probe)), timeout_(timeout) {}

std::string Readiness::NotReadyReason() {
  if (shutting_down_.load()) return "shutting down";
  {
    std::lock_guard lock(result_mutex_);
    if (probed_ && std::chrono::steady_clock::now() - probed_at_ < kReuseFor) return reason_;
  }
  // One probe at a time: while it runs (a hanging database holds it for the time-out), other
  // callers take the last result instead of tying up a thread each.
  std::unique_lock probing(probe_mutex_, std::try_to_lock);
  if (!probing.owns_lock()) {
    std::lock_guard lock(result_mutex_);
    // This result may be older than kReuseFor; before the first probe ends, the text makes the
    // answer 503.
    return probed_ ? reason_ : "database check in progress";
  }
  const auto started = std::chrono::steady_clock::now();
  const Error err = probe_();
  const auto took = std::chrono::steady_clock::now() - started;
  std::string reason;
  if (err) {
    reason = "database unreachable: " + err.Text();
  } else if (took > timeout_) {
    // The probe is not cut short, only judged once it returns. The cast drops fractions: 2500 ms
    // reads "2 s".
    reason = "database round trip took longer than " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout_).count()) +
             " s";
  }
  // One line, whatever the driver's message holds.
  for (char& c : reason)
    if (c == '\n' || c == '\r') c = ' ';
  // Locked only after the probe, so callers reading the last result don't wait for the database.
  std::lock_guard lock(result_mutex_);
  reason_ = reason;
  probed_ = true;
  // Age counts from the probe's end, so a slow probe still gets its full reuse time.
  probed_at_ = std::chrono::steady_clock::now();
  return reason;
}

void ConfigureMonitorRoutes(Router& router, Readiness& readiness) {
  router.Handle("GET", "/healthz", {[](Context& ctx) { ctx.Write("ok\n", std::string(kText)); }});
  // Must follow Handle, since it marks an existing route; /readyz stays unmarked because its probe
  // may wait.
  router.RunOnIoThread("GET", "/healthz");
  router.Handle("GET", "/readyz", {[&readiness](Context& ctx) {
                  const std::string reason = readiness.NotReadyReason();
                  if (reason.empty()) return ctx.Write("ready\n", std::string(kText));
                  ctx.SetStatus(503);
                  ctx.Write(reason + "\n", std::string(kText));
                }});
  router.Handle("GET", "/metrics",
                {[](Context& ctx) { ctx.Write(metrics::Render(), "text/plain; version=0.0.4"); }});
  router.OnAnyErrorCode([](Context& ctx) { ctx.Write("not found\n", std::string(kText)); });
}

}  // namespace cm::http
