#pragma once
// The "/api/login" group: login, sign-out and account creation. None demands a token.
#include "http/context.h"
#include "services/login_service.h"

namespace cm::web {

struct LoginApi {
  http::Context& Ctx;
  services::LoginService& ServiceLogin;

  // POST /api/login
  void Post();
  // POST /api/login/out
  void PostOut();
  // POST /api/login/create/account
  void PostCreateAccount();
};

}  // namespace cm::web
