#pragma once
// The operators' monitor listener: its own tiny route table, served by the server's I/O threads
// next to the public one.
//   GET /healthz  200 "ok" while the process serves (no database call)
//   GET /readyz   200 "ready" when a database round trip succeeds within the time-out; 503 with a
//                 one-line reason when it does not, and from the moment a shutdown begins. The
//                 result of a round trip is reused for up to a second, so probes never load the
//                 database.
//   GET /metrics  the Prometheus text format
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "comm/error.h"
#include "http/router.h"

namespace cm::http {

class Readiness {
 public:
  // probe: one database round trip; timeout: the longest it may take to count as ready.
  Readiness(std::function<Error()> probe, std::chrono::milliseconds timeout);

  // From now on the instance is not ready (a graceful shutdown began).
  void BeginShutdown() { shutting_down_.store(true); }
  // Empty when ready, else the one-line reason.
  std::string NotReadyReason();

 private:
  std::function<Error()> probe_;
  std::chrono::milliseconds timeout_;
  std::atomic<bool> shutting_down_{false};
  std::mutex probe_mutex_;   // held by the one probe running
  std::mutex result_mutex_;  // guards the last result below
  std::chrono::steady_clock::time_point probed_at_;
  bool probed_ = false;
  std::string reason_;
};

// The monitor's route table over readiness (which must outlive it).
void ConfigureMonitorRoutes(Router& router, Readiness& readiness);

}  // namespace cm::http
