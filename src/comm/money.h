#pragma once
// Exact amounts: integer cents parsed from and written as decimal texts with two places. Amounts
// never pass through a double, so 0.10 + 0.70 is exactly 0.80.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cm::money {

// The largest amount a DECIMAL(12,2) column holds: 9999999999.99.
inline constexpr std::int64_t kMaxCents = 999'999'999'999;

// A request amount: digits, optionally a point and one or two more digits ("1234.5", "0.80"),
// strictly positive and at most kMaxCents. Anything else (empty, a sign, a comma, an exponent,
// three decimals, blanks) is nullopt.
std::optional<std::int64_t> ParseRequestAmount(std::string_view text);

// A stored amount as the database writes a DECIMAL ("-12.50", "0.00", "7"): nullopt when it is
// not of that form. Empty is 0.
std::optional<std::int64_t> ParseStoredAmount(std::string_view text);

// Cents as a decimal text with two places: 123450 -> "1234.50", -5 -> "-0.05".
std::string FormatCents(std::int64_t cents);

}  // namespace cm::money
