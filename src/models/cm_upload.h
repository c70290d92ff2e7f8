#pragma once
// A document stored by the service on the local file system.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/datetime.h"
#include "datasource/store.h"

namespace cm::models {

struct CmUpload {
  static constexpr std::string_view kTable = "cm_upload";
  static const std::vector<db::Column<CmUpload>>& Columns();

  std::int64_t Id = 0;
  std::string Name;
  std::string Path;
  std::int64_t TreeId = 0;
  std::string Ext;
};

}  // namespace cm::models
