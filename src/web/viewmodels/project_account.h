#pragma once
// The client view of an account (also the request record of account-management requests) and the
// change-password request, with their rule sets.
#include <cstdint>
#include <string>
#include <vector>

#include "comm/error.h"
#include "comm/json_writer.h"
#include "models/cm_project_account.h"
#include "web/utils/binding.h"

namespace cm::viewmodels {

struct ProjectAccount {
  std::string Id;         // encrypted id
  std::string ProjectId;  // encrypted id
  std::string BidsectionId;
  std::string Account;
  std::string Password;  // never filled in a view: the hash stays in the service
  std::string Name;
  std::string Company;
  std::string Position;
  std::string Role;
  std::string Mobile;
  std::string Telephone;
  std::int64_t IsAdmin = 0;
  std::int64_t AccountGroup = 0;
  std::int64_t Enable = 0;
  std::string ContractPermission;
  std::string QualityPermission;
  std::string SafePermission;

  static const std::vector<web::BindField<ProjectAccount>>& BindFields();

  // Creating an account.
  Error Validate() const;
  // Saving an account's details.
  Error ValidateUpdate() const;
  // Setting an account's password.
  Error ValidatePassword() const;
  Error ValidateAccount() const;
  Error ValidateProjectId() const;
  // Bid-section account requests.
  Error ValidateAddBs() const;
  Error ValidateSaveBs() const;
  Error ValidateEnableBs() const;
  Error ValidatePasswordBs() const;

  // The record as a JSON object, members in field order.
  void WriteJson(JsonWriter& w) const;
};

struct AccountPassword {
  std::string Password;
  std::string NewPassword;
  std::string ConfirmPassword;

  static const std::vector<web::BindField<AccountPassword>>& BindFields();
  Error ValidateChangePassword() const;
};

// The view of an account row: ids encrypted under SignSecret, password and permissions left empty.
ProjectAccount MakeProjectAccountVM(const models::CmProjectAccount& row);

}  // namespace cm::viewmodels
