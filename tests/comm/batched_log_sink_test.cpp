// The process log's sink: lines logged in an I/O thread's fibers are held until the loop has
// handled the events at hand and then written together, unchanged and in order; anywhere else
// a line is written at once.
#include "comm/batched_log_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <thread>

#include "comm/fiber.h"
#include "http/fiber_runner.h"

namespace cm {
namespace {

constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e %^%l%$ %v";

// A logger on the sink over a pipe whose written bytes the test reads back.
class LogPipe {
 public:
  LogPipe() {
    EXPECT_EQ(::pipe2(fds_, O_NONBLOCK), 0);
    logger = std::make_shared<spdlog::logger>("test", std::make_shared<BatchedLogSink>(fds_[1]));
    logger->set_pattern(kPattern);
  }
  ~LogPipe() {
    logger.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  std::string Written() {
    std::string out;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fds_[0], chunk, sizeof chunk)) > 0;)
      out.append(chunk, static_cast<std::size_t>(n));
    return out;
  }
  std::shared_ptr<spdlog::logger> logger;

 private:
  int fds_[2] = {-1, -1};
};

// The text the same pattern gives a line, without the date and time it starts with.
std::string Tail(const std::string& line) {
  return line.substr(line.find(' ', line.find(' ') + 1) + 1);
}

TEST(BatchedLogSinkTest, OutsideAFiberALineIsWrittenAtOnce) {
  LogPipe pipe;
  pipe.logger->info("{} {} {}", 200, "1.2ms", "GET /api/x");
  const std::string written = pipe.Written();
  ASSERT_EQ(written.back(), '\n');
  EXPECT_EQ(Tail(written), "info 200 1.2ms GET /api/x\n");
  // The same bytes spdlog's own formatter gives, date and time included.
  spdlog::pattern_formatter formatter(kPattern);
  spdlog::memory_buf_t expected;
  spdlog::details::log_msg msg("test", spdlog::level::info, "200 1.2ms GET /api/x");
  formatter.format(msg, expected);
  EXPECT_EQ(written.size(), expected.size());
}

TEST(BatchedLogSinkTest, AFibersLinesWaitForTheLoopAndKeepTheirOrder) {
  LogPipe pipe;
  boost::asio::io_context ioc(1);
  http::FiberRunner runner(ioc);
  SetThreadFiberScheduler(&runner);
  std::string while_running;
  for (int fiber = 0; fiber < 3; ++fiber) {
    runner.Spawn([&, fiber] {
      pipe.logger->info("request {}", fiber);
      pipe.logger->warn("note {}", fiber);
      if (fiber == 2) while_running = pipe.Written();
    });
  }
  ioc.run();
  SetThreadFiberScheduler(nullptr);
  EXPECT_EQ(while_running, "");
  const std::string written = pipe.Written();
  std::string tails;
  for (std::size_t at = 0, end; (end = written.find('\n', at)) != std::string::npos; at = end + 1)
    tails += Tail(written.substr(at, end - at + 1));
  EXPECT_EQ(tails,
            "info request 0\nwarning note 0\ninfo request 1\nwarning note 1\n"
            "info request 2\nwarning note 2\n");
}

// The process log and the statement log interleave within a request: each sink keeps its own
// buffer, so neither writes the other out early and each pipe gets its lines whole and in order.
TEST(BatchedLogSinkTest, TwoSinksInOneFiberKeepTheirOwnBuffers) {
  LogPipe process;
  LogPipe statements;
  boost::asio::io_context ioc(1);
  http::FiberRunner runner(ioc);
  SetThreadFiberScheduler(&runner);
  std::string while_running;
  runner.Spawn([&] {
    for (int n = 0; n < 3; ++n) {
      statements.logger->info("SELECT {}", n);
      process.logger->info("request {}", n);
    }
    while_running = process.Written() + statements.Written();
  });
  ioc.run();
  SetThreadFiberScheduler(nullptr);
  EXPECT_EQ(while_running, "");
  auto tails = [](const std::string& written) {
    std::string out;
    for (std::size_t at = 0, end; (end = written.find('\n', at)) != std::string::npos; at = end + 1)
      out += Tail(written.substr(at, end - at + 1));
    return out;
  };
  EXPECT_EQ(tails(process.Written()), "info request 0\ninfo request 1\ninfo request 2\n");
  EXPECT_EQ(tails(statements.Written()), "info SELECT 0\ninfo SELECT 1\ninfo SELECT 2\n");
}

// A line logged while the thread ends, after its buffer is gone (by another thread-local
// object's destructor here; at the process's exit, by the logger registry's), is still written.
TEST(BatchedLogSinkTest, ALineLoggedAfterTheThreadsBufferEndedIsWritten) {
  LogPipe pipe;
  struct LogsAtThreadEnd {
    std::shared_ptr<spdlog::logger> logger;
    ~LogsAtThreadEnd() {
      logger->info("last words");
      logger->flush();
    }
  };
  std::thread thread([&] {
    thread_local LogsAtThreadEnd last;  // made before the buffer, so it ends after it
    last.logger = pipe.logger;
    pipe.logger->info("first");
  });
  thread.join();
  const std::string written = pipe.Written();
  const std::size_t end = written.find('\n');
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(Tail(written.substr(0, end + 1)) + Tail(written.substr(end + 1)),
            "info first\ninfo last words\n");
}

}  // namespace
}  // namespace cm
