/*
 * Ties the keys account and password to their members and checks that both are present and within
 * their length limits. The binding table and the rule set are each built on first use and kept for
 * later calls.
 */
#include "web/viewmodels/login.h"

#include "web/utils/validation.h"

namespace cm::viewmodels {

const std::vector<web::BindField<Login>>& Login::BindFields() {
  static const std::vector<web::BindField<Login>> fields = {
      {"account", &Login::Account},
      {"password", &Login::Password},
  };
  return fields;
}

Error Login::Validate() const {
  // The minimum lengths are 2 bytes, although the messages speak of 3 and 6 characters.
  static const web::RuleSet<Login> rules = {
      {"account",
       &Login::Account,
       {web::Rule::Required("账号不能为空"), web::Rule::Length(2, 50, "账号最少要输入 3 个字符")}},
      {"password",
       &Login::Password,
       {web::Rule::Required("密码不能为空"), web::Rule::Length(2, 50, "密码最少要输入 6 个字符")}},
  };
  return web::Validate(*this, rules);
}

}  // namespace cm::viewmodels
