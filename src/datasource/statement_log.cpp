#include "datasource/statement_log.h"

#include <spdlog/logger.h>

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "comm/batched_log_sink.h"

namespace cm::db {
namespace {

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    // Keep one statement on one line.
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  out += '"';
}

void AppendInt(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void AppendValue(std::string& out, const Value& v) {
  if (std::holds_alternative<Null>(v)) {
    out += "NULL";
  } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
    AppendInt(out, *i);
  } else if (const auto* d = std::get_if<double>(&v)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", *d);
    out += buf;
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    AppendQuoted(out, *s);
  } else if (const auto* t = std::get_if<DateTime>(&v)) {
    AppendQuoted(out, t->ToSql());
  } else {
    out += "***";  // Masked
  }
}

// The time in milliseconds with three decimals, as printf's "%.3f" writes the double nearest
// ns / 1e6, without printf's floating-point formatting (a good part of a logged statement's
// cost). Whole microseconds rounded to nearest agree with it, except on a tie (a half
// microsecond, where the double's own error decides) and for values whose double is too coarse
// to tell: those go through printf.
void AppendMilliseconds(std::string& out, std::chrono::steady_clock::duration took) {
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
  constexpr std::int64_t kExactBelow = 1'000'000'000'000'000;  // 1e9 ms: within 1e-7 ms
  if (ns < 0 || ns >= kExactBelow || ns % 1000 == 500) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f",
                  std::chrono::duration<double, std::milli>(took).count());
    out += text;
    return;
  }
  const std::int64_t micros = (ns + 500) / 1000;
  AppendInt(out, micros / 1000);
  const int fraction = static_cast<int>(micros % 1000);
  out += '.';
  out += static_cast<char>('0' + fraction / 100);
  out += static_cast<char>('0' + fraction / 10 % 10);
  out += static_cast<char>('0' + fraction % 10);
}

// Longer lines are not kept for the next statement.
constexpr std::size_t kKeptLine = 64 * 1024;

void AppendLine(std::string& line, std::string_view sql, const std::vector<Value>& args,
                std::chrono::steady_clock::duration took) {
  line.reserve(sql.size() + 16 * args.size() + 32);
  line += "[SQL] ";
  line += sql;
  line += " [";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) line += ", ";
    AppendValue(line, args[i]);
  }
  line += "] - ";
  AppendMilliseconds(line, took);
  line += "ms";
}

}  // namespace

StatementLog::StatementLog() {
  // Standard output through the batching sink: a statement run in a request's fiber joins its
  // I/O thread's buffer, written with the others' lines in one call once the loop has handled
  // the events at hand; elsewhere a line is written at once.
  logger_ = std::make_shared<spdlog::logger>("sql", std::make_shared<BatchedLogSink>(1));
  logger_->set_pattern("[%Y-%m-%d %H:%M:%S.%e] %v");
  logger_->set_level(spdlog::level::info);
}

StatementLog::~StatementLog() = default;

std::string StatementLog::Format(std::string_view sql, const std::vector<Value>& args,
                                 std::chrono::steady_clock::duration took) {
  std::string line;
  AppendLine(line, sql, args, took);
  return line;
}

void StatementLog::Write(std::string_view sql, const std::vector<Value>& args,
                         std::chrono::steady_clock::duration took) const {
  // The thread's line keeps its storage from one statement to the next; the sink copies the
  // text before this returns (nothing in between suspends the fiber).
  thread_local std::string line;
  line.clear();
  AppendLine(line, sql, args, took);
  logger_->info(std::string_view(line));
  // A rare huge statement (a bulk insert's arguments) does not stay with the thread.
  if (line.capacity() > kKeptLine) std::string().swap(line);
}

void StatementLog::Flush() const {
  logger_->flush();
}

}  // namespace cm::db
