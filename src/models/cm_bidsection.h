/*
 * Holds one row of cm_bidsection as plain fields, with Columns() tying each field to its column.
 */
#pragma once
// A bid section of a project; rows are only ever soft-deleted (isdelete = 1).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/datetime.h"
#include "datasource/store.h"

namespace cm::models {

struct CmBidsection {
  static constexpr std::string_view kTable = "cm_bidsection";
  // A field added below also needs an entry in this list, or no column is tied to it.
  static const std::vector<db::Column<CmBidsection>>& Columns();

  std::int64_t Id = 0;
  std::string Name;
  std::int64_t Status = 0;
  std::int64_t ProjectId = 0;
  std::int64_t UserId = 0;
  DateTime CreateTime;
  std::string Category;
  std::int64_t Type = 0;
  std::int64_t LedgerTimes = 0;
  std::int64_t LedgerStatus = 0;
  std::string MRule;
  std::int64_t Times = 0;
  std::string CRule;
  std::int64_t CConnector = 0;
  std::int64_t CRuleFirst = 0;
  std::string MeasureType;
  std::string SImType;
  std::string Cooperation;
  std::int64_t Valuation = 0;
  // An amount held as text: in a new object it is an empty string, not "0".
  std::string TotalPrice;
  std::string DealTp;
  std::string Uuid;
  // Starts at 0, so a newly made object does not count as deleted.
  std::int64_t Isdelete = 0;
};

}  // namespace cm::models
