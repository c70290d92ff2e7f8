// The failed-login throttle on a clock the test moves by hand.
#include "services/login_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace cm::services {
namespace {

using namespace std::chrono_literals;

class LoginThrottleTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  LoginThrottle throttle{3, [this] { return now; }};

  void Fail(const std::string& account, const std::string& client, int times = 1) {
    for (int i = 0; i < times; ++i) throttle.NoteFailure(account, client);
  }
};

TEST_F(LoginThrottleTest, StopsANameOrAnAddressAfterTheLimitUntilTheMinuteHasPassed) {
  const struct {
    const char* step;
    std::chrono::seconds advance;  // the clock moves on first
    int failures;                  // then failures of "alice" from 10.0.0.1
    bool alice_from_other;         // blocked: alice from 10.0.0.2
    bool bob_from_same;            // blocked: bob from 10.0.0.1
    bool bob_from_other;           // blocked: bob from 10.0.0.2
  } steps[] = {
      {"two failures are below the limit", 0s, 2, false, false, false},
      {"the third reaches it: the name and the address", 10s, 1, true, true, false},
      {"still inside the minute of the first failure", 49s, 0, true, true, false},
      {"the minute has passed", 1s, 0, false, false, false},
      {"a fresh count starts", 0s, 1, false, false, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    now += s.advance;
    Fail("alice", "10.0.0.1", s.failures);
    EXPECT_EQ(throttle.Blocked("alice", "10.0.0.2"), s.alice_from_other);
    EXPECT_EQ(throttle.Blocked("bob", "10.0.0.1"), s.bob_from_same);
    EXPECT_EQ(throttle.Blocked("bob", "10.0.0.2"), s.bob_from_other);
  }
}

TEST_F(LoginThrottleTest, NamesThatDifferOnlyInAsciiCaseOrTrailingBlanksCountAsOne) {
  Fail("Alice", "10.0.0.1");
  Fail("alice  ", "10.0.0.2");
  Fail("ALICE", "10.0.0.3");
  EXPECT_TRUE(throttle.Blocked("alice", "10.0.0.9"));
  EXPECT_FALSE(throttle.Blocked("alice2", "10.0.0.9"));
  EXPECT_FALSE(throttle.Blocked("张三", "10.0.0.9"));
}

TEST_F(LoginThrottleTest, SuccessClearsTheNameButNotTheAddress) {
  Fail("alice", "10.0.0.1", 2);
  Fail("carol", "10.0.0.1");
  throttle.NoteSuccess("alice");
  Fail("alice", "10.0.0.2", 2);
  EXPECT_FALSE(throttle.Blocked("alice", "10.0.0.2"));  // 2 since the success
  EXPECT_TRUE(throttle.Blocked("dave", "10.0.0.1"));    // the address kept its 3
}

TEST_F(LoginThrottleTest, UnknownNamesFloodingTheTableDoNotLiftTheAddressLimit) {
  LoginThrottle big{1, [this] { return now; }};
  for (std::size_t i = 0; i <= LoginThrottle::kMaxTracked; ++i)
    big.NoteFailure("made-up-" + std::to_string(i), "10.0.0." + std::to_string(i % 200));
  // The table is full: a new name is not counted, but its address still is.
  big.NoteFailure("late", "10.9.9.9");
  EXPECT_FALSE(big.Blocked("late", "10.9.9.8"));
  EXPECT_TRUE(big.Blocked("late", "10.9.9.9"));
  // Once the minute has passed, expired entries make room again.
  now += 61s;
  big.NoteFailure("later", "10.9.9.7");
  EXPECT_TRUE(big.Blocked("later", "10.9.9.6"));
}

TEST(LoginThrottleOffTest, ZeroNeverBlocks) {
  LoginThrottle off{0};
  for (int i = 0; i < 100; ++i) off.NoteFailure("alice", "10.0.0.1");
  EXPECT_FALSE(off.Enabled());
  EXPECT_FALSE(off.Blocked("alice", "10.0.0.1"));
}

}  // namespace
}  // namespace cm::services
