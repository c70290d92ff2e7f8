#pragma once
// The login request: account name and password in clear (only its hash is stored or compared).
#include <string>
#include <vector>

#include "comm/error.h"
#include "web/utils/binding.h"

namespace cm::viewmodels {

struct Login {
  std::string Account;
  std::string Password;

  static const std::vector<web::BindField<Login>>& BindFields();
  // Rule set shared by login and account creation.
  Error Validate() const;
};

}  // namespace cm::viewmodels
