/*
 * Logs accounts in and out and creates them, turning the login service's results into answers.
 * Login and account creation both validate the form first and go on only with its validated value.
 */
#include "web/api/login_api.h"

#include "web/utils/response.h"
#include "web/utils/utils_error.h"

namespace cm::web {

namespace {

// "203.0.113.7:50312" or "::1:50312" without its port: failed logins are counted per address, not
// per connection.
std::string_view ClientAddress(std::string_view remote) {
  // Cutting at the last colon keeps those inside an IPv6 address; a text without a colon is
  // returned whole.
  const std::size_t colon = remote.rfind(':');
  return colon == std::string_view::npos ? remote : remote.substr(0, colon);
}

}  // namespace

void LoginApi::Post() {
  auto login = ServiceLogin.ValidRule(Ctx);
  // Validation errors go through FormValidError, later ones are answered with their own text.
  if (login.err) return AnswerFail(Ctx, FormValidError(login.err));
  auto token = ServiceLogin.ValidProjectAccountFrom(login.value, ClientAddress(Ctx.RemoteAddr()));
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
