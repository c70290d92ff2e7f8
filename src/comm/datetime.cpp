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

namespace {

// The digits of text[at, at + n) as a number; -1 when one of them is not a digit.
int Digits(std::string_view text, std::size_t at, std::size_t n) {
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Writes value as exactly n digits, zero-padded (value fits).
void PutDigits(char* out, int value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

std::optional<DateTime> DateTime::Parse(std::string_view text) {
  DateTime d;
  // Every time read from the database has the full layout: read it without the scanner. What
  // follows the seconds (fractions) is ignored, as the scanner's first form does.
  if (text.size() >= 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' && text[13] == ':' &&
      text[16] == ':') {
    d.year = Digits(text, 0, 4);
    d.month = Digits(text, 5, 2);
    d.day = Digits(text, 8, 2);
    d.hour = Digits(text, 11, 2);
    d.minute = Digits(text, 14, 2);
    d.second = Digits(text, 17, 2);
    if (d.year >= 0 && d.month >= 0 && d.day >= 0 && d.hour >= 0 && d.minute >= 0 && d.second >= 0)
      return d;
    d = DateTime{};
  }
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

bool DateTime::WriteSql(char* out) const {
  if (!(year >= 0 && year <= 9999 && month >= 0 && month <= 99 && day >= 0 && day <= 99 &&
        hour >= 0 && hour <= 99 && minute >= 0 && minute <= 99 && second >= 0 && second <= 99))
    return false;
  PutDigits(out, year, 4);
  out[4] = '-';
  PutDigits(out + 5, month, 2);
  out[7] = '-';
  PutDigits(out + 8, day, 2);
  out[10] = ' ';
  PutDigits(out + 11, hour, 2);
  out[13] = ':';
  PutDigits(out + 14, minute, 2);
  out[16] = ':';
  PutDigits(out + 17, second, 2);
  return true;
}

std::string DateTime::ToSql() const {
  std::string text(kSqlSize, '\0');
  if (WriteSql(text.data())) return text;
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
