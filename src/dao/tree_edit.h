#pragma once
// The locked transaction every tree-writing operation of the section store runs in. Private to
// the dao layer.
#include <chrono>
#include <random>
#include <string>
#include <string_view>

#include "comm/error.h"
#include "comm/fiber.h"
#include "dao/tree_contract_dao.h"
#include "datasource/dbhelper.h"

namespace cm::dao::tree_edit {

constexpr unsigned int kErrDeadlock = 1213;  // also how a cluster reports a lost race for the lock
constexpr int kLockAttempts = 5;

inline void BackOff(int attempt) {
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> jitter_ms(2, 10 * attempt);
  SleepFor(std::chrono::milliseconds(jitter_ms(random)));  // suspends only a request's fiber
}

// Runs edit inside a transaction that first takes the tree-edit lock, and commits it. A
// transaction that lost a deadlock (on a cluster: the race for the lock) is retried whole after
// a short random pause. edit returns the operation's own failure text; a transaction that cannot
// begin, lock or commit fails with dbFailure.
template <class Edit>
Error InLockedTreeEdit(db::Engine& engine, std::string_view dbFailure, Edit&& edit) {
  for (int attempt = 1;; ++attempt) {
    db::Transaction tx = engine.Begin();
    if (tx.BeginError()) return Error::Of(std::string(dbFailure));
    Error failed = TreeContractDao::LockTreeForEdit(tx);
    if (failed) {
      failed = Error::Of(std::string(dbFailure));
    } else if (failed = edit(tx); !failed && tx.Commit()) {
      failed = Error::Of(std::string(dbFailure));
    }
    if (!failed) return {};
    bool lost_race = tx.LastErrno() == kErrDeadlock;
    tx.Rollback();
    if (!lost_race || attempt == kLockAttempts) return failed;
    BackOff(attempt);
  }
}

}  // namespace cm::dao::tree_edit
