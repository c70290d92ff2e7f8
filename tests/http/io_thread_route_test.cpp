// Routes marked to run on the I/O thread: which requests they cover, and that the server runs
// them there; other routes run on the same I/O thread too, each in a fiber of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "http/router.h"
#include "http/server.h"
#include "support/http_client.h"
#include "support/wait.h"

namespace cm::http {
namespace {

using test::HttpRequestAt;
using test::RawExchangeAt;

TEST(IoThreadRouteTest, MarksOnlyTheNamedExactRoute) {
  Router router;
  router.Handle("GET", "/sign", {[](Context&) {}});
  router.Handle("POST", "/sign", {[](Context&) {}});
  router.HandlePrefix("GET", "/files", {[](Context&) {}});
  EXPECT_TRUE(router.RunOnIoThread("GET", "/sign"));
  EXPECT_FALSE(router.RunOnIoThread("GET", "/unknown"));
  EXPECT_FALSE(router.RunOnIoThread("GET", "/files"));  // prefix routes cannot be marked

  const struct {
    const char* method;
    const char* path;
    bool on_io_thread;
  } cases[] = {
      {"GET", "/sign", true},    {"HEAD", "/sign", false},   {"POST", "/sign", false},
      {"GET", "/sign/x", false}, {"GET", "/files/a", false}, {"GET", "/nothing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(router.RunsOnIoThread(c.method, c.path), c.on_io_thread);
  }
}

TEST(IoThreadRouteTest, EveryRouteRunsOnItsConnectionsIoThread) {
  std::mutex mutex;
  std::thread::id io_thread, marked_ran_on, pooled_ran_on;
  Router router;
  router.Handle("GET", "/sign", {[&](Context& ctx) {
                  std::lock_guard lock(mutex);
                  marked_ran_on = std::this_thread::get_id();
                  ctx.Write("signed", "text/plain");
                }});
  router.Handle("GET", "/read", {[&](Context& ctx) {
                  std::lock_guard lock(mutex);
                  pooled_ran_on = std::this_thread::get_id();
                  ctx.Write("read", "text/plain");
                }});
  router.RunOnIoThread("GET", "/sign");

  ServerOptions options;
  options.address = "127.0.0.1";
  options.port = test::FreeLoopbackPort();
  options.io_threads = 1;  // Run serves on the calling thread only
  options.worker_threads = 2;
  const std::string base = "http://127.0.0.1:" + std::to_string(options.port);
  Server server(router, options);
  auto running = std::async(std::launch::async, [&] {
    {
      std::lock_guard lock(mutex);
      io_thread = std::this_thread::get_id();
    }
    return server.Run();
  });
  EXPECT_TRUE(test::WaitUntil([&] { return HttpRequestAt(base, "GET", "/read").status == 200; }));

  // Kept alive across answers made on the I/O thread, also when pipelined.
  std::string both = RawExchangeAt(base,
                                   "GET /sign HTTP/1.1\r\nHost: x\r\n\r\n"
                                   "GET /sign HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const size_t first = both.find("\r\n\r\nsigned");
  ASSERT_NE(first, std::string::npos) << both;
  EXPECT_NE(both.find("\r\n\r\nsigned", first + 1), std::string::npos) << both;
  EXPECT_EQ(HttpRequestAt(base, "HEAD", "/sign").status, 404);  // only GET is listed

  server.Stop();
  EXPECT_FALSE(running.get());
  std::lock_guard lock(mutex);
  EXPECT_EQ(marked_ran_on, io_thread);
  EXPECT_EQ(pooled_ran_on, io_thread);
}

}  // namespace
}  // namespace cm::http
