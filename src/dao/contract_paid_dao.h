#pragma once
// Payments made on expenditure contracts (cm_contracts_paid) and their roll-up into the
// contract, its section row and the bid section's node.
#include <cstdint>
#include <vector>

#include "comm/error.h"
#include "datasource/dbhelper.h"
#include "models/cm_contracts_paid.h"

namespace cm::dao {

class ContractPaidDao {
 public:
  explicit ContractPaidDao(db::Engine& engine) : engine_(engine) {}

  // The payment with the non-zero ones of id, contractsId and bidsectionId (0 places no
  // condition); Id 0 when there is none.
  models::CmContractsPaid Get(std::int64_t id, std::int64_t contractsId, std::int64_t bidsectionId);
  // A contract's payments, newest id first; empty when the read fails.
  std::vector<models::CmContractsPaid> GetAll(std::int64_t projectId, std::int64_t bidsectionId,
                                              std::int64_t contractsId);
  // Inserts every field; the assigned id is written back.
  Error Add(models::CmContractsPaid& contractsPaid);
  // Updates the payment contractsReturn.Id of the contract with its non-empty fields.
  Error Update(const models::CmContractsPaid& contractsReturn, std::int64_t contracts_id,
               std::int64_t bidsectionId);
  // Deleting a payment that does not exist is not an error.
  Error Delete(std::int64_t id, std::int64_t contractsId, std::int64_t bidsectionId,
               std::int64_t projectId);
  // Payments of a bid section; 0 when the count fails.
  Result<std::int64_t> CountPaidRuleCode(std::int64_t bid);
  // Recomputes the contract's paid total and status and the bid section's total.
  Error UpdatePaidTotalPrice(std::int64_t projectId, std::int64_t bidsectionId,
                             std::int64_t contractsId);

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
