#pragma once
// The seam between code that may wait (database calls, locks held across them) and the event
// loop that runs requests as fibers on its I/O threads. An I/O thread installs its scheduler;
// code that waits asks whether it runs inside a fiber and, if so, suspends only that fiber.
// Everywhere else (tests, tools, plain threads) waiting blocks the thread as usual.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace cm {

class FiberScheduler;

// A socket that one scheduler's event loop keeps watching between waits, so that a wait costs no
// registration with the loop. Made by that scheduler for a socket that stays open at least as
// long as the watch; a watch outliving its scheduler only lets go of the socket.
class SocketWatch {
 public:
  virtual ~SocketWatch() = default;
  // Whether waits on the calling scheduler's fibers may use this watch.
  virtual bool WatchedBy(const FiberScheduler* scheduler) const = 0;
  // Like FiberScheduler::WaitSocket, from a fiber of the watching scheduler.
  virtual int Wait(int poll_events, int timeout_ms) = 0;
};

class FiberScheduler {
 public:
  // A suspension of one fiber, for waking it (from any thread). Stale tickets are ignored.
  struct Ticket {
    FiberScheduler* scheduler = nullptr;
    std::uint64_t id = 0;
  };

  virtual ~FiberScheduler() = default;
  // Whether the calling code runs inside one of this scheduler's fibers.
  virtual bool InFiber() const = 0;
  // The ticket the running fiber's next Suspend will be woken by.
  virtual Ticket NextTicket() = 0;
  // Suspends the running fiber until its ticket is woken or the time-out passed (negative: no
  // limit); true when woken.
  virtual bool Suspend(std::chrono::milliseconds timeout) = 0;
  // Resumes the fiber suspended under the ticket, on its own thread; any thread may call it.
  virtual void Wake(std::uint64_t id) = 0;
  // Resumes the fiber suspended under the ticket at once when called from another fiber of this
  // scheduler (its own thread): the caller goes on when that fiber suspends again or ends. A
  // fiber itself resumed this way wakes others as Wake does, so a caller waits for one at most.
  virtual void WakeNow(std::uint64_t id) = 0;
  // Suspends the running fiber until the socket is ready for reading/writing (poll(2) events
  // POLLIN/POLLOUT/POLLPRI) or the time-out passed; returns the ready events, 0 on time-out.
  virtual int WaitSocket(int fd, int poll_events, int timeout_ms) = 0;
  // Runs fn on this scheduler's loop, after the work ready now (call from its own thread).
  virtual void Post(std::function<void()> fn) = 0;
  // A standing watch on the socket for repeated waits; null when the loop cannot watch it.
  virtual std::unique_ptr<SocketWatch> WatchSocket(int fd) = 0;
};

void SetThreadFiberScheduler(FiberScheduler* scheduler);
FiberScheduler* ThreadFiberScheduler();
// The thread's scheduler when the caller runs inside one of its fibers, else null.
FiberScheduler* RunningFiberScheduler();

// Waits for the given time: inside a fiber only the fiber sleeps.
void SleepFor(std::chrono::milliseconds duration);

// Runs work that may block for a while (disk) off the I/O thread: inside a fiber on the blocking
// pool set below, suspending only the fiber until it is done; elsewhere right here.
void RunBlocking(const std::function<void()>& work);
// The pool RunBlocking hands work to (set by the server while it runs; null: none).
using BlockingPoster = std::function<void(std::function<void()>)>;
void SetBlockingPoster(BlockingPoster poster);

// A mutex that fibers and plain threads can share: a fiber that must wait is suspended (its
// thread goes on with other requests), a plain thread blocks. Waiters take it in arrival order.
class FiberMutex {
 public:
  void lock();
  void unlock();

 private:
  struct Waiter {
    FiberScheduler::Ticket ticket;  // a fiber's, or none for a plain thread
    bool* granted = nullptr;        // a plain thread's flag
  };
  std::mutex state_;
  std::condition_variable granted_;
  bool locked_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace cm
