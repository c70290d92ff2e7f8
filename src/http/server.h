#pragma once
// The HTTP/1.1 server on Boost.Beast: one event loop per I/O thread, each request in a fiber on
// its connection's thread (a database call suspends the fiber, not the thread), disk work on a
// small blocking pool, keep-alive, header/body limits and time-outs, graceful stop on
// SIGTERM/SIGINT.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "comm/error.h"
#include "http/router.h"

namespace cm::http {

struct ServerOptions {
  std::string address = "0.0.0.0";
  unsigned short port = 7070;
  int io_threads = 2;      // event loops; requests run on these
  int worker_threads = 4;  // blocking pool for disk work (uploads, template files)
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_body_bytes = 256u * 1024 * 1024;
  std::chrono::seconds read_timeout{30};  // a request must arrive whole within this
  std::chrono::seconds idle_timeout{75};  // keep-alive connection without a request

  // A second listener with its own router (the operators' monitor), served by the same I/O
  // threads and workers; its requests are not counted in the request metrics.
  struct Listener {
    std::string setting;  // the variable that configures it, named when it cannot be bound
    std::string address;
    unsigned short port = 0;
    const Router* router = nullptr;
  };
  std::optional<Listener> monitor;
  // On SIGTERM/SIGINT: called at once; the listeners then keep accepting for drain_delay before
  // the graceful stop begins (a load balancer that polls readiness takes the instance out).
  std::function<void()> on_shutdown_begin;
  std::chrono::seconds drain_delay{0};
};

class Server {
 public:
  Server(const Router& router, ServerOptions options);
  ~Server();
  // Serves until SIGTERM/SIGINT or Stop(); in-flight requests finish first. An error when the
  // address cannot be bound.
  Error Run();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cm::http
