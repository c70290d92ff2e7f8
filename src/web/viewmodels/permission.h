/*
 * Carries two text ids and a row of integer values that start at 0, so a value nobody sets reads
 * the same as one set to 0; the three checks are const and report through the Error they return.
 */
#pragma once
// A permission change or query for one account in one bid section.
#include <cstdint>
#include <string>
#include <vector>

#include "comm/error.h"
#include "web/utils/binding.h"

namespace cm::viewmodels {

struct Permission {
  std::string BidsectionId;
  std::string AccountId;
  std::int64_t ContractAdd = 0;
  std::int64_t ContractDelete = 0;
  std::int64_t ContractAccess = 0;
  std::int64_t SafeAdd = 0;
  std::int64_t SafeDelete = 0;
  std::int64_t SafeAccess = 0;
  std::int64_t QualityAdd = 0;
  std::int64_t QualityDelete = 0;
  std::int64_t QualityAccess = 0;
  std::int64_t BidsectionType = 0;

  static const std::vector<web::BindField<Permission>>& BindFields();

  Error Validate() const;
  Error ValidateSinglePermission() const;
  Error ValidateType() const;
};

}  // namespace cm::viewmodels
