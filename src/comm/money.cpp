#include "comm/money.h"

namespace cm::money {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Digits with an optional fraction of one or two digits. At most 16 integer digits: a bid
// section's total (DECIMAL(16,2)) has 14, and 18 digits of cents cannot overflow.
std::optional<std::int64_t> ParseUnsigned(std::string_view text) {
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  if (whole.empty() || whole.size() > 16) return std::nullopt;
  if (point != std::string_view::npos && (fraction.empty() || fraction.size() > 2))
    return std::nullopt;
  std::int64_t cents = 0;
  for (char c : whole) {
    if (!IsDigit(c)) return std::nullopt;
    cents = cents * 10 + (c - '0');
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const char c = i < fraction.size() ? fraction[i] : '0';
    if (!IsDigit(c)) return std::nullopt;
    cents = cents * 10 + (c - '0');
  }
  return cents;
}

}  // namespace

std::optional<std::int64_t> ParseRequestAmount(std::string_view text) {
  auto cents = ParseUnsigned(text);
  if (!cents || *cents <= 0 || *cents > kMaxCents) return std::nullopt;
  return cents;
}

std::optional<std::int64_t> ParseStoredAmount(std::string_view text) {
  if (text.empty()) return 0;
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  auto cents = ParseUnsigned(text);
  if (!cents) return std::nullopt;
  return negative ? -*cents : *cents;
}

std::string FormatCents(std::int64_t cents) {
  const bool negative = cents < 0;
  // Magnitude as unsigned so that the lowest value has one too.
  const std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(cents) + 1 : static_cast<std::uint64_t>(cents);
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / 100);
  text += '.';
  text += static_cast<char>('0' + magnitude % 100 / 10);
  text += static_cast<char>('0' + magnitude % 10);
  return text;
}

}  // namespace cm::money
