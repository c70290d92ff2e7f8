/*
 * Ties the fields of CmTree to the columns of its table, covering a node's place in the tree, its
 * counters and its money totals. Columns() builds the list once, on the first call, and returns
 * that same list each time. It only describes the columns: nothing here computes the counters or
 * keeps them in step with the rows they sum up.
 */
#include "models/cm_tree.h"

namespace cm::models {

const std::vector<db::Column<CmTree>>& CmTree::Columns() {
  using K = db::ColumnKind;
  // contracts is an integer, while contracts_income, contracts_returned, contracts_pay and
  // contracts_paid are kAmount. The safe_ and quality_ groups are integers with the same four
  // endings, so entries are easily mixed up: a pointer to the wrong member of a group has the same
  // type and still compiles.
  static const std::vector<db::Column<CmTree>> columns = {
      {"id", &CmTree::Id, K::kInt, db::kAutoIncrement},
      {"name", &CmTree::Name, K::kText, db::kNone},
      {"project_id", &CmTree::ProjectId, K::kInt, db::kNone},
      {"depth", &CmTree::Depth, K::kInt, db::kNone},
      {"serial", &CmTree::Serial, K::kInt, db::kNone},
      {"attribution", &CmTree::Attribution, K::kText, db::kNone},
      {"sort", &CmTree::Sort, K::kInt, db::kNone},
      {"isfolder", &CmTree::Isfolder, K::kInt, db::kNone},
      {"bidsection_id", &CmTree::BidsectionId, K::kInt, db::kNone},
      {"parent_id", &CmTree::ParentId, K::kInt, db::kNone},
      {"accounts", &CmTree::Accounts, K::kInt, db::kNone},
      {"contracts", &CmTree::Contracts, K::kInt, db::kNone},
      {"contracts_income", &CmTree::ContractsIncome, K::kAmount, db::kNone},
      {"contracts_returned", &CmTree::ContractsReturned, K::kAmount, db::kNone},
      {"contracts_pay", &CmTree::ContractsPay, K::kAmount, db::kNone},
      {"contracts_paid", &CmTree::ContractsPaid, K::kAmount, db::kNone},
      {"safe_total", &CmTree::SafeTotal, K::kInt, db::kNone},
      {"safe_rectification", &CmTree::SafeRectification, K::kInt, db::kNone},
      {"safe_rectification_in", &CmTree::SafeRectificationIn, K::kInt, db::kNone},
      {"safe_rectification_finish", &CmTree::SafeRectificationFinish, K::kInt, db::kNone},
      {"quality_total", &CmTree::QualityTotal, K::kInt, db::kNone},
      {"quality_rectification", &CmTree::QualityRectification, K::kInt, db::kNone},
      {"quality_rectification_in", &CmTree::QualityRectificationIn, K::kInt, db::kNone},
      {"quality_rectification_finish", &CmTree::QualityRectificationFinish, K::kInt, db::kNone},
      {"isdelete", &CmTree::Isdelete, K::kInt, db::kNone},
      {"create_time", &CmTree::CreateTime, K::kTime, db::kNullable},
      {"update_time", &CmTree::UpdateTime, K::kTime, db::kHasDefault},
  };
  return columns;
}

}  // namespace cm::models
