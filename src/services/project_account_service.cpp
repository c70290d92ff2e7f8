/*
 * Reads account and permission requests and checks each against the rule set for its use.
 * ValidRule picks that rule set by request path and escapes the text fields, while the other
 * checks pass a reader and a rule to ReadAndCheck. A failed check returns the record together with
 * the error, so callers must look at the error before they use the record. Get stands apart and
 * looks up a stored profile.
 */
#include "services/project_account_service.h"

#include <spdlog/spdlog.h>

#include <string>
#include <string_view>

#include "comm/functions.h"
#include "dao/bid_account_dao.h"
#include "dao/permission_account_dao.h"
#include "dao/project_account_dao.h"
#include "web/utils/binding.h"

namespace cm::services {

namespace {

using viewmodels::AccountPassword;
using viewmodels::Permission;
using viewmodels::ProjectAccount;

// These prefixes go to the log only; the caller gets the error without them.
constexpr std::string_view kReadFailed = "account-ValidRule-ReadForm转换异常, error=";
constexpr std::string_view kAccountInvalid = "用户验证, error=";
constexpr std::string_view kPermissionInvalid = "权限验证, error=";

// Reads a record with read(ctx, rec), then checks it with rule(rec); logs either failure.
template <class Record, class Read, class Rule>
Result<Record> ReadAndCheck(const http::Context& ctx, Read read, Rule rule) {
  Record rec;
  // The rule runs only once the read has succeeded, so it does not judge a half-filled record.
  if (Error err = read(ctx, rec)) {
    spdlog::error("{} {}", kReadFailed, err.Text());
    return {rec, err};
  }
  if (Error err = rule(rec)) {
    spdlog::error("{} {}", kPermissionInvalid, err.Text());
    return {rec, err};
  }
  return {rec, {}};
}

// Fixes the record type, as in ReadJsonBody<Permission>, so that the reader can be handed to
// ReadAndCheck as a function.
template <class Record>
Error ReadJsonBody(const http::Context& ctx, Record& rec) {
  return web::ReadJson(ctx, rec);
}
template <class Record>
Error ReadFormValues(const http::Context& ctx, Record& rec) {
  return web::ReadForm(ctx, rec);
}

class projectAccountService final : public ProjectAccountService {
 public:
  explicit projectAccountService(db::Engine& engine)
      : dao_(engine), bidAccountDao_(engine), permissionAccountDao_(engine) {}

  // A missing account is not an error here: the caller gets an otherwise default record whose Id
  // is "0" and must test for that.
  ProjectAccount Get(std::int64_t id) override {
    models::CmProjectAccount row = dao_.GetProfile(id);
    if (row.Id != 0) return viewmodels::MakeProjectAccountVM(row);
    ProjectAccount missing;
    missing.Id = "0";
    return missing;
  }

  Result<ProjectAccount> ValidRule(const http::Context& ctx) override {
    ProjectAccount rec;
    if (Error err = web::ReadJson(ctx, rec)) {
      spdlog::error("{} {}", kReadFailed, err.Text());
      return {rec, err};
    }
    Error invalid;
    // The paths are compared whole, so a request under any other path, even one with a trailing
    // slash, ends in the last branch and is refused.
    if (ctx.Path() == validAdd_) {
      invalid = rec.Validate();
    } else if (ctx.Path() == validSave_) {
      invalid = rec.ValidateUpdate();
    } else if (ctx.Path() == validPassword_) {
      invalid = rec.ValidatePassword();
    } else {
      spdlog::error("请求路径找不到对应的验证规则");
      return {rec, Error::Of("验证错误-未找到验证规则")};
    }
    // Runs only when the rule set has passed, so an earlier error is kept. Groups 1 to 7 are
    // accepted, 0 and 8 are not; the password path is exempt.
    if (!invalid && (rec.AccountGroup < 1 || rec.AccountGroup > 7) && ctx.Path() != validPassword_)
      invalid = Error::Of("账号组不正确");
    if (invalid) {
      spdlog::error("{} {}", kAccountInvalid, invalid.Text());
      return {rec, invalid};
    }
    // Escaping comes after the rules so that they see the text as typed: "a<b" is checked as 3
    // characters and becomes "a&lt;b" with 6. Escaping the result again would turn "&lt;" into
    // "&amp;lt;".
    for (std::string* field : {&rec.Account, &rec.Password, &rec.Name, &rec.Company, &rec.Position,
                               &rec.Mobile, &rec.Telephone})
      *field = HtmlEscape(*field);
    return {rec, {}};
  }

  Result<ProjectAccount> ValidRuleAccount(const http::Context& ctx) override {
    return ReadAndCheck<ProjectAccount>(
        ctx, ReadJsonBody<ProjectAccount>,
        [](const ProjectAccount& r) { return r.ValidateAccount(); });
  }

  // Takes form values where ValidRuleAccount takes a JSON body, though both fill the same record
  // type.
  Result<ProjectAccount> ValidRuleProjectId(const http::Context& ctx) override {
    return ReadAndCheck<ProjectAccount>(
        ctx, ReadFormValues<ProjectAccount>,
        [](const ProjectAccount& r) { return r.ValidateProjectId(); });
  }

  Result<AccountPassword> ValidRuleChangePassword(const http::Context& ctx) override {
    return ReadAndCheck<AccountPassword>(
        ctx, ReadJsonBody<AccountPassword>,
        [](const AccountPassword& r) { return r.ValidateChangePassword(); });
  }

  Result<Permission> ValidRulePermission(const http::Context& ctx) override {
    return ReadAndCheck<Permission>(ctx, ReadJsonBody<Permission>,
                                    [](const Permission& r) { return r.Validate(); });
  }

  // Same record type as ValidRulePermission, but read from form values and held to the
  // single-permission rule.
  Result<Permission> ValidGetPermission(const http::Context& ctx) override {
    return ReadAndCheck<Permission>(ctx, ReadFormValues<Permission>, [](const Permission& r) {
      return r.ValidateSinglePermission();
    });
  }

 private:
  dao::ProjectAccountDao dao_;
  dao::BidAccountDao bidAccountDao_;
  dao::PermissionAccountDao permissionAccountDao_;
  // ValidRule chooses its rule set by these paths, so they must change together with the routes
  // that lead to it.
  const std::string validSave_ = "/api/projectSetting/account/save";
  const std::string validAdd_ = "/api/projectSetting/account/create";
  const std::string validPassword_ = "/api/projectSetting/account/change";
};

}  // namespace

std::unique_ptr<ProjectAccountService> NewProjectAccountService() {
  return NewProjectAccountService(db::InstanceDbMaster());
}

std::unique_ptr<ProjectAccountService> NewProjectAccountService(db::Engine& engine) {
  return std::make_unique<projectAccountService>(engine);
}

}  // namespace cm::services
