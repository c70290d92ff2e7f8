#pragma once
// The "/api/projectAccount" group, behind the token check: the logged-in account's profile.
#include "http/context.h"
#include "services/project_account_service.h"

namespace cm::web {

struct ProjectAccountApi {
  http::Context& Ctx;
  services::ProjectAccountService& ServiceProjectAccount;

  // GET /api/projectAccount
  void Get();
};

}  // namespace cm::web
