/*
 * Waits for a database socket, translating between the client library's wait flags and those of
 * poll. WaitForSocket picks the way: under a running fiber scheduler it waits through that
 * scheduler, otherwise it hands over to PollSocket, which blocks the thread. Both turn the outcome
 * into library flags with ReadyEvents.
 */
#include "datasource/socket_wait.h"

#include <mysql.h>
#include <poll.h>

#include <cerrno>
#include <chrono>

#include "comm/fiber.h"

namespace cm::db {
namespace {

short PollEvents(int events) {
  short out = 0;
  if (events & MYSQL_WAIT_READ) out |= POLLIN;
  if (events & MYSQL_WAIT_WRITE) out |= POLLOUT;
  if (events & MYSQL_WAIT_EXCEPT) out |= POLLPRI;
  return out;
}

// A closed or failed socket counts as ready: the library's next read or write reports why.
int ReadyEvents(int events, int revents) {
  int ready = 0;
  const bool failed = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  if ((revents & POLLIN) || (failed && (events & MYSQL_WAIT_READ))) ready |= MYSQL_WAIT_READ;
  if ((revents & POLLOUT) || (failed && (events & MYSQL_WAIT_WRITE))) ready |= MYSQL_WAIT_WRITE;
  if (revents & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
  return ready;
}

}  // namespace

int WaitForSocket(int socket_fd, int events, int timeout_ms, std::unique_ptr<SocketWatch>* watch) {
  if (FiberScheduler* scheduler = RunningFiberScheduler()) {
    // A watch serves one scheduler only; one made for another is dropped before its replacement is
    // created.
    if (watch && (!*watch || !(*watch)->WatchedBy(scheduler))) {
      watch->reset();
      *watch = scheduler->WatchSocket(socket_fd);
    }
    const int revents = watch && *watch
                            ? (*watch)->Wait(PollEvents(events), timeout_ms)
                            : scheduler->WaitSocket(socket_fd, PollEvents(events), timeout_ms);
    if (revents == 0) return MYSQL_WAIT_TIMEOUT;
    const int ready = ReadyEvents(events, revents);
    // A wake-up that maps to no library flag is passed on as the requested events, so the caller
    // goes on to try its read or write.
    return ready ? ready : events;
  }
  return PollSocket(socket_fd, events, timeout_ms);
}

int PollSocket(int socket_fd, int events, int timeout_ms) {
  pollfd pfd{};
  pfd.fd = socket_fd;
  pfd.events = PollEvents(events);
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      // The time left is worked out afresh on each turn: with a limit of 1000 ms and a signal
      // after 300 ms, the next poll gets about 700 ms, so interruptions do not stretch the wait.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = left > 0 ? static_cast<int>(left) : 0;
    }
    const int n = ::poll(&pfd, 1, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return MYSQL_WAIT_TIMEOUT;
    if (n < 0) return events & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);  // the call reports the error
    if (const int ready = ReadyEvents(events, pfd.revents)) return ready;
  }
}

}  // namespace cm::db
