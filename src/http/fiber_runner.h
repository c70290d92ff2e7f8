#pragma once
// Runs requests as stackful fibers on one I/O thread's event loop. A fiber that waits (for a
// database socket, a lock, a connection of the pool, disk work on the blocking pool) is
// suspended and later resumed on the same thread, which meanwhile serves other requests.
// Asio only (no Beast); one runner per I/O thread, used only from that thread except Wake.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "comm/fiber.h"

namespace cm::http {

class FiberRunner final : public FiberScheduler {
 public:
  explicit FiberRunner(boost::asio::io_context& ioc, std::size_t stack_bytes = 256 * 1024);
  ~FiberRunner() override;
  FiberRunner(const FiberRunner&) = delete;
  FiberRunner& operator=(const FiberRunner&) = delete;

  // Runs body in a new fiber; it starts right away when called from the loop (outside a fiber),
  // else once the running fiber yields. body must not throw.
  void Spawn(std::function<void()> body);

  bool InFiber() const override { return current_ != nullptr; }
  Ticket NextTicket() override;
  bool Suspend(std::chrono::milliseconds timeout) override;
  void Wake(std::uint64_t id) override;
  void WakeNow(std::uint64_t id) override;
  int WaitSocket(int fd, int poll_events, int timeout_ms) override;
  std::unique_ptr<SocketWatch> WatchSocket(int fd) override;
  void Post(std::function<void()> fn) override;

  // Fibers started and not yet finished.
  std::size_t Live() const { return tasks_.size(); }

 private:
  struct Task;
  struct StackPool;
  void Switch(Task* task);
  // Back to whatever resumed the running fiber (the loop, or a fiber's WakeNow) until
  // Switch(task) is called for it.
  void Park();
  void Start(Task* task);
  class Watch;
  struct Watches;
  // One wait on a duplicate of fd, registered for this wait only.
  int WaitOnCopy(int fd, int poll_events, int timeout_ms);
  static int PollOnce(int fd, int poll_events, int timeout_ms);
  // Watches waiting with a time-out, which one timer checks every so often: a wait then costs
  // no timer of its own.
  void AddTimed(Watch* watch);
  void RemoveTimed(Watch* watch);
  void ArmSweep();
  void Sweep();

  boost::asio::io_context& ioc_;
  std::unique_ptr<StackPool> stacks_;
  Task* current_ = nullptr;
  std::uint64_t next_id_ = 1;
  std::unordered_map<Task*, std::unique_ptr<Task>> tasks_;
  std::unordered_map<std::uint64_t, Task*> suspended_;  // waiting for Wake, by ticket
  std::shared_ptr<Watches> watches_;                    // made here and still alive
  Watch* timed_ = nullptr;                              // first of the timed waits' list
  boost::asio::steady_timer sweep_timer_;
  bool sweeping_ = false;
  bool handing_over_ = false;  // a fiber runs inside another's WakeNow
};

}  // namespace cm::http
