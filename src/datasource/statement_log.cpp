#include "datasource/statement_log.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>

namespace cm::db {
namespace {

// One background writer for every engine of the process. The queue blocks only when the writer
// falls a full queue behind, so no line is ever dropped.
std::shared_ptr<spdlog::details::thread_pool> WriterThread() {
  static auto pool = std::make_shared<spdlog::details::thread_pool>(16384, 1);
  return pool;
}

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

void AppendValue(std::string& out, const Value& v) {
  if (std::holds_alternative<Null>(v)) {
    out += "NULL";
  } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
    out += std::to_string(*i);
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

}  // namespace

StatementLog::StatementLog() {
  auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  logger_ = std::make_shared<spdlog::async_logger>("sql", std::move(sink), WriterThread(),
                                                   spdlog::async_overflow_policy::block);
  logger_->set_pattern("[%Y-%m-%d %H:%M:%S.%e] %v");
  logger_->set_level(spdlog::level::info);
}

StatementLog::~StatementLog() = default;

std::string StatementLog::Format(std::string_view sql, const std::vector<Value>& args,
                                 std::chrono::steady_clock::duration took) {
  std::string line;
  line.reserve(sql.size() + 16 * args.size() + 32);
  line += "[SQL] ";
  line += sql;
  line += " [";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) line += ", ";
    AppendValue(line, args[i]);
  }
  char took_text[32];
  std::snprintf(took_text, sizeof took_text, "] - %.3fms",
                std::chrono::duration<double, std::milli>(took).count());
  line += took_text;
  return line;
}

void StatementLog::Write(std::string_view sql, const std::vector<Value>& args,
                         std::chrono::steady_clock::duration took) const {
  logger_->info(Format(sql, args, took));
}

void StatementLog::Flush() const {
  logger_->flush();
}

}  // namespace cm::db
