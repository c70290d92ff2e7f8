/*
 * Lists the columns of a payment row of CmContractsReturn, using the fields it inherits from
 * ContractPayment.
 */
#include "models/cm_contracts_return.h"

namespace cm::models {

const std::vector<db::Column<CmContractsReturn>>& CmContractsReturn::Columns() {
  using K = db::ColumnKind;
  // Matches the list of CmContractsPaid entry by entry in names, kinds, flags and order; only the
  // struct differs. A field added to the shared base therefore needs an entry in both lists, since
  // neither is derived from the other.
  static const std::vector<db::Column<CmContractsReturn>> columns = {
      {"id", &CmContractsReturn::Id, K::kInt, db::kAutoIncrement},
      {"contracts_id", &CmContractsReturn::ContractsId, K::kInt, db::kNone},
      {"project_id", &CmContractsReturn::ProjectId, K::kInt, db::kNone},
      {"bidsection_id", &CmContractsReturn::BidsectionId, K::kInt, db::kNone},
      {"tree_id", &CmContractsReturn::TreeId, K::kInt, db::kNone},
      {"time", &CmContractsReturn::Time, K::kTime, db::kNullable},
      {"price", &CmContractsReturn::Price, K::kAmount, db::kNone},
      {"way", &CmContractsReturn::Way, K::kText, db::kNone},
      {"create_user", &CmContractsReturn::CreateUser, K::kText, db::kNone},
      {"account_id", &CmContractsReturn::AccountId, K::kInt, db::kNone},
      {"remarks", &CmContractsReturn::Remarks, K::kText, db::kNone},
      {"annexes", &CmContractsReturn::Annexes, K::kInt, db::kNone},
      {"create_time", &CmContractsReturn::CreateTime, K::kTime, db::kNullable},
      {"update_time", &CmContractsReturn::UpdateTime, K::kTime, db::kHasDefault},
  };
  // This list is a separate object from the one for CmContractsPaid, as each function has its own
  // static.
  return columns;
}

}  // namespace cm::models
