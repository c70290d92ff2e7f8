#pragma once
// One payment made on an expenditure contract.
#include <string_view>

#include "models/contract_payment.h"

namespace cm::models {

struct CmContractsPaid : ContractPayment<CmContractsPaid> {
  static constexpr std::string_view kTable = "cm_contracts_paid";
};

}  // namespace cm::models
