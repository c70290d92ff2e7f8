// Times as the database sends them and as views and statements write them.
#include "comm/datetime.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cm {
namespace {

TEST(DateTimeTest, ParsesTheDatabaseLayouts) {
  struct Case {
    std::string text;
    // An empty optional means that the text is refused. That differs from DateTime{}, the all-zero
    // value the database's zero date must parse to without failing.
    std::optional<DateTime> expected;
  };
  const Case cases[] = {
      {"2024-06-01 08:30:05", DateTime{2024, 6, 1, 8, 30, 5}},
      {"2024-06-01 08:30:05.123456", DateTime{2024, 6, 1, 8, 30, 5}},  // fraction ignored
      {"0000-00-00 00:00:00", DateTime{}},
      {"2024-06-01", DateTime{2024, 6, 1, 0, 0, 0}},
      {"2024-6-1 8:30:05", DateTime{2024, 6, 1, 8, 30, 5}},  // short fields, read as numbers
      {" 2024-06-01 08:30:05", DateTime{2024, 6, 1, 8, 30, 5}},
      {"2024-06-01 08:3x:05", std::nullopt},
      {"2024-06-01x", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DateTime::Parse(c.text), c.expected) << c.text;
}

TEST(DateTimeTest, WritesFixedWidthFields) {
  EXPECT_EQ((DateTime{2024, 6, 1, 8, 3, 5}).ToSql(), "2024-06-01 08:03:05");
  // Four digits are a minimum width for the year: 999 gains a leading zero, while 12345 keeps all
  // five digits.
  EXPECT_EQ((DateTime{999, 12, 31, 23, 59, 59}).ToSql(), "0999-12-31 23:59:59");
  EXPECT_EQ((DateTime{12345, 1, 2, 3, 4, 5}).ToSql(), "12345-01-02 03:04:05");
  // The zero value has two spellings: ToSql keeps the zeros, so it parses back to the same value,
  // while ToString gives the first day of year 1.
  EXPECT_EQ(DateTime{}.ToSql(), "0000-00-00 00:00:00");
  EXPECT_EQ(DateTime{}.ToString(), "0001-01-01 00:00:00");
  const DateTime t{2021, 3, 5, 9, 7, 2};
  EXPECT_EQ(DateTime::Parse(t.ToSql()), t);
}

}  // namespace
}  // namespace cm
