// Readiness of the monitor listener: the database round trip is reused for a second, a failure or
// a round trip over the time-out is a one-line reason, and a shutdown is final.
#include "http/monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace cm::http {
namespace {

using std::chrono::milliseconds;

TEST(ReadinessTest, ReusesOneRoundTripForASecond) {
  std::atomic<int> probes{0};
  Readiness readiness([&] { return ++probes, Error(); }, milliseconds(1000));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(readiness.NotReadyReason(), "");
  EXPECT_EQ(probes.load(), 1);
  std::this_thread::sleep_for(milliseconds(1050));
  EXPECT_EQ(readiness.NotReadyReason(), "");
  EXPECT_EQ(probes.load(), 2);
}

TEST(ReadinessTest, FailuresAndSlowRoundTripsAreOneLineReasons) {
  Readiness down([] { return Error::Of("Error 2002: Can't connect\nto server"); },
                 milliseconds(1000));
  EXPECT_EQ(down.NotReadyReason(), "database unreachable: Error 2002: Can't connect to server");

  Readiness slow(
      [] {
        std::this_thread::sleep_for(milliseconds(30));
        return Error();
      },
      milliseconds(10));
  EXPECT_NE(slow.NotReadyReason().find("took longer than"), std::string::npos);
}

TEST(ReadinessTest, ShutdownIsNotReadyWithoutAskingTheDatabase) {
  std::atomic<int> probes{0};
  Readiness readiness([&] { return ++probes, Error(); }, milliseconds(1000));
  readiness.BeginShutdown();
  EXPECT_EQ(readiness.NotReadyReason(), "shutting down");
  EXPECT_EQ(probes.load(), 0);
}

}  // namespace
}  // namespace cm::http
