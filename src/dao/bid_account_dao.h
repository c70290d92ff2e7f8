#pragma once
// Membership of accounts in bid sections. A membership lives in four places that change together
// in one transaction: the cm_bid_account row, the cm_permission_account row, the account's list
// cm_project_account.bidsection_ids and the member count cm_tree.accounts of the bid section.
#include <cstdint>
#include <vector>

#include "comm/error.h"
#include "dao/ledger_history_dao.h"
#include "datasource/dbhelper.h"
#include "models/cm_bid_account.h"
#include "models/cm_project_account.h"

namespace cm::dao {

class BidAccountDao {
 public:
  explicit BidAccountDao(db::Engine& engine) : engine_(engine) {}

  // Oldest first.
  std::vector<models::CmBidAccount> GetBidAccount(std::int64_t bidsectionId,
                                                  std::int64_t projectId);
  // Id 0 when there is none or the read failed.
  models::CmBidAccount GetAccountId(std::int64_t projectId, std::int64_t bidsectionId,
                                    std::int64_t accountId);

  // accountData is the account row (its Id is used: its bid-section list is read again inside the
  // transaction, with its row locked); treeId is the id of the bid section's cm_tree row. first,
  // when set, runs first in the transaction (a lock, a check, a history entry); its error is
  // returned as it is. The transaction is retried when it loses a deadlock.
  Error Create(std::int64_t bidsectionId, const models::CmProjectAccount& accountData,
               std::int64_t treeId, std::int64_t projectId, const TxStep& first = {});
  Error Delete(std::int64_t bidsectionId, const models::CmProjectAccount& accountData,
               std::int64_t treeId, std::int64_t projectId, const TxStep& first = {});

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
