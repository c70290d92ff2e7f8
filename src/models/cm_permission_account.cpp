/*
 * Ties the fields of CmPermissionAccount to its columns: four integer ids followed by three
 * permission texts.
 */
#include "models/cm_permission_account.h"

namespace cm::models {

const std::vector<db::Column<CmPermissionAccount>>& CmPermissionAccount::Columns() {
  using K = db::ColumnKind;
  // The three permission columns are kText although they carry JSON, so this mapping says nothing
  // about their structure. A member renamed in the struct keeps its column, because the column
  // name is a separate string.
  static const std::vector<db::Column<CmPermissionAccount>> columns = {
      {"id", &CmPermissionAccount::Id, K::kInt, db::kAutoIncrement},
      {"project_id", &CmPermissionAccount::ProjectId, K::kInt, db::kNone},
      {"bidsection_id", &CmPermissionAccount::BidsectionId, K::kInt, db::kNone},
      {"account_id", &CmPermissionAccount::AccountId, K::kInt, db::kNone},
      {"contract_permission", &CmPermissionAccount::ContractPermission, K::kText, db::kNone},
      {"quality_permission", &CmPermissionAccount::QualityPermission, K::kText, db::kNone},
      {"safe_permission", &CmPermissionAccount::SafePermission, K::kText, db::kNone},
  };
  return columns;
}

}  // namespace cm::models
