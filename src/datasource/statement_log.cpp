#include "datasource/statement_log.h"

#include <spdlog/logger.h>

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
