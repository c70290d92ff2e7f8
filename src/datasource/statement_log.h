#pragma once
// The statement log: every statement the engine runs, with its arguments, to standard output.
// Lines logged in a request's fiber are written together once its I/O thread's loop has handled
// the events at hand (comm/batched_log_sink.h); values bound as Masked (passwords) are written as
// "***". Private to the datasource layer.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/dbhelper.h"

namespace spdlog {
class logger;
}

namespace cm::db {

class StatementLog {
 public:
  StatementLog();
  ~StatementLog();
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  void Write(std::string_view sql, const std::vector<Value>& args,
             std::chrono::steady_clock::duration took) const;
  // Writes what the calling thread holds.
  void Flush() const;

  // One log line: "[SQL] <statement> [<arg>, ...] - 0.321ms".
  static std::string Format(std::string_view sql, const std::vector<Value>& args,
                            std::chrono::steady_clock::duration took);

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace cm::db
