#pragma once
// The locked transaction every tree-writing operation of the section store runs in. Private to
// the dao layer.
#include <string_view>
#include <utility>

#include "comm/error.h"
#include "dao/locked_transaction.h"
#include "dao/tree_contract_dao.h"
#include "datasource/dbhelper.h"
#include "metrics/metrics.h"

namespace cm::dao::tree_edit {

// Runs edit inside a transaction that first takes the tree-edit lock, and commits it. A
// transaction that lost a deadlock (on a cluster: the race for the lock) is retried whole after
// a short random pause. edit returns the operation's own failure text; a transaction that cannot
// begin, lock or commit fails with dbFailure.
template <class Edit>
Error InLockedTreeEdit(db::Engine& engine, std::string_view dbFailure, Edit&& edit) {
  // Every attempt after the first follows a lost race (a deadlock, or another node's commit).
  int attempts = 0;
  return InRetriedTransaction(
      engine, dbFailure,
      [&attempts](db::Transaction& tx) {
        if (attempts++ > 0) metrics::TreeEditRetry();
        return TreeContractDao::LockTreeForEdit(tx);
      },
      std::forward<Edit>(edit));
}

}  // namespace cm::dao::tree_edit
