#pragma once
// A contract as requests carry it and answers show it, with the rule sets of its requests.
#include <cstdint>
#include <string>
#include <vector>

#include "comm/error.h"
#include "comm/json_writer.h"
#include "web/utils/binding.h"
#include "web/utils/validation.h"

namespace cm::viewmodels {

struct Contracts {
  std::string Id;
  std::string TreeId;
  std::int64_t ContractsType = 0;  // 1 income, 2 expenditure
  std::string ProjectId;
  std::string BidsectionId;
  std::string Name;
  std::string Code;
  std::string Price;
  std::string Returned;
  std::string Paid;
  std::int64_t Status = 0;  // 0 in performance, 1 awaiting closure, 2 closed
  std::int64_t Locking = 0;
  std::string CreateTime;
  std::string UpdateTime;
  std::string Content;
  std::string PartyA;
  std::string PartyASigner;
  std::string PartyB;
  std::string PartyBSigner;
  std::string SignerTime;
  std::string Remarks;
  std::int64_t TreeType = 0;

  static const std::vector<web::BindField<Contracts>>& BindFields();

  // Creating a contract.
  Error ValidateAdd() const;
  // Editing a contract.
  Error ValidateEdi() const;
  // Deleting a contract.
  Error ValidateDel() const;
  // A request that only names a bid section.
  Error ValidateBidsectionId() const;
};

// Writes every field under its key, in field order.
void WriteJson(JsonWriter& w, const Contracts& contract);
// The same members without the braces, for views that add their own.
void WriteContractFields(JsonWriter& w, const Contracts& contract);

}  // namespace cm::viewmodels
