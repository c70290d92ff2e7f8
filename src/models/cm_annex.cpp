/*
 * Maps the fields of CmAnnex to the columns of its table, each entry tying a column name to a
 * member pointer, a value kind and flags.
 */
#include "models/cm_annex.h"

namespace cm::models {

// The list is built on the first call and shared by all later ones.
const std::vector<db::Column<CmAnnex>>& CmAnnex::Columns() {
  using K = db::ColumnKind;
  static const std::vector<db::Column<CmAnnex>> columns = {
      {"id", &CmAnnex::Id, K::kInt, db::kAutoIncrement},
      {"data_type", &CmAnnex::DataType, K::kInt, db::kNone},
      {"data_id", &CmAnnex::DataId, K::kInt, db::kNone},
      {"account_id", &CmAnnex::AccountId, K::kInt, db::kNone},
      {"name", &CmAnnex::Name, K::kText, db::kNone},
      {"oss_url", &CmAnnex::OssUrl, K::kText, db::kNone},
      {"create_time", &CmAnnex::CreateTime, K::kTime, db::kHasDefault},
      {"update_time", &CmAnnex::UpdateTime, K::kTime, db::kHasDefault},
  };
  return columns;
}

}  // namespace cm::models
