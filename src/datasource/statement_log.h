#pragma once
// The statement log: every statement the engine runs, with its arguments, to standard output.
// Lines are handed to a background thread so that logging never holds up the callers; values
// bound as Masked (passwords) are written as "***". Private to the datasource layer.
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
  // Asks the background thread to flush what it has written (returns at once).
  void Flush() const;

  // One log line: "[SQL] <statement> [<arg>, ...] - 0.321ms".
  static std::string Format(std::string_view sql, const std::vector<Value>& args,
                            std::chrono::steady_clock::duration took);

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace cm::db
