/*
 * Holds one row of cm_project_account, credentials included, with the mapping to columns given by
 * Columns().
 */
#pragma once
// One account of a project: the login identity.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/datetime.h"
#include "datasource/store.h"

namespace cm::models {

struct CmProjectAccount {
  static constexpr std::string_view kTable = "cm_project_account";
  static const std::vector<db::Column<CmProjectAccount>>& Columns();

  std::int64_t Id = 0;
  std::int64_t EnterpriseId = 0;
  std::int64_t ProjectId = 0;
  // Text rather than an integer, so it does not compare directly with CmBidsection::Id.
  std::string BidsectionIds;
  std::string Account;
  // This field, the next one and SessionToken are the three whose columns are flagged kSecret.
  std::string Password;
  std::string BackdoorPassword;
  std::int64_t AccountGroup = 0;
  std::string Name;
  std::string Company;
  std::string Position;
  DateTime LastLogin;
  std::string Role;
  std::string Mobile;
  std::string Telephone;
  DateTime CreateTime;
  std::int64_t IsAdmin = 0;
  // Starts at 0, like IsAdmin, so code that creates an account has to set it if another value is
  // wanted.
  std::int64_t Enable = 0;
  std::string AuthMobile;
  std::string Permission;
  std::string ContractPermission;
  std::string QualityPermission;
  std::string SafePermission;
  std::int64_t Cooperation = 0;
  DateTime LastNotice;
  std::string SignPath;
  std::string SessionToken;
  std::string SmsType;
  std::string WxType;
  std::int64_t Bind = 0;
  std::string WxOpenid;
  std::string WxName;
};

}  // namespace cm::models
