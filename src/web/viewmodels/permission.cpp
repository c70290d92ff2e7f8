/*
 * Binds a permission request and offers three separate checks on it. The fields are two ids, a
 * request type and nine rights, which are add, delete and access for each of contract, safe and
 * quality. A caller picks the check that fits its request, as none of them calls another.
 */
#include "web/viewmodels/permission.h"

#include "web/utils/validation.h"

namespace cm::viewmodels {

using web::Rule;

const std::vector<web::BindField<Permission>>& Permission::BindFields() {
  static const std::vector<web::BindField<Permission>> fields = {
      {"bidsectionId", &Permission::BidsectionId},
      {"accountId", &Permission::AccountId},
      {"contractAdd", &Permission::ContractAdd},
      {"contractDelete", &Permission::ContractDelete},
      {"contractAccess", &Permission::ContractAccess},
      {"safeAdd", &Permission::SafeAdd},
      {"safeDelete", &Permission::SafeDelete},
      {"safeAccess", &Permission::SafeAccess},
      {"qualityAdd", &Permission::QualityAdd},
      {"qualityDelete", &Permission::QualityDelete},
      {"qualityAccess", &Permission::QualityAccess},
      {"bidsectionType", &Permission::BidsectionType},
  };
  return fields;
}

Error Permission::Validate() const {
  static const web::RuleSet<Permission> rules = {
      {"bidsectionId", &Permission::BidsectionId, {Rule::Required("标段ID不能为空")}},
      {"accountId", &Permission::AccountId, {Rule::Required("账号ID不能为空")}},
  };
  return web::Validate(*this, rules);
}

// Unlike Validate, this asks only for the bid section, so a request without accountId passes.
Error Permission::ValidateSinglePermission() const {
  static const web::RuleSet<Permission> rules = {
      {"bidsectionId", &Permission::BidsectionId, {Rule::Required("标段ID不能为空")}},
  };
  return web::Validate(*this, rules);
}

// Looks at the type alone: 0, 1 and 2 pass, and any other value such as 3 returns the message. The
// ids need a check of their own.
Error Permission::ValidateType() const {
  static const web::RuleSet<Permission> rules = {
      {"bidsectionType", &Permission::BidsectionType, {Rule::In({0, 1, 2}, "未找到相关请求类型")}},
  };
  return web::Validate(*this, rules);
}

}  // namespace cm::viewmodels
