#pragma once
// One payment received on an income contract.
#include <string_view>

#include "models/contract_payment.h"

namespace cm::models {

struct CmContractsReturn : ContractPayment<CmContractsReturn> {
  static constexpr std::string_view kTable = "cm_contracts_return";
};

}  // namespace cm::models
