/*
 * Ties the fields of CmContracts to the columns of its table. Columns() builds the list on its
 * first call and returns the same one afterwards, so the mapping is fixed while the program runs.
 * The entries follow the order of the fields in the struct, which makes the two easy to compare.
 */
#include "models/cm_contracts.h"

namespace cm::models {

const std::vector<db::Column<CmContracts>>& CmContracts::Columns() {
  using K = db::ColumnKind;
  // price, returned and paid are kAmount although their members are strings, so a kText there
  // would still fit the member type. The three times differ in flags: signer_time and create_time
  // are kNullable, update_time is kHasDefault.
  static const std::vector<db::Column<CmContracts>> columns = {
      {"id", &CmContracts::Id, K::kInt, db::kAutoIncrement},
      {"tree_id", &CmContracts::TreeId, K::kInt, db::kNone},
      {"contracts_type", &CmContracts::ContractsType, K::kInt, db::kNone},
      {"project_id", &CmContracts::ProjectId, K::kInt, db::kNone},
      {"bidsection_id", &CmContracts::BidsectionId, K::kInt, db::kNone},
      {"name", &CmContracts::Name, K::kText, db::kNone},
      {"content", &CmContracts::Content, K::kText, db::kNone},
      {"code", &CmContracts::Code, K::kText, db::kNone},
      {"party_a", &CmContracts::PartyA, K::kText, db::kNone},
      {"party_a_signer", &CmContracts::PartyASigner, K::kText, db::kNone},
      {"party_b", &CmContracts::PartyB, K::kText, db::kNone},
      {"party_b_signer", &CmContracts::PartyBSigner, K::kText, db::kNone},
      {"signer_time", &CmContracts::SignerTime, K::kTime, db::kNullable},
      {"remarks", &CmContracts::Remarks, K::kText, db::kNone},
      {"price", &CmContracts::Price, K::kAmount, db::kNone},
      {"returned", &CmContracts::Returned, K::kAmount, db::kNone},
      {"paid", &CmContracts::Paid, K::kAmount, db::kNone},
      {"status", &CmContracts::Status, K::kInt, db::kNone},
      {"locking", &CmContracts::Locking, K::kInt, db::kNone},
      {"create_time", &CmContracts::CreateTime, K::kTime, db::kNullable},
      {"update_time", &CmContracts::UpdateTime, K::kTime, db::kHasDefault},
  };
  return columns;
}

}  // namespace cm::models
