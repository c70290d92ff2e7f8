#include "comm/batched_log_sink.h"

#include <spdlog/pattern_formatter.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "comm/fiber.h"

namespace cm {
namespace {

// A buffer larger than this is written at once, whatever the loop is doing.
constexpr std::size_t kMaxHeld = 64 * 1024;
// A busy loop handles only a few requests per turn; the write waits this many more turns (each
// one quick when the loop is idle) unless the buffer already holds this much, so that one write
// carries the lines of many requests.
constexpr int kTurnsHeld = 4;
constexpr std::size_t kEnoughHeld = 16 * 1024;

std::atomic<std::uint64_t> g_sink_serial{0};

// Set once the thread's buffer is gone: code that runs later in the thread's end (other
// thread-local or, on the main thread, static objects' destructors) may still log.
thread_local bool t_buffer_ended = false;

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report a failed log write
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// The lines a thread has logged and not yet written, with its own copy of the formatter.
struct BatchedLogSink::ThreadBuffer {
  ThreadBuffer() = default;
  ThreadBuffer(const ThreadBuffer&) = delete;
  ThreadBuffer& operator=(const ThreadBuffer&) = delete;
  ~ThreadBuffer() {  // the thread ends: nothing may stay behind
    Write();
    t_buffer_ended = true;
  }

  void Write() {
    WriteAll(fd, std::string_view(held.data(), held.size()));
    held.clear();
    write_posted = false;
  }

  std::uint64_t sink = 0;  // the sink (by serial) the buffer and formatter belong to
  int fd = 2;
  std::unique_ptr<spdlog::formatter> formatter;
  std::uint64_t generation = 0;
  spdlog::memory_buf_t held;
  bool write_posted = false;
  std::size_t slot = 0;  // its place among the thread's buffers
};

BatchedLogSink::BatchedLogSink(int fd)
    : fd_(fd),
      serial_(++g_sink_serial),
      formatter_(std::make_unique<spdlog::pattern_formatter>()) {}

BatchedLogSink::~BatchedLogSink() {
  flush();
}

namespace {
// A thread keeps a buffer per sink it logs to (the process log and the statement log, which
// interleave within a request), so that one sink's line does not write out the other's.
constexpr std::size_t kBuffersPerThread = 4;

BatchedLogSink::ThreadBuffer& ThisThreadsBuffer(std::size_t slot) {
  thread_local std::array<BatchedLogSink::ThreadBuffer, kBuffersPerThread> buffers;
  return buffers[slot];
}

// The slot of the sink's buffer in this thread: its own, else a free one, else one shared.
std::size_t SlotOf(std::uint64_t sink) {
  std::size_t free = kBuffersPerThread;
  for (std::size_t slot = 0; slot < kBuffersPerThread; ++slot) {
    const std::uint64_t owner = ThisThreadsBuffer(slot).sink;
    if (owner == sink) return slot;
    if (owner == 0 && free == kBuffersPerThread) free = slot;
  }
  return free < kBuffersPerThread ? free : sink % kBuffersPerThread;
}
}  // namespace

BatchedLogSink::ThreadBuffer& BatchedLogSink::Mine() {
  const std::size_t slot = SlotOf(serial_);
  ThreadBuffer& buffer = ThisThreadsBuffer(slot);
  buffer.slot = slot;
  if (buffer.sink != serial_) {
    buffer.Write();
    buffer.sink = serial_;
    buffer.fd = fd_;
    buffer.generation = 0;
  }
  if (buffer.generation != generation_.load(std::memory_order_acquire)) {
    std::lock_guard lock(mutex_);
    buffer.formatter = formatter_->clone();
    buffer.generation = generation_.load(std::memory_order_relaxed);
  }
  return buffer;
}

void BatchedLogSink::log(const spdlog::details::log_msg& msg) {
  if (t_buffer_ended) {
    spdlog::memory_buf_t line;
    {
      std::lock_guard lock(mutex_);
      formatter_->format(msg, line);
    }
    return WriteAll(fd_, std::string_view(line.data(), line.size()));
  }
  ThreadBuffer& buffer = Mine();
  buffer.formatter->format(msg, buffer.held);
  FiberScheduler* loop = RunningFiberScheduler();
  if (!loop || buffer.held.size() > kMaxHeld) return buffer.Write();
  if (buffer.write_posted) return;
  buffer.write_posted = true;
  WriteAfterTurns(*loop, buffer.slot, kTurnsHeld);
}

// Runs on this thread after the handlers ready now; the buffer is this thread's own.
void BatchedLogSink::WriteAfterTurns(FiberScheduler& loop, std::size_t slot, int turns) {
  loop.Post([&loop, slot, turns] {
    ThreadBuffer& buffer = ThisThreadsBuffer(slot);
    if (turns > 0 && buffer.write_posted && buffer.held.size() < kEnoughHeld)
      return WriteAfterTurns(loop, slot, turns - 1);
    buffer.Write();
  });
}

void BatchedLogSink::flush() {
  if (!t_buffer_ended) Mine().Write();
}

void BatchedLogSink::set_pattern(const std::string& pattern) {
  set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void BatchedLogSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  std::lock_guard lock(mutex_);
  formatter_ = std::move(formatter);
  generation_.fetch_add(1, std::memory_order_release);
}

}  // namespace cm
