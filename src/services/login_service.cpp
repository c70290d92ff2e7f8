#include "services/login_service.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>

#include "comm/functions.h"
#include "comm/json_writer.h"
#include "conf/project.h"
#include "dao/project_account_dao.h"
#include "jwt/jwt.h"
#include "web/utils/binding.h"

namespace cm::services {

namespace {

constexpr std::int64_t kTokenLifetimeSeconds = 72 * 60 * 60;
constexpr std::string_view kWrongLogin = "账号/密码不正确";

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class loginService final : public LoginService {
 public:
  explicit loginService(db::Engine& engine) : dao_(engine) {}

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
    models::CmProjectAccount account = dao_.GetAccount(login.Account);
    if (account.Id == 0) return {{}, Error::Of(std::string(kWrongLogin))};
    std::string hash = CreatePasswordSign(login.Password, account.Account);
    if (!ConstantTimeEquals(hash, account.Password))
      return {{}, Error::Of(std::string(kWrongLogin))};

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

  Error CrtateAccount(const viewmodels::Login& login) override {
    models::CmProjectAccount account;
    account.Account = login.Account;
    account.Password = CreatePasswordSign(login.Password, login.Account);
    return dao_.Add(account);
  }

  Error Out(http::Context& ctx) override {
    ctx.AddHeader("Set-Cookie",
                  "cm=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; HttpOnly");
    return {};
  }

 private:
  dao::ProjectAccountDao dao_;
};

}  // namespace

std::unique_ptr<LoginService> NewLoginService() {
  return NewLoginService(db::InstanceDbMaster());
}

std::unique_ptr<LoginService> NewLoginService(db::Engine& engine) {
  return std::make_unique<loginService>(engine);
}

}  // namespace cm::services
