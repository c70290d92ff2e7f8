#include "comm/money.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cm::money {
namespace {

TEST(MoneyTest, RequestAmountsAreExactPositiveAndAtMostTheLargestPrice) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> cents;
  };
  const Case cases[] = {
      {"0.80", 80},
      {"1234.5", 123450},
      {"7", 700},
      {"9999999999.99", kMaxCents},
      {"10000000000.00", std::nullopt},     // above the largest price
      {"99999999999999999", std::nullopt},  // too many digits to be an amount at all
      {"0", std::nullopt},
      {"0.00", std::nullopt},
      {"-1.00", std::nullopt},
      {"1.005", std::nullopt},
      {"1,000", std::nullopt},
      {"1e12", std::nullopt},
      {"1.", std::nullopt},
      {".5", std::nullopt},
      {" 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRequestAmount(c.text), c.cents) << c.text;
}

// Stored totals go up to DECIMAL(16,2): a bid section holding a thousand contracts of the largest
// price has 14 integer digits, and must read back as itself, not as nothing.
TEST(MoneyTest, StoredAmountsReadBackUpToTheLargestTotal) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> cents;
  };
  const Case cases[] = {
      {"", 0},
      {"0.00", 0},
      {"-12.50", -1250},
      {"7", 700},
      {"9999999999999.99", 999'999'999'999'999},
      {"99999999999999.99", 9'999'999'999'999'999},
      {"-99999999999999.99", -9'999'999'999'999'999},
      {"12.345", std::nullopt},
      {"abc", std::nullopt},
      {"99999999999999999.00", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseStoredAmount(c.text), c.cents) << c.text;
    if (c.cents && c.text.find('.') != std::string::npos) {
      EXPECT_EQ(FormatCents(*c.cents), c.text) << c.text;
    }
  }
}

}  // namespace
}  // namespace cm::money
