#pragma once
// Transactions that take a lock row first, then read what decides their write and write it, and
// that are retried whole when they lose a deadlock. Writing (not just reading) a lock row is what
// serialises writers on every node of a multi-writer cluster; on one server it behaves like a
// locking read.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comm/error.h"
#include "datasource/dbhelper.h"

namespace cm::dao {

using db::kErrDeadlock;
// "Duplicate entry": under a lock row only a commit of another cluster node that won the race
// can have taken a key this transaction chose from what it read (the highest id + 1).
inline constexpr unsigned int kErrDuplicateKey = 1062;
// Enough for many writers racing for one lock row from several cluster nodes.
inline constexpr int kLockAttempts = 10;

// A short random pause before attempt + 1, growing with each attempt, so that writers racing
// from several nodes stop aborting each other.
void BackOffAfterDeadlock(int attempt);
// Logs that a transaction lost every attempt, with the last error number.
void LogLostEveryAttempt(std::string_view dbFailure, unsigned int lastErrno);

// What a ledger lock row serialises.
enum class LedgerLock {
  kFolderTree,  // the folder and bid-section tree of one project (key: the project id)
  kRollUp,      // the payment and return roll-ups of one bid section (key: the bid-section id)
};

// Writes the lock row of (kind, key) as a statement of tx; held until tx ends.
Error LockLedgerRow(db::Transaction& tx, LedgerLock kind, std::int64_t key);
// Writes the lock rows of bid sections in ascending id order, each once: writers that take several
// take them in one order, so they never wait for each other in a circle. Every writer that takes a
// folder-tree lock row as well takes that one first.
Error LockBidsections(db::Transaction& tx, std::vector<std::int64_t> bidsectionIds);

// Runs lock(tx) and then work(tx) in one transaction and commits it. A transaction that lost a
// deadlock is retried whole after a short random pause, a few times. work returns the
// operation's own failure text; a transaction that cannot begin, lock or commit fails with
// dbFailure.
template <class Lock, class Work>
Error InRetriedTransaction(db::Engine& engine, std::string_view dbFailure, Lock&& lock,
                           Work&& work) {
  for (int attempt = 1;; ++attempt) {
    db::Transaction tx = engine.Begin();
    if (tx.BeginError()) return Error::Internal(std::string(dbFailure));
    Error failed = lock(tx);
    if (failed) {
      failed = Error::Internal(std::string(dbFailure));
    } else if (failed = work(tx); !failed && tx.Commit()) {
      failed = Error::Internal(std::string(dbFailure));
    }
    if (!failed) return {};
    // A failure of the work itself may rest on rows read after the node rolled the transaction
    // back unannounced (a contract another node had just put on the chosen section): retried.
    const bool lost_race = tx.LastErrno() == kErrDeadlock || tx.LastErrno() == kErrDuplicateKey ||
                           tx.RolledBackUnannounced();
    tx.Rollback();
    if (!lost_race) return failed;
    if (attempt == kLockAttempts) {
      LogLostEveryAttempt(dbFailure, tx.LastErrno());
      return failed;
    }
    BackOffAfterDeadlock(attempt);
  }
}

// InRetriedTransaction under the lock rows of the bid sections: the one shape of a ledger write.
// Everything work checks, it reads inside, after the locks.
template <class Work>
Error InBidsections(db::Engine& engine, std::string_view dbFailure,
                    std::vector<std::int64_t> bidsectionIds, Work&& work) {
  return InRetriedTransaction(
      engine, dbFailure, [&](db::Transaction& tx) { return LockBidsections(tx, bidsectionIds); },
      std::forward<Work>(work));
}

}  // namespace cm::dao
