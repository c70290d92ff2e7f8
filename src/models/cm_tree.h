#pragma once
// A node of a project's folder and bid-section tree (isfolder 1: folder, 0: bid section),
// with the counters and totals of the bid section's contracts and inspections.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/datetime.h"
#include "datasource/store.h"

namespace cm::models {

struct CmTree {
  static constexpr std::string_view kTable = "cm_tree";
  static const std::vector<db::Column<CmTree>>& Columns();

  std::int64_t Id = 0;
  std::string Name;
  std::int64_t ProjectId = 0;
  std::int64_t Depth = 0;
  std::int64_t Serial = 0;
  std::string Attribution;
  std::int64_t Sort = 0;
  std::int64_t Isfolder = 0;
  std::int64_t BidsectionId = 0;
  std::int64_t ParentId = 0;
  std::int64_t Accounts = 0;
  std::int64_t Contracts = 0;
  std::string ContractsIncome;
  std::string ContractsReturned;
  std::string ContractsPay;
  std::string ContractsPaid;
  std::int64_t SafeTotal = 0;
  std::int64_t SafeRectification = 0;
  std::int64_t SafeRectificationIn = 0;
  std::int64_t SafeRectificationFinish = 0;
  std::int64_t QualityTotal = 0;
  std::int64_t QualityRectification = 0;
  std::int64_t QualityRectificationIn = 0;
  std::int64_t QualityRectificationFinish = 0;
  std::int64_t Isdelete = 0;
  DateTime CreateTime;
  DateTime UpdateTime;
};

}  // namespace cm::models
