#pragma once
// A point in time in the local time zone of the process, as the database stores it
// (DATETIME / TIMESTAMP text "YYYY-MM-DD HH:MM:SS"). The zero value is "never set".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cm {

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

  bool IsZero() const {
    return year == 0 && month == 0 && day == 0 && hour == 0 && minute == 0 && second == 0;
  }
  static DateTime Now();                           // local time
  static DateTime FromUnix(std::int64_t seconds);  // local time
  // Parses "YYYY-MM-DD HH:MM:SS" (fractional seconds ignored) or "YYYY-MM-DD"; nullopt otherwise.
  static std::optional<DateTime> Parse(std::string_view text);
  // "YYYY-MM-DD HH:MM:SS"; the zero value is written as "0001-01-01 00:00:00" (how views show
  // a time that was never set).
  std::string ToString() const;
  // Text for the database: the same layout; callers decide what a zero value becomes.
  std::string ToSql() const;
  // Writes ToSql's text into out[0, kSqlSize) when every field fits its digits (as every time
  // read from the database does); false, with nothing written, otherwise.
  static constexpr std::size_t kSqlSize = 19;
  bool WriteSql(char* out) const;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

}  // namespace cm
