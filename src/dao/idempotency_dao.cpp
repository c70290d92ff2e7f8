#include "dao/idempotency_dao.h"

#include <atomic>
#include <chrono>
#include <limits>

#include "comm/datetime.h"

namespace cm::dao {

namespace {

constexpr unsigned int kErrLockWaitTimeout = 1205;
constexpr unsigned int kErrLockNoWait = 3572;  // MySQL's answer to NOWAIT; MariaDB's is 1205

bool IsLockBusy(unsigned int errorNumber) {
  return errorNumber == kErrLockWaitTimeout || errorNumber == kErrLockNoWait;
}

// Keys are kept a day.
DateTime ExpiredBefore() {
  const auto now = std::chrono::system_clock::now();
  return DateTime::FromUnix(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() - 86400);
}

}  // namespace

Error ClaimKey(db::Transaction& tx, const IdempotencyClaim& claim, StoredKey& stored) {
  // The claim comes before the writer's lock rows, so it must not open the transaction's read
  // view (a plain SELECT would, and the writer would then read totals from before the commits it
  // waited for): an insert and locking reads only. Not waiting for a transaction that holds the
  // key: that is a request still running.
  auto insert = [&](bool wait) {
    return tx.Exec(wait ? "INSERT IGNORE INTO `cm_idempotency_key` (account_id, idem_key, route, "
                          "body_hash, create_time) VALUES (?, ?, ?, ?, ?)"
                        : "SET STATEMENT innodb_lock_wait_timeout=0 FOR INSERT IGNORE INTO "
                          "`cm_idempotency_key` (account_id, idem_key, route, body_hash, "
                          "create_time) VALUES (?, ?, ?, ?, ?)",
                   {claim.AccountId, claim.Key, claim.Route, claim.BodyHash, DateTime::Now()});
  };
  auto claimed = insert(false);
  if (claimed.err) {
    if (!IsLockBusy(tx.LastErrno())) return claimed.err;
    // The insert also waits for gap locks that other keys' claims hold next to this key. Only
    // when the key's own row is held is it a request still running; otherwise the insert waits
    // like any statement.
    auto held = tx.Query(
        "SELECT 1 FROM `cm_idempotency_key` WHERE account_id=? and idem_key=? LOCK IN SHARE "
        "MODE NOWAIT",
        {claim.AccountId, claim.Key});
    if (held.err) {
      if (!IsLockBusy(tx.LastErrno())) return held.err;
      stored.State = ClaimState::kInFlight;
      return Error::Conflict(std::string(kKeyInFlight));
    }
    claimed = insert(true);
    if (claimed.err) return claimed.err;
  }
  if (claimed.value.affected_rows != 0) return {};

  // The key was committed before: its request, unless it is older than a day.
  auto found = tx.Query(
      "SELECT route, body_hash, answer, create_time<? FROM `cm_idempotency_key` WHERE "
      "account_id=? and idem_key=? LOCK IN SHARE MODE",
      {ExpiredBefore(), claim.AccountId, claim.Key});
  if (found.err) return found.err;
  if (!found.value.rows.empty() && found.value.rows.front()[3].value_or("0") == "0") {
    const db::Row& row = found.value.rows.front();
    stored = {ClaimState::kStored, row[0].value_or(""), row[1].value_or(""), row[2].value_or("")};
    return Error::Conflict(std::string(kKeyStored));
  }
  auto expired = tx.Exec("DELETE FROM `cm_idempotency_key` WHERE account_id=? and idem_key=?",
                         {claim.AccountId, claim.Key});
  if (expired.err) return expired.err;
  claimed = insert(true);
  if (claimed.err) return claimed.err;
  return {};
}

Error StoreAnswer(db::Transaction& tx, const IdempotencyClaim& claim, std::string_view answer) {
  return tx
      .Exec("UPDATE `cm_idempotency_key` SET answer=? WHERE account_id=? and idem_key=?",
            {std::string(answer), claim.AccountId, claim.Key})
      .err;
}

void PurgeExpiredKeys(db::Engine& engine) {
  static std::atomic<std::int64_t> lastPurge{std::numeric_limits<std::int64_t>::min()};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t last = lastPurge.load(std::memory_order_relaxed);
  if (last != std::numeric_limits<std::int64_t>::min() && now - last < 60) return;
  if (!lastPurge.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
  PurgeExpiredKeysNow(engine);
}

void PurgeExpiredKeysNow(db::Engine& engine) {
  // Best effort: a failure only leaves old rows for the next write. Deleted one by one by their
  // key: a range delete would lock the gap new keys are inserted into.
  auto expired = engine.Query(
      "SELECT account_id, idem_key FROM `cm_idempotency_key` WHERE create_time<? LIMIT 100",
      {ExpiredBefore()});
  if (expired.err) return;
  for (const db::Row& row : expired.value.rows)
    (void)engine.Exec("DELETE FROM `cm_idempotency_key` WHERE account_id=? and idem_key=?",
                      {row[0].value_or("0"), row[1].value_or("")});
}

}  // namespace cm::dao
