/*
 * Ties the fields of CmProjectAccount to the columns of its table. Columns() returns one list that
 * is built on the first call and shared afterwards. The entries also record what the field types
 * cannot tell: which columns are secret, which may be null and which one the database numbers
 * itself.
 */
#include "models/cm_project_account.h"

namespace cm::models {

// If building the list throws, for example when memory runs out, the static stays uninitialized
// and the next call tries again.
const std::vector<db::Column<CmProjectAccount>>& CmProjectAccount::Columns() {
  using K = db::ColumnKind;
  // password, backdoor_password and session_token carry kSecret. A new column that holds a
  // credential has to be flagged here, because its std::string member looks like any other.
  // last_login, create_time and last_notice are kNullable. bidsection_ids is one kText column, not
  // an integer key like project_id, and cooperation is an integer here but text in CmBidsection.
  static const std::vector<db::Column<CmProjectAccount>> columns = {
      {"id", &CmProjectAccount::Id, K::kInt, db::kAutoIncrement},
      {"enterprise_id", &CmProjectAccount::EnterpriseId, K::kInt, db::kNone},
      {"project_id", &CmProjectAccount::ProjectId, K::kInt, db::kNone},
      {"bidsection_ids", &CmProjectAccount::BidsectionIds, K::kText, db::kNone},
      {"account", &CmProjectAccount::Account, K::kText, db::kNone},
      {"password", &CmProjectAccount::Password, K::kText, db::kSecret},
      {"backdoor_password", &CmProjectAccount::BackdoorPassword, K::kText, db::kSecret},
      {"account_group", &CmProjectAccount::AccountGroup, K::kInt, db::kNone},
      {"name", &CmProjectAccount::Name, K::kText, db::kNone},
      {"company", &CmProjectAccount::Company, K::kText, db::kNone},
      {"position", &CmProjectAccount::Position, K::kText, db::kNone},
      {"last_login", &CmProjectAccount::LastLogin, K::kTime, db::kNullable},
      {"role", &CmProjectAccount::Role, K::kText, db::kNone},
      {"mobile", &CmProjectAccount::Mobile, K::kText, db::kNone},
      {"telephone", &CmProjectAccount::Telephone, K::kText, db::kNone},
      {"create_time", &CmProjectAccount::CreateTime, K::kTime, db::kNullable},
      {"is_admin", &CmProjectAccount::IsAdmin, K::kInt, db::kNone},
      {"enable", &CmProjectAccount::Enable, K::kInt, db::kNone},
      {"auth_mobile", &CmProjectAccount::AuthMobile, K::kText, db::kNone},
      {"permission", &CmProjectAccount::Permission, K::kText, db::kNone},
      {"contract_permission", &CmProjectAccount::ContractPermission, K::kText, db::kNone},
      {"quality_permission", &CmProjectAccount::QualityPermission, K::kText, db::kNone},
      {"safe_permission", &CmProjectAccount::SafePermission, K::kText, db::kNone},
      {"cooperation", &CmProjectAccount::Cooperation, K::kInt, db::kNone},
      {"last_notice", &CmProjectAccount::LastNotice, K::kTime, db::kNullable},
      {"sign_path", &CmProjectAccount::SignPath, K::kText, db::kNone},
      {"session_token", &CmProjectAccount::SessionToken, K::kText, db::kSecret},
      {"sms_type", &CmProjectAccount::SmsType, K::kText, db::kNone},
      {"wx_type", &CmProjectAccount::WxType, K::kText, db::kNone},
      {"bind", &CmProjectAccount::Bind, K::kInt, db::kNone},
      {"wx_openid", &CmProjectAccount::WxOpenid, K::kText, db::kNone},
      {"wx_name", &CmProjectAccount::WxName, K::kText, db::kNone},
  };
  // Callers share this object, and the const reference keeps them from changing the mapping for
  // each other.
  return columns;
}

}  // namespace cm::models
