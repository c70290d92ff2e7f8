/*
 * Lists the columns of a payment row of CmContractsPaid. The struct adds no data members of its
 * own, so the member pointers name fields inherited from ContractPayment.
 */
#include "models/cm_contracts_paid.h"

namespace cm::models {

const std::vector<db::Column<CmContractsPaid>>& CmContractsPaid::Columns() {
  using K = db::ColumnKind;
  // A pointer such as &CmContractsPaid::Price has the type of a pointer to a member of the base
  // class that declares it, and converts implicitly to one of the derived struct. annexes is a
  // plain integer, so the row itself does not carry the files.
  static const std::vector<db::Column<CmContractsPaid>> columns = {
      {"id", &CmContractsPaid::Id, K::kInt, db::kAutoIncrement},
      {"contracts_id", &CmContractsPaid::ContractsId, K::kInt, db::kNone},
      {"project_id", &CmContractsPaid::ProjectId, K::kInt, db::kNone},
      {"bidsection_id", &CmContractsPaid::BidsectionId, K::kInt, db::kNone},
      {"tree_id", &CmContractsPaid::TreeId, K::kInt, db::kNone},
      {"time", &CmContractsPaid::Time, K::kTime, db::kNullable},
      {"price", &CmContractsPaid::Price, K::kAmount, db::kNone},
      {"way", &CmContractsPaid::Way, K::kText, db::kNone},
      {"create_user", &CmContractsPaid::CreateUser, K::kText, db::kNone},
      {"account_id", &CmContractsPaid::AccountId, K::kInt, db::kNone},
      {"remarks", &CmContractsPaid::Remarks, K::kText, db::kNone},
      {"annexes", &CmContractsPaid::Annexes, K::kInt, db::kNone},
      {"create_time", &CmContractsPaid::CreateTime, K::kTime, db::kNullable},
      {"update_time", &CmContractsPaid::UpdateTime, K::kTime, db::kHasDefault},
  };
  return columns;
}

}  // namespace cm::models
