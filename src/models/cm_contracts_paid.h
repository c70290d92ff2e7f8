#pragma once
// One payment made on an expenditure contract (same layout as cm_contracts_return).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/datetime.h"
#include "datasource/store.h"

namespace cm::models {

struct CmContractsPaid {
  static constexpr std::string_view kTable = "cm_contracts_paid";
  static const std::vector<db::Column<CmContractsPaid>>& Columns();

  std::int64_t Id = 0;
  std::int64_t ContractsId = 0;
  std::int64_t ProjectId = 0;
  std::int64_t BidsectionId = 0;
  std::int64_t TreeId = 0;
  DateTime Time;
  std::string Price;
  std::string Way;
  std::string CreateUser;
  std::int64_t AccountId = 0;
  std::string Remarks;
  std::int64_t Annexes = 0;
  DateTime CreateTime;
  DateTime UpdateTime;
};

}  // namespace cm::models
