// Idempotency keys are kept for a day: expired ones are purged after keyed writes, at most once
// a minute in a process, and a purge leaves every younger key alone.
#include <gtest/gtest.h>

#include <string>

#include "dao/idempotency_dao.h"
#include "dao/ledger_test_support.h"

namespace cm::test::ledger {
namespace {

class ExpiredKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadTestSettings();
    ClearTables({"cm_idempotency_key"});
  }
  // A stored key made `age` ago (a MariaDB interval, e.g. "25 HOUR").
  void StoreKey(const std::string& key, const std::string& age) {
    auto stored = TestEngine().Exec(
        "INSERT INTO cm_idempotency_key (account_id, idem_key, route, body_hash, answer, "
        "create_time) VALUES (7, ?, 'POST /api/ledger/contract/payment', REPEAT('0', 64), "
        "'{}', NOW() - INTERVAL " +
            age + ")",
        {key});
    ASSERT_FALSE(stored.err) << stored.err.Text();
  }
  static std::string Keys() {
    return Scalar("SELECT GROUP_CONCAT(idem_key ORDER BY idem_key) FROM cm_idempotency_key");
  }
};

TEST_F(ExpiredKeysTest, OlderThanADayGoYoungerStay) {
  StoreKey("day-and-an-hour", "25 HOUR");
  StoreKey("two-days", "48 HOUR");
  StoreKey("almost-a-day", "23 HOUR");
  StoreKey("fresh", "0 SECOND");
  dao::PurgeExpiredKeysNow(TestEngine());
  EXPECT_EQ(Keys(), "almost-a-day,fresh");

  // After keyed writes: the first purge of the process runs, the next within a minute does not.
  StoreKey("old-1", "30 HOUR");
  dao::PurgeExpiredKeys(TestEngine());
  EXPECT_EQ(Keys(), "almost-a-day,fresh");
  StoreKey("old-2", "30 HOUR");
  dao::PurgeExpiredKeys(TestEngine());
  EXPECT_EQ(Keys(), "almost-a-day,fresh,old-2");
}

}  // namespace
}  // namespace cm::test::ledger
