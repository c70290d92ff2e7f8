/*
 * Maps the history record's fields to its columns; the table is built on the first call and shared
 * by all later ones.
 */
#include "models/cm_tree_history.h"

namespace cm::models {

const std::vector<db::Column<CmTreeHistory>>& CmTreeHistory::Columns() {
  using K = db::ColumnKind;
  // Each entry pairs a column name with a member, so a new field needs its entry here to be
  // mapped.
  static const std::vector<db::Column<CmTreeHistory>> columns = {
      {"id", &CmTreeHistory::Id, K::kInt, db::kAutoIncrement},
      {"create_time", &CmTreeHistory::CreateTime, K::kTime, db::kNone},
      {"account_id", &CmTreeHistory::AccountId, K::kInt, db::kNone},
      {"operation", &CmTreeHistory::Operation, K::kText, db::kNone},
      {"section_id", &CmTreeHistory::SectionId, K::kInt, db::kNone},
      {"before_data", &CmTreeHistory::BeforeData, K::kText, db::kNone},
      {"after_data", &CmTreeHistory::AfterData, K::kText, db::kNone},
  };
  return columns;
}

}  // namespace cm::models
