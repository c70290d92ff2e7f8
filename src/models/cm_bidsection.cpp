/*
 * Describes how a CmBidsection object corresponds to a row of its table. Columns() hands out one
 * read-only list whose entries pair a column name with a member pointer, a value kind and flags.
 * The list is built on the first call, and each later call returns the same object.
 */
#include "models/cm_bidsection.h"

namespace cm::models {

const std::vector<db::Column<CmBidsection>>& CmBidsection::Columns() {
  using K = db::ColumnKind;
  // The kind has to be spelled out because the member type does not settle it: total_price and
  // deal_tp are std::string just like name, yet they are kAmount and not kText. valuation is an
  // integer here, while CmProject holds text under the same name.
  static const std::vector<db::Column<CmBidsection>> columns = {
      {"id", &CmBidsection::Id, K::kInt, db::kAutoIncrement},
      {"name", &CmBidsection::Name, K::kText, db::kNone},
      {"status", &CmBidsection::Status, K::kInt, db::kNone},
      {"project_id", &CmBidsection::ProjectId, K::kInt, db::kNone},
      {"user_id", &CmBidsection::UserId, K::kInt, db::kNone},
      {"create_time", &CmBidsection::CreateTime, K::kTime, db::kNullable},
      {"category", &CmBidsection::Category, K::kText, db::kNone},
      {"type", &CmBidsection::Type, K::kInt, db::kNone},
      {"ledger_times", &CmBidsection::LedgerTimes, K::kInt, db::kNone},
      {"ledger_status", &CmBidsection::LedgerStatus, K::kInt, db::kNone},
      {"m_rule", &CmBidsection::MRule, K::kText, db::kNone},
      {"times", &CmBidsection::Times, K::kInt, db::kNone},
      {"c_rule", &CmBidsection::CRule, K::kText, db::kNone},
      {"c_connector", &CmBidsection::CConnector, K::kInt, db::kNone},
      {"c_rule_first", &CmBidsection::CRuleFirst, K::kInt, db::kNone},
      {"measure_type", &CmBidsection::MeasureType, K::kText, db::kNone},
      {"s_im_type", &CmBidsection::SImType, K::kText, db::kNone},
      {"cooperation", &CmBidsection::Cooperation, K::kText, db::kNone},
      {"valuation", &CmBidsection::Valuation, K::kInt, db::kNone},
      {"total_price", &CmBidsection::TotalPrice, K::kAmount, db::kNone},
      {"deal_tp", &CmBidsection::DealTp, K::kAmount, db::kNone},
      {"uuid", &CmBidsection::Uuid, K::kText, db::kNone},
      {"isdelete", &CmBidsection::Isdelete, K::kInt, db::kNone},
  };
  // A reference to the static list, so it stays valid after the call and the caller must not free
  // it.
  return columns;
}

}  // namespace cm::models
