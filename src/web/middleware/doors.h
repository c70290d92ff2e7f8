#pragma once
// Token checks a deployment facing the internet switches on (the doors its settings close):
// uploads and downloads (CM_UPLOADS_NEED_TOKEN=1) and account creation (CM_SIGNUP=admin). With
// the defaults both pass every request, as the callers of the open service expect.
#include "http/context.h"
#include "services/login_service.h"

namespace cm::web {

// With CM_UPLOADS_NEED_TOKEN=1, the token check (JwtAuth); otherwise passes.
void UploadsAuth(http::Context& ctx);

// With CM_SIGNUP=admin: the token check, then the token's account must be an enabled admin
// (LoginService::MayCreateAccounts); any other account gets 403 with the catch-all answer.
// Otherwise passes.
http::Handler SignupAuth(services::LoginService& login);

}  // namespace cm::web
