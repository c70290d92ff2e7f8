/*
 * Ties the fields of CmTreeContracts to the columns of its table through one list, built on the
 * first call to Columns() and shared afterwards.
 */
#include "models/cm_tree_contracts.h"

namespace cm::models {

const std::vector<db::Column<CmTreeContracts>>& CmTreeContracts::Columns() {
  using K = db::ColumnKind;
  // code and code2, like contract_id and contract_id2, are separate columns with equal kinds and
  // flags, so only the name and the member pointer tell them apart; check both when editing.
  // create_time is kNullable, and unlike CmTree this list has no update_time or isdelete.
  static const std::vector<db::Column<CmTreeContracts>> columns = {
      {"id", &CmTreeContracts::Id, K::kInt, db::kAutoIncrement},
      {"tree_id", &CmTreeContracts::TreeId, K::kInt, db::kNone},
      {"parent_id", &CmTreeContracts::ParentId, K::kInt, db::kNone},
      {"name", &CmTreeContracts::Name, K::kText, db::kNone},
      {"code", &CmTreeContracts::Code, K::kText, db::kNone},
      {"code2", &CmTreeContracts::Code2, K::kText, db::kNone},
      {"depth", &CmTreeContracts::Depth, K::kInt, db::kNone},
      {"serial", &CmTreeContracts::Serial, K::kInt, db::kNone},
      {"attribution", &CmTreeContracts::Attribution, K::kText, db::kNone},
      {"sort", &CmTreeContracts::Sort, K::kInt, db::kNone},
      {"contract_id", &CmTreeContracts::ContractId, K::kInt, db::kNone},
      {"contract_id2", &CmTreeContracts::ContractId2, K::kInt, db::kNone},
      {"contract_name", &CmTreeContracts::ContractName, K::kText, db::kNone},
      {"contract_code", &CmTreeContracts::ContractCode, K::kText, db::kNone},
      {"create_time", &CmTreeContracts::CreateTime, K::kTime, db::kNullable},
  };
  return columns;
}

}  // namespace cm::models
