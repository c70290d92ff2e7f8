/*
 * Column map of CmBidAccount: four integer columns, each tied to its member by a pointer, with id
 * the one marked kAutoIncrement.
 */
#include "models/cm_bid_account.h"

namespace cm::models {

const std::vector<db::Column<CmBidAccount>>& CmBidAccount::Columns() {
  using K = db::ColumnKind;
  // Initialized once, even when several threads make the first call together.
  static const std::vector<db::Column<CmBidAccount>> columns = {
      {"id", &CmBidAccount::Id, K::kInt, db::kAutoIncrement},
      {"bidsection_id", &CmBidAccount::BidsectionId, K::kInt, db::kNone},
      {"project_id", &CmBidAccount::ProjectId, K::kInt, db::kNone},
      {"account_id", &CmBidAccount::AccountId, K::kInt, db::kNone},
  };
  return columns;
}

}  // namespace cm::models
