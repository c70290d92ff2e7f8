/*
 * Checks the text FormatDuration produces for a table of durations, from zero up to the largest
 * count that signed 64-bit nanoseconds can hold, plus a negative one.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "web/middleware/identity.h"

namespace cm::identity {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Below a second a single smaller unit is used, so 1500 µs is "1.5ms". From a second up, zero
// parts after a larger unit stay ("1h0m0s"), while trailing zeros of a fraction go.
TEST(FormatDuration, WritesDurationNotation) {
  const struct {
    nanoseconds duration;
    const char* text;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1000), "1µs"},
      {nanoseconds(1100), "1.1µs"},
      {microseconds(1500), "1.5ms"},
      {nanoseconds(1'000'001), "1.000001ms"},
      {nanoseconds(999'999'999), "999.999999ms"},
      {seconds(1), "1s"},
      {nanoseconds(1'000'000'001), "1.000000001s"},
      {milliseconds(4250), "4.25s"},
      {seconds(59), "59s"},
      {minutes(1), "1m0s"},
      {minutes(61), "1h1m0s"},
      {hours(1), "1h0m0s"},
      {hours(72) + minutes(3) + milliseconds(500), "72h3m0.5s"},
      {hours(2562047) + minutes(47) + nanoseconds(16'854'775'807), "2562047h47m16.854775807s"},
      {milliseconds(-1500), "-1.5s"},
  };
  // The trace shows the raw nanosecond count; for the 2562047h row it is 9223372036854775807.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration.count());
    EXPECT_EQ(FormatDuration(c.duration), c.text);
  }
}

}  // namespace
}  // namespace cm::identity
