/*
 * Holds one row of cm_project as plain fields, which Columns() ties to their columns.
 */
#pragma once
// One construction project.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/datetime.h"
#include "datasource/store.h"

namespace cm::models {

struct CmProject {
  static constexpr std::string_view kTable = "cm_project";
  static const std::vector<db::Column<CmProject>>& Columns();

  std::int64_t Id = 0;
  std::string Code;
  std::int64_t EnterpriseId = 0;
  std::int64_t UserId = 0;
  std::string UserAccount;
  // Text, unlike the integer ids above, so it cannot be compared with an integer key without
  // conversion.
  std::string CategoryId;
  std::string Category;
  std::string StaffId;
  std::string StaffName;
  DateTime CreateTime;
  std::string CreateName;
  std::string CreateCategory;
  std::string InsideCategoryid;
  std::string InsideCategory;
  std::int64_t MaxUser = 0;
  std::string Name;
  std::int64_t Creator = 0;
  std::int64_t Status = 0;
  std::string Remark;
  std::string BillId;
  std::string ChapterId;
  std::int64_t StandardId = 0;
  std::string Valuation;
  // This and the next field hold their values as unparsed text, empty in a new object.
  std::string QrcodeJson;
  std::string DealpayJson;
  std::int64_t Custom = 0;
  std::int64_t CanApi = 0;
  // Its column is flagged kSecret in Columns(); the member is an ordinary string, so code that
  // reads it directly gets no sign of that.
  std::string Secret;
  std::string PageShow;
  std::string PagePath;
};

}  // namespace cm::models
