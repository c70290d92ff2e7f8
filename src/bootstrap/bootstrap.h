#pragma once
// The application object: the router with its groups and middleware, the service's name and
// owner, and the moment it was created.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comm/error.h"
#include "http/router.h"

namespace cm::bootstrap {

class Bootstrapper;
// Changes the application: registers middleware or routes.
using Configurator = std::function<void(Bootstrapper&)>;

class Bootstrapper {
 public:
  // Reads the clock into AppSpawnDate, then applies each configurator in list order. The
  // application stays at one address for its whole life, so handlers may refer to it.
  static std::unique_ptr<Bootstrapper> New(std::string name, std::string owner,
                                           const std::vector<Configurator>& configurators);
  Bootstrapper(std::string name, std::string owner);

  Bootstrapper(const Bootstrapper&) = delete;
  Bootstrapper& operator=(const Bootstrapper&) = delete;

  // Installs, in this order: the catch-all error answer, the static directories "/public" and
  // "/docs", then recovery and the request logger for every route registered afterwards.
  Bootstrapper& Bootstrap();
  void Configure(const std::vector<Configurator>& configurators);
  // Serves on address (":7070", "127.0.0.1:7070") until SIGTERM/SIGINT; an error when the
  // address cannot be bound (it is also logged).
  Error Listen(std::string_view address);

  const std::string& AppName() const { return name_; }
  const std::string& AppOwner() const { return owner_; }
  std::chrono::system_clock::time_point AppSpawnDate() const { return spawn_date_; }
  // The same moment on the monotonic clock, for measuring the time since.
  std::chrono::steady_clock::time_point AppSpawnClock() const { return spawn_clock_; }

  http::Router& App() { return router_; }
  // The database round trip of the monitor's readiness answer.
  void SetReadinessProbe(std::function<Error()> probe) { readiness_probe_ = std::move(probe); }

 private:
  std::string name_;
  std::string owner_;
  std::chrono::system_clock::time_point spawn_date_;
  std::chrono::steady_clock::time_point spawn_clock_;
  http::Router router_;
  std::function<Error()> readiness_probe_;
};

}  // namespace cm::bootstrap
