/*
 * Maps the upload record's fields to their columns through a table built once, on the first call,
 * and returned by reference from then on.
 */
#include "models/cm_upload.h"

namespace cm::models {

const std::vector<db::Column<CmUpload>>& CmUpload::Columns() {
  using K = db::ColumnKind;
  static const std::vector<db::Column<CmUpload>> columns = {
      {"id", &CmUpload::Id, K::kInt, db::kAutoIncrement},
      {"name", &CmUpload::Name, K::kText, db::kNone},
      {"path", &CmUpload::Path, K::kText, db::kNone},
      {"tree_id", &CmUpload::TreeId, K::kInt, db::kNone},
      {"ext", &CmUpload::Ext, K::kText, db::kNone},
  };
  return columns;
}

}  // namespace cm::models
