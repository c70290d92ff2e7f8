/*
 * Turns account requests into checked records and account rows into JSON views. A request's keys
 * reach the members through the BindFields tables; the caller then has to pick the Validate method
 * that fits the operation, since each has its own rule set and none calls another. Small rule
 * factories keep the messages and limits equal across those sets. In the other direction
 * MakeProjectAccountVM copies a database row into the same record and WriteJson writes it out. The
 * binding and rule tables are function-local statics, the only state kept between calls.
 */
#include "web/viewmodels/project_account.h"

#include "web/utils/utils.h"
#include "web/utils/validation.h"

namespace cm::viewmodels {

using web::Rule;
using PA = ProjectAccount;

namespace {

// Rules shared by several rule sets of an account.
Rule AccountRequired() {
  return Rule::Required("账号不能为空");
}
Rule AccountLettersDigits() {
  // The anchors and the + make the whole text count: "abc123" matches, while "a_b", "a b" and an
  // empty text do not.
  return Rule::Match("^[A-Za-z0-9]+$", "只支持英文数字组合");
}
Rule PasswordRequired() {
  return Rule::Required("密码不能为空");
}
Rule PasswordLength() {
  return Rule::Length(6, 18, "密码位数6~18之间");
}
Rule AccountGroupRequired() {
  return Rule::Required("账号组不能为空");
}
Rule AccountGroupKnown() {
  // The member starts at 0, which is not in the list, so a request that never sets a group is
  // refused by this rule as well as by AccountGroupRequired.
  return Rule::In({1, 2, 3, 4}, "未找到相关账号组");
}
Rule NameRequired() {
  return Rule::Required("姓名不能为空");
}
Rule CompanyRequired() {
  return Rule::Required("单位不能为空");
}
Rule PositionRequired() {
  return Rule::Required("职位不能为空");
}
Rule ProjectIdRequired() {
  return Rule::Required("项目ID不能为空");
}
Rule IdRequired() {
  return Rule::Required("ID不能为空");
}

}  // namespace

const std::vector<web::BindField<PA>>& PA::BindFields() {
  // Built once, on the first call, and shared from then on; C++ makes that initialisation
  // thread-safe, and the returned reference stays valid until the program ends. A new member needs
  // an entry here before a request key can fill it.
  static const std::vector<web::BindField<PA>> fields = {
      {"id", &PA::Id},
      {"projectId", &PA::ProjectId},
      {"bidsectionId", &PA::BidsectionId},
      {"account", &PA::Account},
      {"password", &PA::Password},
      {"name", &PA::Name},
      {"company", &PA::Company},
      {"position", &PA::Position},
      {"role", &PA::Role},
      {"mobile", &PA::Mobile},
      {"telephone", &PA::Telephone},
      {"isAdmin", &PA::IsAdmin},
      {"accountGroup", &PA::AccountGroup},
      {"enable", &PA::Enable},
      {"contractPermission", &PA::ContractPermission},
      {"qualityPermission", &PA::QualityPermission},
      {"safePermission", &PA::SafePermission},
  };
  return fields;
}

Error PA::Validate() const {
  // The mobile pattern takes a 1, one character of the class and nine digits, eleven characters in
  // all between the anchors, so a number with a country prefix or spaces fails.
  static const web::RuleSet<PA> rules = {
      {"account", &PA::Account, {AccountRequired(), AccountLettersDigits()}},
      {"password", &PA::Password, {PasswordRequired(), PasswordLength()}},
      {"accountGroup", &PA::AccountGroup, {AccountGroupRequired(), AccountGroupKnown()}},
      {"name", &PA::Name, {NameRequired()}},
      {"company", &PA::Company, {CompanyRequired()}},
      {"position", &PA::Position, {PositionRequired()}},
      {"mobile",
       &PA::Mobile,
       {Rule::Required("手机不能为空"),
        // "," inside the class is part of the accepted pattern.
        Rule::Match("^([1][3,4,5,6,7,8,9])\\d{9}$", "手机号码错误")}},
  };
  return web::Validate(*this, rules);
}

// A request passes without account, password or mobile, since no rule here looks at them.
Error PA::ValidateUpdate() const {
  static const web::RuleSet<PA> rules = {
      {"name", &PA::Name, {NameRequired()}},
      {"accountGroup", &PA::AccountGroup, {AccountGroupRequired(), AccountGroupKnown()}},
      {"company", &PA::Company, {CompanyRequired()}},
      {"position", &PA::Position, {PositionRequired()}},
  };
  return web::Validate(*this, rules);
}

Error PA::ValidatePassword() const {
  static const web::RuleSet<PA> rules = {
      {"account", &PA::Account, {AccountRequired(), AccountLettersDigits()}},
      {"password", &PA::Password, {PasswordRequired()}},
  };
  return web::Validate(*this, rules);
}

// Differs from ValidateUpdate only in leaving out accountGroup, so a record whose group is still 0
// passes here.
Error PA::ValidateAccount() const {
  static const web::RuleSet<PA> rules = {
      {"name", &PA::Name, {NameRequired()}},
      {"company", &PA::Company, {CompanyRequired()}},
      {"position", &PA::Position, {PositionRequired()}},
  };
  return web::Validate(*this, rules);
}

Error PA::ValidateProjectId() const {
  static const web::RuleSet<PA> rules = {
      {"projectId", &PA::ProjectId, {ProjectIdRequired()}},
  };
  return web::Validate(*this, rules);
}

// Position, mobile and accountGroup have no rule here, so a request that leaves them out passes,
// unlike in Validate; projectId is required instead.
Error PA::ValidateAddBs() const {
  static const web::RuleSet<PA> rules = {
      {"projectId", &PA::ProjectId, {ProjectIdRequired()}},
      {"account", &PA::Account, {AccountRequired(), AccountLettersDigits()}},
      {"password", &PA::Password, {PasswordRequired(), PasswordLength()}},
      {"name", &PA::Name, {NameRequired()}},
      {"company", &PA::Company, {CompanyRequired()}},
  };
  return web::Validate(*this, rules);
}

// The two ids are encrypted text and only their presence is tested; a text that does not decrypt
// still passes.
Error PA::ValidateSaveBs() const {
  static const web::RuleSet<PA> rules = {
      {"id", &PA::Id, {IdRequired()}},
      {"projectId", &PA::ProjectId, {ProjectIdRequired()}},
      {"name", &PA::Name, {NameRequired()}},
      {"company", &PA::Company, {CompanyRequired()}},
  };
  return web::Validate(*this, rules);
}

Error PA::ValidateEnableBs() const {
  // enable has no Required rule because 0 is one of its two legal values and Required refuses a 0
  // in an integer member. In alone accepts 0 and 1 and refuses, say, 2. A request that omits
  // enable passes with the default 0.
  static const web::RuleSet<PA> rules = {
      {"id", &PA::Id, {IdRequired()}},
      {"projectId", &PA::ProjectId, {ProjectIdRequired()}},
      {"enable", &PA::Enable, {Rule::In({0, 1}, "启用或停用值不正确")}},
  };
  return web::Validate(*this, rules);
}

Error PA::ValidatePasswordBs() const {
  static const web::RuleSet<PA> rules = {
      {"id", &PA::Id, {IdRequired()}},
      {"projectId", &PA::ProjectId, {ProjectIdRequired()}},
      {"password", &PA::Password, {PasswordRequired(), PasswordLength()}},
  };
  return web::Validate(*this, rules);
}

void PA::WriteJson(JsonWriter& w) const {
  w.StartObject();
  w.Key("id").String(Id);
  w.Key("projectId").String(ProjectId);
  w.Key("bidsectionId").String(BidsectionId);
  w.Key("account").String(Account);
  // Written whatever it holds; it is empty for a record from MakeProjectAccountVM, which does not
  // set it.
  w.Key("password").String(Password);
  w.Key("name").String(Name);
  w.Key("company").String(Company);
  w.Key("position").String(Position);
  w.Key("role").String(Role);
  w.Key("mobile").String(Mobile);
  w.Key("telephone").String(Telephone);
  w.Key("isAdmin").Int(IsAdmin);
  w.Key("accountGroup").Int(AccountGroup);
  w.Key("enable").Int(Enable);
  w.Key("contractPermission").String(ContractPermission);
  w.Key("qualityPermission").String(QualityPermission);
  w.Key("safePermission").String(SafePermission);
  w.EndObject();
}

const std::vector<web::BindField<AccountPassword>>& AccountPassword::BindFields() {
  static const std::vector<web::BindField<AccountPassword>> fields = {
      {"password", &AccountPassword::Password},
      {"newPassword", &AccountPassword::NewPassword},
      {"confirmPassword", &AccountPassword::ConfirmPassword},
  };
  return fields;
}

Error AccountPassword::ValidateChangePassword() const {
  static const web::RuleSet<AccountPassword> rules = {
      {"password", &AccountPassword::Password, {Rule::Required("密码不能为空")}},
      {"newPassword", &AccountPassword::NewPassword, {Rule::Required("新密码不能为空")}},
      {"confirmPassword",
       &AccountPassword::ConfirmPassword,
       {Rule::Required("确认新密码不能为空")}},
  };
  return web::Validate(*this, rules);
}

// Besides the password and the three permission texts, BidsectionId is left empty too; a caller
// that needs it must fill it after this call.
ProjectAccount MakeProjectAccountVM(const models::CmProjectAccount& row) {
  ProjectAccount vm;
  vm.Id = web::EncryptId(row.Id);
  vm.ProjectId = web::EncryptId(row.ProjectId);
  vm.Account = row.Account;
  vm.Name = row.Name;
  vm.Company = row.Company;
  vm.Position = row.Position;
  vm.Role = row.Role;
  vm.Mobile = row.Mobile;
  vm.Telephone = row.Telephone;
  vm.IsAdmin = row.IsAdmin;
  vm.AccountGroup = row.AccountGroup;
  vm.Enable = row.Enable;
  return vm;
}

}  // namespace cm::viewmodels
