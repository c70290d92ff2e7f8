#pragma once
// One recorded edit of the section tree.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/datetime.h"
#include "datasource/store.h"

namespace cm::models {

struct CmTreeHistory {
  static constexpr std::string_view kTable = "cm_tree_history";
  static const std::vector<db::Column<CmTreeHistory>>& Columns();

  std::int64_t Id = 0;
  DateTime CreateTime;
  std::int64_t AccountId = 0;
  std::string Operation;
  std::int64_t SectionId = 0;  // tree_id of the section edited; 0 for the whole tree
  std::string BeforeData;      // JSON text; empty when there was nothing before
  std::string AfterData;       // JSON text; empty when nothing is left after
};

}  // namespace cm::models
