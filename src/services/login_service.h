#pragma once
// Login, sign-out and account creation behind LoginApi. One shared instance, built at start-up.
#include <memory>
#include <string>

#include "comm/error.h"
#include "datasource/dbhelper.h"
#include "http/context.h"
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
  // Stores a new account with the hash of its password; the database's error as it stands.
  virtual Error CrtateAccount(const viewmodels::Login& login) = 0;
  // Deletes the "cm" cookie on the client; tokens stay valid until they expire.
  virtual Error Out(http::Context& ctx) = 0;
};

std::unique_ptr<LoginService> NewLoginService();
std::unique_ptr<LoginService> NewLoginService(db::Engine& engine);

}  // namespace cm::services
