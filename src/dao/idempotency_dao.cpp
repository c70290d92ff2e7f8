#include "dao/idempotency_dao.h"

#include <chrono>

#include "comm/datetime.h"

namespace cm::dao {

namespace {

constexpr unsigned int kErrLockWaitTimeout = 1205;

// Keys are kept a day.
DateTime ExpiredBefore() {
  const auto now = std::chrono::system_clock::now();
  return DateTime::FromUnix(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() - 86400);
}

}  // namespace

Error ClaimKey(db::Transaction& tx, const IdempotencyClaim& claim, StoredKey& stored) {
  // A plain read first: a locking read of an absent key would lock the gap where it goes, and
  // concurrent claims of one key would then block each other's insert.
  auto found = tx.Query(
      "SELECT route, body_hash, answer, create_time<? FROM `cm_idempotency_key` WHERE "
      "account_id=? and idem_key=?",
      {ExpiredBefore(), claim.AccountId, claim.Key});
  if (found.err) return found.err;
  if (!found.value.rows.empty()) {
    const db::Row& row = found.value.rows.front();
    if (row[3].value_or("0") == "0") {
      stored = {row[0].value_or(""), row[1].value_or(""), row[2].value_or("")};
      return Error::Of(std::string(kKeyStored));
    }
    // Kept longer than a day: the key is free again.
    auto expired = tx.Exec("DELETE FROM `cm_idempotency_key` WHERE account_id=? and idem_key=?",
                           {claim.AccountId, claim.Key});
    if (expired.err) return expired.err;
  }
  // Not waiting for a transaction that holds the key: it is a request still running. (A key
  // that such a transaction committed meanwhile fails the insert as a duplicate; the writer's
  // retry then finds it above.)
  auto claimed = tx.Exec(
      "SET STATEMENT innodb_lock_wait_timeout=0 FOR INSERT INTO `cm_idempotency_key` "
      "(account_id, idem_key, route, body_hash, create_time) VALUES (?, ?, ?, ?, ?)",
      {claim.AccountId, claim.Key, claim.Route, claim.BodyHash, DateTime::Now()});
  if (claimed.err && tx.LastErrno() == kErrLockWaitTimeout)
    return Error::Of(std::string(kKeyInFlight));
  return claimed.err;
}

Error StoreAnswer(db::Transaction& tx, const IdempotencyClaim& claim, std::string_view answer) {
  return tx
      .Exec("UPDATE `cm_idempotency_key` SET answer=? WHERE account_id=? and idem_key=?",
            {std::string(answer), claim.AccountId, claim.Key})
      .err;
}

void PurgeExpiredKeys(db::Engine& engine) {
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
