/*
 * Turns a login body into a signed token. ValidRule reads and checks the body,
 * ValidProjectAccountFrom asks the throttle before and informs it after, and ValidProjectAccount
 * compares the password hash and signs the claims. The throttle's counts live in the service
 * object, so they only add up while callers keep using one instance.
 */
#include "services/login_service.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "comm/functions.h"
#include "comm/json_writer.h"
#include "conf/project.h"
#include "dao/project_account_dao.h"
#include "jwt/jwt.h"
#include "web/utils/binding.h"

namespace cm::services {

namespace {

// 259200 seconds, three days: a token issued at second 1000 carries exp 260200.
constexpr std::int64_t kTokenLifetimeSeconds = 72 * 60 * 60;
// Shared by the unknown name, the wrong password and the throttled attempt, so the answer does not
// tell them apart.
constexpr std::string_view kWrongLogin = "账号/密码不正确";

// Whole seconds since the Unix epoch, the unit of the iat and exp claims; a steady clock would not
// do, as its zero point is arbitrary.
std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class loginService final : public LoginService {
 public:
  loginService(db::Engine& engine, int failures_per_minute, LoginThrottle::Clock clock)
      : dao_(engine), throttle_(failures_per_minute, std::move(clock)) {}

  Result<viewmodels::Login> ValidRule(const http::Context& ctx) override {
    viewmodels::Login login;
    Error err = web::ReadJson(ctx, login);
    std::printf("login account: %s\n", login.Account.c_str());
    std::fflush(stdout);
    if (err) {
      spdlog::error("ReadForm转换异常, error= {}", err.Text());
      return {login, err};
    }
    if (Error invalid = login.Validate()) {
      spdlog::error("登录验证, error= {}", invalid.Text());
      return {login, invalid};
    }
    return {login, {}};
  }

  Result<std::string> ValidProjectAccount(const viewmodels::Login& login) override {
    models::CmProjectAccount account = dao_.GetCredentials(login.Account);
    if (account.Id == 0) return {{}, Error::Forbidden(std::string(kWrongLogin))};
    // Hashes with the stored account name, not the typed one, so a login as "Admin" that the
    // database matches to "admin" still gives the stored hash.
    std::string hash = CreatePasswordSign(login.Password, account.Account);
    if (!ConstantTimeEquals(hash, account.Password))
      return {{}, Error::Forbidden(std::string(kWrongLogin))};

    // A signed token's claims can be read by its holder, so the account id goes in encrypted.
    auto identity = AesEncrypt(std::to_string(account.Id), conf::Get().CookieSecret);
    if (identity.err) return {{}, identity.err};

    JsonWriter claims(JsonWriter::Layout::kCompact);
    claims.StartObject();
    claims.Key("identity").String(identity.value);
    claims.Key("iss").String("cm");
    claims.Key("iat").Int(UnixNow());
    claims.Key("exp").Int(UnixNow() + kTokenLifetimeSeconds);
    claims.EndObject();
    return {jwt::SignHs256(claims.Take(), conf::Get().SignSecret), {}};
  }

  Result<std::string> ValidProjectAccountFrom(const viewmodels::Login& login,
                                              std::string_view client_address) override {
    // A blocked attempt returns before NoteFailure, so retrying does not raise the count.
    if (throttle_.Blocked(login.Account, client_address))
      return {{}, Error::Forbidden(std::string(kWrongLogin))};
    auto token = ValidProjectAccount(login);
    // Only a kForbidden error counts as a failed login; an error of another kind neither adds to
    // the counts nor clears them.
    if (token.err && token.err.Kind() == ErrorKind::kForbidden) {
      throttle_.NoteFailure(login.Account, client_address);
    } else if (!token.err) {
      throttle_.NoteSuccess(login.Account);
    }
    return token;
  }

  bool MayCreateAccounts(std::int64_t account_id) override {
    models::CmProjectAccount account = dao_.Get(account_id);
    return account.Id != 0 && account.IsAdmin == 1 && account.Enable != 0;
  }

  Error CrtateAccount(const viewmodels::Login& login) override {
    models::CmProjectAccount account;
    account.Account = login.Account;
    // The name is part of the hash and must be the text stored in the row, because
    // ValidProjectAccount recomputes the hash from that row.
    account.Password = CreatePasswordSign(login.Password, login.Account);
    return dao_.Add(account);
  }

  Error Out(http::Context& ctx) override {
    // Browsers replace a cookie only when name and path match, so both must stay those of the
    // login cookie.
    ctx.AddHeader("Set-Cookie",
                  "cm=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; HttpOnly");
    return {};
  }

 private:
  dao::ProjectAccountDao dao_;
  LoginThrottle throttle_;
};

}  // namespace

std::unique_ptr<LoginService> NewLoginService() {
  return NewLoginService(db::InstanceDbMaster());
}

// The steady clock ignores changes of the system time, so throttle windows keep their length.
std::unique_ptr<LoginService> NewLoginService(db::Engine& engine) {
  return NewLoginService(engine, conf::Get().login_failures_per_minute,
                         std::chrono::steady_clock::now);
}

std::unique_ptr<LoginService> NewLoginService(db::Engine& engine, int failures_per_minute,
                                              LoginThrottle::Clock clock) {
  return std::make_unique<loginService>(engine, failures_per_minute, std::move(clock));
}

}  // namespace cm::services
