#include "dao/contract_dao.h"

#include <spdlog/spdlog.h>

#include <string>

#include "dao/ledger_support.h"
#include "dao/locked_transaction.h"
#include "dao/tree_contract_dao.h"
#include "datasource/store.h"
#include "models/cm_contracts_paid.h"
#include "models/cm_contracts_return.h"

namespace cm::dao {

using models::CmContracts;

namespace {

CmContracts ReadOne(db::Engine& engine, db::Cond cond) {
  CmContracts contract;
  auto found = db::Get(engine, contract, {std::move(cond)});
  if (found.err || !found.value) return CmContracts{};
  return contract;
}

std::vector<CmContracts> ReadList(db::Engine& engine, db::Cond cond) {
  auto rows = db::Find<CmContracts>(engine, {std::move(cond)});
  if (rows.err) return {};
  return std::move(rows.value);
}

// An amount as the statement binds it: the text itself, which the database rounds to the column's
// two decimals exactly as it rounds the contract's own price; empty counts as 0.
db::Value AmountText(const std::string& amount) {
  if (amount.empty()) return std::int64_t{0};
  return amount;
}

// Bounds of a year as the year filter writes them; the database reads them as DATETIME.
std::string YearBound(const char* format, int year) {
  char text[32];
  std::snprintf(text, sizeof text, format, year);
  return text;
}

}  // namespace

CmContracts ContractDao::Get(std::int64_t id) {
  return ReadOne(engine_, {"id=? ", {id}});
}

CmContracts ContractDao::GetInProjectAndBidsection(std::int64_t id, std::int64_t projectId,
                                                   std::int64_t bidsectionId) {
  return ReadOne(engine_,
                 {"id=? and project_id=? and bidsection_id=? ", {id, projectId, bidsectionId}});
}

std::vector<CmContracts> ContractDao::GetByCode(std::int64_t projectId, std::int64_t bidsectionId,
                                                std::string_view code, std::int64_t contractsType) {
  return ReadList(engine_, {"project_id=? and bidsection_id=? and code=? and contracts_type=? ",
                            {projectId, bidsectionId, std::string(code), contractsType}});
}

std::vector<CmContracts> ContractDao::GetType(std::int64_t bidsectionId, std::int64_t projectId,
                                              std::int64_t contractsType) {
  return ReadList(engine_, {"project_id=? and bidsection_id=? and contracts_type=? ",
                            {projectId, bidsectionId, contractsType}});
}

std::vector<CmContracts> ContractDao::GetTypeYear(std::int64_t bidsectionId, std::int64_t projectId,
                                                  std::int64_t contractsType, int year) {
  return ReadList(engine_,
                  {"project_id=? and bidsection_id=? and contracts_type=? and create_time>=? and "
                   "create_time<=? ",
                   {projectId, bidsectionId, contractsType, YearBound("%d-01-01:00.00.00", year),
                    YearBound("%d-12-31:23.59.59", year)}});
}

Result<std::int64_t> ContractDao::CountRuleCode(std::int64_t bid, std::int64_t contractType) {
  auto counted = db::Count<CmContracts>(
      engine_, {{"`bidsection_id` = ? and `contracts_type` = ?", {bid, contractType}}});
  if (counted.err) return {0, counted.err};
  return counted;
}

Error ContractDao::Add(CmContracts& contractData) {
  CmContracts added;
  Error failed = InRetriedTransaction(
      engine_, "新增合同出错-db", [](db::Transaction&) { return Error{}; },
      [&](db::Transaction& tx) -> Error {
        added = contractData;  // a retry inserts afresh
        return InsertAndLink(tx, added);
      });
  if (failed) return failed;
  contractData = std::move(added);
  // contract_id shows in the tree views. The version moves after the commit: inside, the lock
  // row would be taken after section rows, and could deadlock with a move.
  TreeContractDao::MarkTreeChanged(engine_);
  return {};
}

Error ContractDao::InsertAndLink(db::Transaction& tx, CmContracts& added) {
  if (Error err = db::Insert(tx, added)) {
    spdlog::error("新增合同出错, error= {}", err.Text());
    return Error::Of("新增合同出错");
  }
  // Linking only a section that carries no contract decides and writes in one statement,
  // so of two adds on one section exactly one links it; the other rolls back its insert.
  // The section's price is the contract's own text, which the database rounds alike.
  auto linked = tx.Exec(
      "UPDATE `cm_tree_contracts` SET contract_id=?, contract_name=?, contract_code=?, "
      "contract_price=? WHERE tree_id=? and project_id=? and bidsection_id=? and "
      "contract_id = 0",
      {added.Id, added.Name, added.Code, AmountText(added.Price), added.TreeId, added.ProjectId,
       added.BidsectionId});
  if (linked.err) return Error::Of("新增合同出错-项目节更新失败");
  if (linked.value.affected_rows != 0) return {};
  // A contract whose section is not found in its project and bid section stays unlinked.
  auto taken = tx.Query(
      "SELECT 1 FROM `cm_tree_contracts` WHERE tree_id=? and project_id=? and "
      "bidsection_id=? and contract_id <> 0 LIMIT 1",
      {added.TreeId, added.ProjectId, added.BidsectionId});
  if (taken.err) return Error::Of("新增合同出错-项目节更新失败");
  if (!taken.value.rows.empty()) return Error::Of("该项目节上已经存在合同");
  return {};
}

Error ContractDao::Update(const CmContracts& contractsCm,
                          const std::vector<std::string_view>& columns, std::int64_t projectId,
                          std::int64_t bidsectionId, std::int64_t treeId, const TxStep& also) {
  db::Transaction tx = engine_.Begin();
  if (tx.BeginError()) return Error::Of("session出错-db");

  if (db::Update(tx, contractsCm, {{"id=?", {contractsCm.Id}}}, columns).err)
    return Error::Of("更新失败");

  // An expenditure contract is settled by what was paid on it, an income contract by what was
  // received.
  auto kind = tx.Query("SELECT contracts_type FROM `cm_contracts` WHERE id=?", {contractsCm.Id});
  if (kind.err) return Error::Of("编辑合同出错-项目节更新失败");
  const bool expenditure = !kind.value.rows.empty() && kind.value.rows.front()[0] == "2";
  if (expenditure) {
    auto paid = db::Find<models::CmContractsPaid>(
        tx, {{" project_id =? and bidsection_id = ? and contracts_id =? ",
              {projectId, bidsectionId, contractsCm.Id}}});
    if (paid.err) return Error::Of("编辑合同出错-项目节更新失败");
    return finishUpdate(tx, contractsCm, paid.value, projectId, bidsectionId, treeId, also);
  }
  auto returns = db::Find<models::CmContractsReturn>(
      tx, {{" project_id =? and bidsection_id = ? and contracts_id =? ",
            {projectId, bidsectionId, contractsCm.Id}}});
  if (returns.err) return Error::Of("编辑合同出错-项目节更新失败");
  return finishUpdate(tx, contractsCm, returns.value, projectId, bidsectionId, treeId, also);
}

template <class Payment>
Error ContractDao::finishUpdate(db::Transaction& tx, const CmContracts& contractsCm,
                                const std::vector<Payment>& rows, std::int64_t projectId,
                                std::int64_t bidsectionId, std::int64_t treeId,
                                const TxStep& also) {
  double returned = 0;
  for (const auto& row : rows) returned += ledger::ParseAmount(row.Price);
  const double price = ledger::RoundAmount(ledger::ParseAmount(contractsCm.Price));
  // Status follows the money alone, whatever the contract's type or former status.
  const std::int64_t status = ledger::RoundAmount(returned) >= price ? 1 : 0;

  if (tx.Exec("UPDATE `cm_contracts` SET status=? WHERE id=?", {status, contractsCm.Id}).err)
    return Error::Of("合同状态更新失败");

  auto section = tx.Exec(
      "UPDATE `cm_tree_contracts` SET contract_name=?, contract_price=?, contract_status=? "
      "WHERE tree_id=? and project_id=? and bidsection_id=?",
      {contractsCm.Name, AmountText(contractsCm.Price), status, treeId, projectId, bidsectionId});
  if (section.err) return Error::Of("编辑合同出错-项目节更新失败");
  if (Error err = RunStep(also, tx)) return Error::Of("session出错-db");

  if (tx.Commit()) return Error::Of("session出错-db");
  return {};
}

// What differs between deleting an income and an expenditure contract.
struct ContractDao::DeleteTexts {
  std::string_view paymentsDelete;
  std::string_view sectionFailure;
  std::string_view paymentsFailure;
};

Error ContractDao::deleteWithPayments(const DeleteTexts& texts, std::int64_t projectId,
                                      std::int64_t bidsectionId, std::int64_t treeId,
                                      std::int64_t id, const TxStep& also) {
  db::Transaction tx = engine_.Begin();
  if (tx.BeginError()) return Error::Of("session出错-db");

  auto contract = tx.Exec(
      "DELETE FROM `cm_contracts` WHERE id = ? and tree_id=? and bidsection_id= ? and "
      "project_id=? ",
      {id, treeId, bidsectionId, projectId});
  if (contract.err) return Error::Of("删除失败");
  if (contract.value.affected_rows == 0) return Error::Of("合同数据异常,删除失败");

  if (tx.Exec("DELETE FROM `cm_tree_contracts` WHERE tree_id=? and project_id=? and "
              "bidsection_id=?",
              {treeId, projectId, bidsectionId})
          .err)
    return Error::Of(std::string(texts.sectionFailure));

  if (tx.Exec(texts.paymentsDelete, {id, projectId, bidsectionId}).err)
    return Error::Of(std::string(texts.paymentsFailure));
  if (RunStep(also, tx)) return Error::Of("session出错-db");

  if (tx.Commit()) return Error::Of("session出错-db");
  TreeContractDao::MarkTreeChanged(engine_);  // sections were deleted
  return {};
}

Error ContractDao::Delete(std::int64_t projectId, std::int64_t bidsectionId, std::int64_t treeId,
                          std::int64_t id, const TxStep& also) {
  static constexpr DeleteTexts kIncome{
      "DELETE FROM `cm_contracts_return` WHERE contracts_id=? and project_id=? and "
      "bidsection_id=?",
      "编辑合同出错-项目节删除失败", "编辑合同出错-删除回款信息失败"};
  return deleteWithPayments(kIncome, projectId, bidsectionId, treeId, id, also);
}

Error ContractDao::DeleteExpenditure(std::int64_t projectId, std::int64_t bidsectionId,
                                     std::int64_t treeId, std::int64_t id, const TxStep& also) {
  static constexpr DeleteTexts kExpenditure{
      "DELETE FROM `cm_contracts_paid` WHERE contracts_id=? and project_id=? and "
      "bidsection_id=?",
      "编辑合同出错-删除项目节失败", "编辑合同出错-删除已支付失败"};
  return deleteWithPayments(kExpenditure, projectId, bidsectionId, treeId, id, also);
}

Error ContractDao::Close(std::int64_t /*projectId*/, std::int64_t /*bidsectionId*/,
                         std::int64_t treeId, std::int64_t id, const TxStep& also) {
  db::Transaction tx = engine_.Begin();
  if (tx.BeginError()) return Error::Of("session出错-db");

  auto contract = tx.Exec("UPDATE `cm_contracts` SET status=2, locking=1 WHERE id=?", {id});
  if (contract.err) return Error::Of("关闭合同出错");
  if (contract.value.affected_rows == 0) return Error::Of("关闭合同异常");

  auto section = tx.Exec(
      "UPDATE `cm_tree_contracts` SET contract_status=2, contract_locking=1 WHERE tree_id = ? ",
      {treeId});
  if (section.err) return Error::Of("关闭合同出错-项目节");
  if (section.value.affected_rows == 0) return Error::Of("关闭合同异常-项目节");
  if (RunStep(also, tx)) return Error::Of("session出错-db");

  if (tx.Commit()) return Error::Of("session出错-db");
  return {};
}

Error ContractDao::Unlock(std::int64_t /*projectId*/, std::int64_t /*bidsectionId*/,
                          std::int64_t treeId, std::int64_t id, const TxStep& also) {
  db::Transaction tx = engine_.Begin();
  if (tx.BeginError()) return Error::Of("session出错-db");

  if (tx.Exec("UPDATE `cm_contracts` SET locking=0, status=1 WHERE id=?", {id}).err)
    return Error::Of("解锁合同出错");
  if (tx.Exec("UPDATE `cm_tree_contracts` SET contract_locking=0, contract_status=1 WHERE "
              "tree_id = ?",
              {treeId})
          .err)
    return Error::Of("解锁合同出错-项目节");
  if (RunStep(also, tx)) return Error::Of("session出错-db");

  if (tx.Commit()) return Error::Of("session出错-db");
  return {};
}

}  // namespace cm::dao
