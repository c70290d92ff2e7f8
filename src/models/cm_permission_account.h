/*
 * Holds one row of cm_permission_account, with its columns listed by Columns().
 */
#pragma once
// An account's permissions within one bid section (JSON texts).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/datetime.h"
#include "datasource/store.h"

namespace cm::models {

struct CmPermissionAccount {
  static constexpr std::string_view kTable = "cm_permission_account";
  static const std::vector<db::Column<CmPermissionAccount>>& Columns();

  std::int64_t Id = 0;
  std::int64_t ProjectId = 0;
  std::int64_t BidsectionId = 0;
  std::int64_t AccountId = 0;
  // This and the next two start as empty strings, which are not valid JSON, so code that parses a
  // new object has to allow for that.
  std::string ContractPermission;
  std::string QualityPermission;
  std::string SafePermission;
};

}  // namespace cm::models
