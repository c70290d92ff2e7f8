#pragma once
// How a connection waits for its socket while a statement is on the way: inside a request's
// fiber only the fiber is suspended (its I/O thread serves other requests meanwhile and resumes
// it on the same thread); anywhere else (tests, tools, plain threads) the thread waits with
// poll(2). Readiness is in the client library's terms: MYSQL_WAIT_READ, _WRITE, _EXCEPT, _TIMEOUT.

#include <memory>

namespace cm {
class SocketWatch;
}

namespace cm::db {

// Waits until the socket is ready for some of `events` or `timeout_ms` passed (negative: no
// limit). Returns what happened: some of events, or MYSQL_WAIT_TIMEOUT. With watch, a fiber's
// wait goes through the socket's standing watch by its loop, made (or remade for another loop)
// on demand; the socket must stay open while the watch exists.
int WaitForSocket(int socket_fd, int events, int timeout_ms,
                  std::unique_ptr<SocketWatch>* watch = nullptr);
// The same with poll(2), blocking the thread.
int PollSocket(int socket_fd, int events, int timeout_ms);

}  // namespace cm::db
