#pragma once
// One section of the contract section tree. The record carries the first fifteen columns;
// the project, tree-type and contract amount/status columns are written only by SQL in dao and
// keep their defaults when a row is inserted through the record.
// Id is written on insert when set (sections added one by one); 0 lets the database assign it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/datetime.h"
#include "datasource/store.h"

namespace cm::models {

struct CmTreeContracts {
  static constexpr std::string_view kTable = "cm_tree_contracts";
  static const std::vector<db::Column<CmTreeContracts>>& Columns();

  std::int64_t Id = 0;
  std::int64_t TreeId = 0;
  std::int64_t ParentId = 0;
  std::string Name;
  std::string Code;
  std::string Code2;
  std::int64_t Depth = 0;
  std::int64_t Serial = 0;
  std::string Attribution;
  std::int64_t Sort = 0;
  std::int64_t ContractId = 0;
  std::int64_t ContractId2 = 0;
  std::string ContractName;
  std::string ContractCode;
  DateTime CreateTime;
};

}  // namespace cm::models
