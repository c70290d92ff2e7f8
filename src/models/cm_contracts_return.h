#pragma once
// One payment received on an income contract.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/datetime.h"
#include "datasource/store.h"

namespace cm::models {

struct CmContractsReturn {
  static constexpr std::string_view kTable = "cm_contracts_return";
  static const std::vector<db::Column<CmContractsReturn>>& Columns();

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
