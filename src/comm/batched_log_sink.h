#pragma once
// The process log's sink for standard error when it is not a terminal. A line logged inside one
// of an I/O thread's fibers joins that thread's buffer, which is written in one system call a few
// turns of the thread's loop later: a busy thread writes many requests' lines at once, an idle one
// at once, and the I/O threads never wait for each other's writes. Anywhere else a line is written
// at once. The texts are the formatter's, unchanged.
#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace cm {

class FiberScheduler;

class BatchedLogSink final : public spdlog::sinks::sink {
 public:
  // Writes to the file descriptor fd (standard error in the service).
  explicit BatchedLogSink(int fd = 2);
  ~BatchedLogSink() override;

  void log(const spdlog::details::log_msg& msg) override;
  // Writes what the calling thread holds.
  void flush() override;
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

  struct ThreadBuffer;

 private:
  ThreadBuffer& Mine();
  static void WriteAfterTurns(FiberScheduler& loop, std::size_t slot, int turns);

  const int fd_;
  const std::uint64_t serial_;
  std::mutex mutex_;  // guards formatter_, which each thread copies (formatters keep state)
  std::unique_ptr<spdlog::formatter> formatter_;
  std::atomic<std::uint64_t> generation_{1};
};

}  // namespace cm
