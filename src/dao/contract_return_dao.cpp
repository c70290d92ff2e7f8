/*
 * Stores and reads the returns of a contract, either all of them or a page at a time. Changing a
 * return does not touch the totals kept elsewhere: UpdateTotalPrice recomputes those from the
 * stored rows, so it belongs after a committed Add, Update or Delete. Unlike the payment
 * counterpart, Delete treats a missing row as an error.
 */
#include "dao/contract_return_dao.h"

#include "dao/contract_rollup.h"
#include "datasource/store.h"

namespace cm::dao {

using models::CmContractsReturn;

namespace {

// Shared by GetAll and GetPage so that both select the same set of returns. The values are bound
// by position: project, bid section, contract.
const char kContractReturns[] = "project_id = ? and bidsection_id =? and contracts_id=?";

}  // namespace

CmContractsReturn ContractReturnDao::Get(std::int64_t id, std::int64_t contractsId,
                                         std::int64_t bidsectionId) {
  CmContractsReturn row;
  row.Id = id;
  row.ContractsId = contractsId;
  row.BidsectionId = bidsectionId;
  auto found = db::Get(engine_, row, {});
  // A miss must not hand back row itself, which was filled with the ids asked for and could pass
  // for a found return.
  if (found.err || !found.value) return CmContractsReturn{};
  return row;
}

std::vector<CmContractsReturn> ContractReturnDao::GetAll(std::int64_t projectId,
                                                         std::int64_t bidsectionId,
                                                         std::int64_t contractsId) {
  auto rows = db::Find<CmContractsReturn>(
      engine_, {{kContractReturns, {projectId, bidsectionId, contractsId}}},
      {.order_by = "id desc"});
  if (rows.err) return {};
  return std::move(rows.value);
}

std::vector<CmContractsReturn> ContractReturnDao::GetPage(std::int64_t projectId,
                                                          std::int64_t bidsectionId,
                                                          std::int64_t contractsId,
                                                          std::int64_t page) {
  // The offset is the number of rows on the pages before this one: page 1 gives 0, page 3 gives (3
  // - 1) * 8 = 16.
  auto rows = db::Find<CmContractsReturn>(
      engine_, {{kContractReturns, {projectId, bidsectionId, contractsId}}},
      {.order_by = {}, .limit = kPageSize, .offset = (page - 1) * kPageSize});
  if (rows.err) return {};
  return std::move(rows.value);
}

Error ContractReturnDao::Add(CmContractsReturn& contractsReturn) {
  return db::Insert(engine_, contractsReturn);
}

Error ContractReturnDao::Update(const CmContractsReturn& contractsReturn, std::int64_t contracts_id,
                                std::int64_t bidsectionId,
                                const std::vector<std::string_view>& columns) {
  // The id comes from the record but the contract and bid section come from the arguments, so
  // changing those two fields in the record does not change which row is selected.
  return db::Update(engine_, contractsReturn,
                    {{"id = ? and contracts_id = ? and bidsection_id=? ",
                      {contractsReturn.Id, contracts_id, bidsectionId}}},
                    columns)
      .err;
}

Error ContractReturnDao::Delete(std::int64_t id, std::int64_t contractsId,
                                std::int64_t bidsectionId, std::int64_t projectId) {
  auto deleted =
      db::Delete(engine_, CmContractsReturn{},
                 {{"id = ? and contracts_id = ? and project_id =? and bidsection_id = ? ",
                   {id, contractsId, projectId, bidsectionId}}});
  // A failed statement and a delete that matched no row give the same text, so the caller cannot
  // tell them apart. All four ids must match for a row to count.
  if (deleted.err || deleted.value == 0) return Error::Of("未找到回款");
  return {};
}

Error ContractReturnDao::UpdateTotalPrice(std::int64_t projectId, std::int64_t bidsectionId,
                                          std::int64_t contractsId) {
  return ledger::RollUpContract(engine_, ledger::kReturnsRollUp, projectId, bidsectionId,
                                contractsId);
}

}  // namespace cm::dao
