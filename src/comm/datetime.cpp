#include "comm/datetime.h"

#include <cstdio>
#include <ctime>

namespace cm {

DateTime DateTime::FromUnix(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

DateTime DateTime::Now() {
  return FromUnix(static_cast<std::int64_t>(std::time(nullptr)));
}

std::optional<DateTime> DateTime::Parse(std::string_view text) {
  DateTime d;
  std::string s(text);
  int consumed = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &d.year, &d.month, &d.day, &d.hour,
                  &d.minute, &d.second, &consumed) == 6) {
    return d;
  }
  d = DateTime{};
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &d.year, &d.month, &d.day, &consumed) == 3 &&
      static_cast<size_t>(consumed) == s.size()) {
    return d;
  }
  return std::nullopt;
}

std::string DateTime::ToSql() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return buf;
}

std::string DateTime::ToString() const {
  if (IsZero()) return "0001-01-01 00:00:00";
  return ToSql();
}

}  // namespace cm
