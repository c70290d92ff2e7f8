#pragma once
// Payments received on income contracts (cm_contracts_return) and their roll-up into the
// contract, its section row and the bid section's node.
#include <cstdint>
#include <string_view>
#include <vector>

#include "comm/error.h"
#include "datasource/dbhelper.h"
#include "models/cm_contracts_return.h"

namespace cm::dao {

class ContractReturnDao {
 public:
  explicit ContractReturnDao(db::Engine& engine) : engine_(engine) {}

  static constexpr std::int64_t kPageSize = 8;

  // The return with the non-zero ones of id, contractsId and bidsectionId (0 places no
  // condition); Id 0 when there is none.
  models::CmContractsReturn Get(std::int64_t id, std::int64_t contractsId,
                                std::int64_t bidsectionId);
  // A contract's returns, newest id first; empty when the read fails.
  std::vector<models::CmContractsReturn> GetAll(std::int64_t projectId, std::int64_t bidsectionId,
                                                std::int64_t contractsId);
  // Page page (1 or less: the first) of a contract's returns, kPageSize a page.
  std::vector<models::CmContractsReturn> GetPage(std::int64_t projectId, std::int64_t bidsectionId,
                                                 std::int64_t contractsId, std::int64_t page);
  // Inserts every field; the assigned id is written back.
  Error Add(models::CmContractsReturn& contractsReturn);
  // Updates the return contractsReturn.Id of the contract by the record update rule plus columns.
  Error Update(const models::CmContractsReturn& contractsReturn, std::int64_t contracts_id,
               std::int64_t bidsectionId, const std::vector<std::string_view>& columns);
  // "未找到回款" when no row was deleted.
  Error Delete(std::int64_t id, std::int64_t contractsId, std::int64_t bidsectionId,
               std::int64_t projectId);
  // Recomputes the contract's received total and status and the bid section's total.
  Error UpdateTotalPrice(std::int64_t projectId, std::int64_t bidsectionId,
                         std::int64_t contractsId);

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
