#pragma once
// A file annexed to another row (data_type names the kind of owner, data_id its id).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/datetime.h"
#include "datasource/store.h"

namespace cm::models {

struct CmAnnex {
  static constexpr std::string_view kTable = "cm_annex";
  static const std::vector<db::Column<CmAnnex>>& Columns();

  std::int64_t Id = 0;
  std::int64_t DataType = 0;
  std::int64_t DataId = 0;
  std::int64_t AccountId = 0;
  std::string Name;
  std::string OssUrl;
  DateTime CreateTime;
  DateTime UpdateTime;
};

}  // namespace cm::models
