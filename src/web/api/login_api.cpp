#include "web/api/login_api.h"

#include "web/utils/response.h"
#include "web/utils/utils_error.h"

namespace cm::web {

void LoginApi::Post() {
  auto login = ServiceLogin.ValidRule(Ctx);
  if (login.err) return AnswerFail(Ctx, FormValidError(login.err));
  auto token = ServiceLogin.ValidProjectAccount(login.value);
  if (token.err) return AnswerFail(Ctx, token.err.Text());
  AnswerOkWith(Ctx, "result", [&](JsonWriter& w) {
    w.StartObject().Key("token").String(token.value).EndObject();
  });
}

void LoginApi::PostOut() {
  if (Error err = ServiceLogin.Out(Ctx)) return AnswerFail(Ctx, err.Text());
  AnswerOk(Ctx);
}

void LoginApi::PostCreateAccount() {
  auto login = ServiceLogin.ValidRule(Ctx);
  if (login.err) return AnswerFail(Ctx, FormValidError(login.err));
  if (Error err = ServiceLogin.CrtateAccount(login.value)) return AnswerFail(Ctx, err.Text());
  AnswerOk(Ctx);
}

}  // namespace cm::web
