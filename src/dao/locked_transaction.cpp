#include "dao/locked_transaction.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "comm/fiber.h"

namespace cm::dao {

void BackOffAfterDeadlock(int attempt) {
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> jitter_ms(1, std::min(4 << attempt, 250));
  SleepFor(std::chrono::milliseconds(jitter_ms(random)));  // suspends only a request's fiber
}

void LogLostEveryAttempt(std::string_view dbFailure, unsigned int lastErrno) {
  spdlog::error("{}: lost {} races for its locks, last error {}", dbFailure, kLockAttempts,
                lastErrno);
}

Error LockLedgerRow(db::Transaction& tx, LedgerLock kind, std::int64_t key) {
  // The row is created by its first writer; later writers wait on it (or, on another cluster
  // node, lose the race with error 1213 and retry).
  const std::int64_t scope = kind == LedgerLock::kFolderTree ? 1 : 2;
  return tx
      .Exec(
          "INSERT INTO cm_ledger_lock (scope, lock_key, v) VALUES (?, ?, 1) "
          "ON DUPLICATE KEY UPDATE v = v + 1",
          {scope, key})
      .err;
}

Error LockBidsections(db::Transaction& tx, std::vector<std::int64_t> bidsectionIds) {
  std::sort(bidsectionIds.begin(), bidsectionIds.end());
  bidsectionIds.erase(std::unique(bidsectionIds.begin(), bidsectionIds.end()), bidsectionIds.end());
  for (std::int64_t id : bidsectionIds)
    if (Error err = LockLedgerRow(tx, LedgerLock::kRollUp, id)) return err;
  return {};
}

}  // namespace cm::dao
