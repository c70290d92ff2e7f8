/*
 * Stores and reads payment records and leaves the totals alone while doing so. Add, Update and
 * Delete change only payment rows; UpdatePaidTotalPrice derives the sums from those rows
 * afterwards, so a caller runs it once the change is committed. Update and Delete match the
 * contract and bid section as well as the id, so an id belonging to another contract selects
 * nothing.
 */
#include "dao/contract_paid_dao.h"

#include "dao/contract_rollup.h"
#include "datasource/store.h"

namespace cm::dao {

using models::CmContractsPaid;

CmContractsPaid ContractPaidDao::Get(std::int64_t id, std::int64_t contractsId,
                                     std::int64_t bidsectionId) {
  CmContractsPaid row;
  row.Id = id;
  row.ContractsId = contractsId;
  row.BidsectionId = bidsectionId;
  auto found = db::Get(engine_, row, {});
  // row is both the condition and the target of the read, so after a miss it can still hold the
  // ids asked for. A fresh record is returned instead, and its Id of 0 tells the caller that
  // nothing was found.
  if (found.err || !found.value) return CmContractsPaid{};
  return row;
}

std::vector<CmContractsPaid> ContractPaidDao::GetAll(std::int64_t projectId,
                                                     std::int64_t bidsectionId,
                                                     std::int64_t contractsId) {
  auto rows = db::Find<CmContractsPaid>(engine_,
                                        {{"project_id = ? and bidsection_id =? and contracts_id=?",
                                          {projectId, bidsectionId, contractsId}}},
                                        {.order_by = "id desc"});
  if (rows.err) return {};
  // The move is explicit because value is a member of rows, and returning a member by name would
  // copy the whole vector.
  return std::move(rows.value);
}

Error ContractPaidDao::Add(CmContractsPaid& contractsPaid) {
  return db::Insert(engine_, contractsPaid);
}

Error ContractPaidDao::Update(const CmContractsPaid& contractsReturn, std::int64_t contracts_id,
                              std::int64_t bidsectionId) {
  return db::Update(engine_, contractsReturn,
                    {{"id = ? and contracts_id = ? and bidsection_id=? ",
                      {contractsReturn.Id, contracts_id, bidsectionId}}})
      .err;
}

Error ContractPaidDao::Delete(std::int64_t id, std::int64_t contractsId, std::int64_t bidsectionId,
                              std::int64_t projectId) {
  return db::Delete(engine_, CmContractsPaid{},
                    {{"id = ? and contracts_id = ? and project_id =? and bidsection_id = ? ",
                      {id, contractsId, projectId, bidsectionId}}})
      .err;
}

Result<std::int64_t> ContractPaidDao::CountPaidRuleCode(std::int64_t bid) {
  // Counts across the whole bid section, not one contract. Check err before reading a 0 as no
  // payments.
  auto counted = db::Count<CmContractsPaid>(engine_, {{"`bidsection_id` = ?", {bid}}});
  if (counted.err) return {0, counted.err};
  return counted;
}

Error ContractPaidDao::UpdatePaidTotalPrice(std::int64_t projectId, std::int64_t bidsectionId,
                                            std::int64_t contractsId) {
  return ledger::RollUpContract(engine_, ledger::kPaymentsRollUp, projectId, bidsectionId,
                                contractsId);
}

}  // namespace cm::dao
