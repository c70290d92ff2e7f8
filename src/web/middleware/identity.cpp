/*
 * Puts the service's name, owner and uptime on answers through one global middleware. The uptime
 * is the steady clock's distance from the start time, written by FormatDuration. That text is
 * built from right to left: the unit first, then each smaller part is taken off the value and put
 * in front.
 */
#include "web/middleware/identity.h"

#include <cstdint>

namespace cm::identity {

namespace {

// Writes the fraction of value's last `digits` decimal digits (as ".5", nothing when zero,
// trailing zeros dropped) in front of out, and returns value without those digits.
std::uint64_t PrependFraction(std::string& out, std::uint64_t value, int digits) {
  std::string fraction;
  bool significant = false;
  for (int i = 0; i < digits; ++i) {
    const auto digit = static_cast<char>('0' + value % 10);
    value /= 10;
    // Digits arrive last one first, so zeros are skipped until the first non-zero digit; zeros
    // after that are kept, as in ".05".
    significant = significant || digit != '0';
    if (significant) fraction.insert(fraction.begin(), digit);
  }
  if (significant) out.insert(0, "." + fraction);
  return value;
}

void PrependInt(std::string& out, std::uint64_t value) {
  out.insert(0, std::to_string(value));
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds duration) {
  const std::int64_t count = duration.count();
  if (count == 0) return "0s";
  const bool negative = count < 0;
  // Magnitude without overflow for the most negative value.
  std::uint64_t value =
      negative ? ~static_cast<std::uint64_t>(count) + 1 : static_cast<std::uint64_t>(count);

  std::string out;
  constexpr std::uint64_t kSecond = 1'000'000'000;
  if (value < kSecond) {
    int digits = 0;
    if (value < 1'000) {
      out = "ns";
    } else if (value < 1'000'000) {
      out = "µs";
      digits = 3;
    } else {
      out = "ms";
      // 1,500,000 ns: six digits are taken off, leaving "5" as the fraction and 1 as the whole, so
      // "1.5ms".
      digits = 6;
    }
    value = PrependFraction(out, value, digits);
    PrependInt(out, value);
  } else {
    out = "s";
    value = PrependFraction(out, value, 9);
    PrependInt(out, value % 60);
    value /= 60;
    if (value > 0) {
      out.insert(0, "m");
      // 3,725 s: "5s", then 62 minutes left give "2m5s", then 1 hour gives "1h2m5s".
      PrependInt(out, value % 60);
      value /= 60;
      if (value > 0) {
        out.insert(0, "h");
        PrependInt(out, value);
      }
    }
  }
  if (negative) out.insert(0, "-");
  return out;
}

http::Handler New(const bootstrap::Bootstrapper& app) {
  // Name, owner and start time are captured as values, so the handler keeps no reference to app.
  return [name = app.AppName(), owner = app.AppOwner(),
          since = app.AppSpawnClock()](http::Context& ctx) {
    ctx.SetHeader("App-Name", name);
    ctx.SetHeader("App-Owner", owner);
    ctx.SetHeader("App-Since", FormatDuration(std::chrono::steady_clock::now() - since));
    ctx.Next();
  };
}

void Configure(bootstrap::Bootstrapper& app) {
  app.App().UseGlobal(New(app));
}

}  // namespace cm::identity
