#pragma once
// Login, sign-out and account creation behind LoginApi. One shared instance, built at start-up.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "comm/error.h"
#include "datasource/dbhelper.h"
#include "http/context.h"
#include "services/login_throttle.h"
#include "web/viewmodels/login.h"

namespace cm::services {

class LoginService {
 public:
  virtual ~LoginService() = default;

  // The Login read from the JSON body and checked by its rule set.
  virtual Result<viewmodels::Login> ValidRule(const http::Context& ctx) = 0;
  // The login token of the account, or "账号/密码不正确" for an unknown name or a wrong password
  // alike.
  virtual Result<std::string> ValidProjectAccount(const viewmodels::Login& login) = 0;
  // ValidProjectAccount for a login sent from client_address, counted by the failed-login
  // throttle (CM_LOGIN_FAILURES_PER_MINUTE): while the name or the address is over its limit the
  // answer is the same "账号/密码不正确", without a password check.
  virtual Result<std::string> ValidProjectAccountFrom(const viewmodels::Login& login,
                                                      std::string_view client_address) = 0;
  // Whether the account may create accounts when creation is closed (CM_SIGNUP=admin): it
  // exists, its is_admin is 1 and its enable is not 0.
  virtual bool MayCreateAccounts(std::int64_t account_id) = 0;
  // Stores a new account with the hash of its password; the database's error as it stands.
  virtual Error CrtateAccount(const viewmodels::Login& login) = 0;
  // Deletes the "cm" cookie on the client; tokens stay valid until they expire.
  virtual Error Out(http::Context& ctx) = 0;
};

std::unique_ptr<LoginService> NewLoginService();
// failures_per_minute: the failed-login throttle's limit (0: off); the first form takes it from
// the settings.
std::unique_ptr<LoginService> NewLoginService(db::Engine& engine);
std::unique_ptr<LoginService> NewLoginService(db::Engine& engine, int failures_per_minute,
                                              LoginThrottle::Clock clock);

}  // namespace cm::services
