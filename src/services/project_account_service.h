#pragma once
// The account service behind ProjectAccountApi: the profile view of an account and the readers of
// account-management and permission requests. One shared instance, built at start-up.
#include <cstdint>
#include <memory>

#include "comm/error.h"
#include "datasource/dbhelper.h"
#include "http/context.h"
#include "web/viewmodels/permission.h"
#include "web/viewmodels/project_account.h"

namespace cm::services {

class ProjectAccountService {
 public:
  virtual ~ProjectAccountService() = default;

  // The view of the account; for a missing account a view whose Id is the plain text "0".
  virtual viewmodels::ProjectAccount Get(std::int64_t id) = 0;

  // Each reader returns the record it read, also beside an error.
  // JSON body; the rule set is chosen by the request path; text fields come back HTML-escaped.
  virtual Result<viewmodels::ProjectAccount> ValidRule(const http::Context& ctx) = 0;
  virtual Result<viewmodels::ProjectAccount> ValidRuleAccount(const http::Context& ctx) = 0;
  // Query and form values.
  virtual Result<viewmodels::ProjectAccount> ValidRuleProjectId(const http::Context& ctx) = 0;
  virtual Result<viewmodels::AccountPassword> ValidRuleChangePassword(const http::Context& ctx) = 0;
  // JSON body.
  virtual Result<viewmodels::Permission> ValidRulePermission(const http::Context& ctx) = 0;
  // Query and form values.
  virtual Result<viewmodels::Permission> ValidGetPermission(const http::Context& ctx) = 0;
};

std::unique_ptr<ProjectAccountService> NewProjectAccountService();
std::unique_ptr<ProjectAccountService> NewProjectAccountService(db::Engine& engine);

}  // namespace cm::services
