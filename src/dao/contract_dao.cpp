/*
 * Reads contracts and writes them together with the copy kept on their section row, the totals of
 * the bid section's nodes and the ledger history. The plain reads go straight to the engine, while
 * edits, deletions and state changes run inside InBidsections, where ReadLiveContract fetches the
 * row that the decision rests on. The change is then written, dependent figures are recomputed
 * from the new rows, and the history entry goes last, so an error at any step makes the whole
 * callback fail. Adding takes a separate path: its own retried transaction around InsertAndLink.
 * Operations that add or remove a section link announce a new tree version only after their
 * transaction has succeeded.
 */
#include "dao/contract_dao.h"

#include <spdlog/spdlog.h>

#include <string>

#include "comm/money.h"
#include "dao/ledger_annex_dao.h"
#include "dao/ledger_support.h"
#include "dao/locked_transaction.h"
#include "dao/tree_contract_dao.h"
#include "datasource/store.h"

namespace cm::dao {

using models::CmContracts;

namespace {

// Returns a fresh record on failure instead of the one passed to the read, so a partly filled
// contract never reaches the caller. Callers test Id against 0 and cannot tell a failed read from
// a missing row.
CmContracts ReadOne(db::Engine& engine, db::Cond cond) {
  CmContracts contract;
  auto found = db::Get(engine, contract, {std::move(cond)});
  if (found.err || !found.value) return CmContracts{};
  return contract;
}

// An empty list means either no match or a failed query; code that must tell them apart needs a
// read that returns a Result.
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
  // Large enough for any int: the longest year, -2147483648, takes 11 characters and the rest of
  // either format 15, so 26 plus the terminator fit in 32.
  char text[32];
  std::snprintf(text, sizeof text, format, year);
  return text;
}

}  // namespace

// The condition tests the id alone, so a contract under a deleted bid section is found here,
// although ReadLiveContract would report it as gone.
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

// Takes the bid section before the project, the reverse of GetByCode and
// GetInProjectAndBidsection. Both are 64-bit integers, so swapped arguments compile and simply
// match the wrong rows.
std::vector<CmContracts> ContractDao::GetType(std::int64_t bidsectionId, std::int64_t projectId,
                                              std::int64_t contractsType) {
  return ReadList(engine_, {"project_id=? and bidsection_id=? and contracts_type=? ",
                            {projectId, bidsectionId, contractsType}});
}

// Shares GetType's argument order, bid section first. For 2024 the bounds are built from
// 2024-01-01 and 2024-12-31, and both comparisons include their end.
std::vector<CmContracts> ContractDao::GetTypeYear(std::int64_t bidsectionId, std::int64_t projectId,
                                                  std::int64_t contractsType, int year) {
  return ReadList(engine_,
                  {"project_id=? and bidsection_id=? and contracts_type=? and create_time>=? and "
                   "create_time<=? ",
                   {projectId, bidsectionId, contractsType, YearBound("%d-01-01:00.00.00", year),
                    YearBound("%d-12-31:23.59.59", year)}});
}

// A failed count carries its error beside the 0, so check err before taking 0 to mean that there
// are no contracts.
Result<std::int64_t> ContractDao::CountRuleCode(std::int64_t bid, std::int64_t contractType) {
  auto counted = db::Count<CmContracts>(
      engine_, {{"`bidsection_id` = ? and `contracts_type` = ?", {bid, contractType}}});
  if (counted.err) return {0, counted.err};
  return counted;
}

Error ContractDao::Add(CmContracts& contractData) {
  CmContracts added;
  // The first callback is empty: no lock row is taken here, and competing adds are settled by the
  // conditional update in InsertAndLink. The work is done on a local copy, so the caller's
  // contract stays untouched, without a new id, unless the transaction succeeds.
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

// Must run inside the caller's transaction, because a conflict is found only after the row has
// been inserted and the caller has to roll that insert back. The insert comes first since the
// section link needs the new id.
Error ContractDao::InsertAndLink(db::Transaction& tx, CmContracts& added) {
  if (Error err = db::Insert(tx, added)) {
    spdlog::error("新增合同出错, error= {}", err.Text());
    return Error::Internal("新增合同出错");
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
  if (linked.err) return Error::Internal("新增合同出错-项目节更新失败");
  // A matched row always counts as affected, even where the database counts only changed rows,
  // because contract_id goes from 0 to the new id.
  if (linked.value.affected_rows != 0) return {};
  // A contract whose section is not found in its project and bid section stays unlinked.
  auto taken = tx.Query(
      "SELECT 1 FROM `cm_tree_contracts` WHERE tree_id=? and project_id=? and "
      "bidsection_id=? and contract_id <> 0 LIMIT 1",
      {added.TreeId, added.ProjectId, added.BidsectionId});
  if (taken.err) return Error::Internal("新增合同出错-项目节更新失败");
  if (!taken.value.rows.empty()) return Error::Conflict("该项目节上已经存在合同");
  return {};
}

namespace {

constexpr std::string_view kGone = "未找到合同";

// Overwrites both pictures on each call, so a retried transaction records what its own attempt
// read and wrote, not leftovers of the earlier one.
Error Record(db::Transaction& tx, ContractRecord& record, const CmContracts& before,
             const CmContracts& after) {
  record.Entry.Before = record.Describe(before);
  record.Entry.After = record.Describe(after);
  return AppendLedgerHistory(tx, record.Entry);
}

// Status and locking on the contract and its section's copies.
Error WriteState(db::Transaction& tx, const CmContracts& c) {
  if (tx.Exec("UPDATE `cm_contracts` SET status=?, locking=? WHERE id=?",
              {c.Status, c.Locking, c.Id})
          .err)
    return Error::Internal("合同状态更新失败");
  if (tx.Exec("UPDATE `cm_tree_contracts` SET contract_status=?, contract_locking=? WHERE " +
                  std::string(kContractSectionWhere),
              {c.Status, c.Locking, c.ProjectId, c.BidsectionId, c.Id})
          .err)
    return Error::Internal("合同状态更新失败");
  return {};
}

}  // namespace

// Amounts become whole cents, so comparisons are exact: "150.00" gives 15000. Text that does not
// parse counts as 0, and Closed comes from the stored status alone.
ledger_rules::ContractMoney MoneyOf(const CmContracts& c) {
  return {c.ContractsType, money::ParseStoredAmount(c.Price).value_or(0),
          money::ParseStoredAmount(c.Returned).value_or(0),
          money::ParseStoredAmount(c.Paid).value_or(0), c.Status == ledger_rules::kStatusClosed};
}

// A failed query sets the error, while a missing or deleted contract gives nullopt without one, so
// callers check both. Columns outside the select keep their defaults, so the result must not be
// written back as a whole row. FOR UPDATE holds the matched contract and bid section rows until
// the transaction ends.
Result<std::optional<CmContracts>> ReadLiveContract(db::Transaction& tx, const ContractKey& key) {
  auto read = tx.Query(
      "SELECT c.id, c.tree_id, c.contracts_type, c.project_id, c.bidsection_id, c.name, c.code, "
      "c.price, c.returned, c.paid, c.status, c.locking FROM `cm_contracts` c JOIN `cm_bidsection` "
      "b ON b.id=c.bidsection_id and "
      "b.project_id=c.project_id and COALESCE(b.isdelete, 0)=0 WHERE c.id=? and c.project_id=? "
      "and c.bidsection_id=? FOR UPDATE",
      {key.Id, key.ProjectId, key.BidsectionId});
  if (read.err) return {std::nullopt, read.err};
  if (read.value.rows.empty()) return {std::nullopt, {}};
  CmContracts contract;
  db::ScanRow(read.value, read.value.rows.front(), contract);
  return {std::move(contract), {}};
}

// The shared lock lets other transactions check the same bid section at once, but keeps its row
// from being changed or marked deleted until this one ends. A NULL isdelete counts as live.
Error RequireLiveBidsection(db::Transaction& tx, std::int64_t projectId,
                            std::int64_t bidsectionId) {
  auto live = tx.Query(
      "SELECT 1 FROM `cm_bidsection` WHERE id=? and project_id=? and COALESCE(isdelete, 0)=0 "
      "LOCK IN SHARE MODE",
      {bidsectionId, projectId});
  if (live.err) return live.err;
  if (live.value.rows.empty()) return Error::NotFound("未找到标段");
  return {};
}

// Recomputes from the contract rows instead of adding differences, so it must run after the
// contract write and may be repeated without harm. With income contracts of 100.00 and 50.00 and
// an expenditure of 30.00, the nodes get 3, 150.00 and 30.00. COALESCE turns the NULL sum of an
// empty set into 0. The project and bid section pair is bound four times, once per subquery and
// once for the outer WHERE.
Error RefreshBidFigures(db::Transaction& tx, std::int64_t projectId, std::int64_t bidsectionId) {
  const bool failed = static_cast<bool>(
      tx.Exec(
            "UPDATE `cm_tree` SET contracts = (SELECT COUNT(*) FROM `cm_contracts` WHERE "
            "project_id=? and bidsection_id=?), contracts_income = (SELECT COALESCE(SUM(price), 0) "
            "FROM `cm_contracts` WHERE project_id=? and bidsection_id=? and contracts_type=1), "
            "contracts_pay = (SELECT COALESCE(SUM(price), 0) FROM `cm_contracts` WHERE "
            "project_id=? and bidsection_id=? and contracts_type=2) WHERE project_id=? and "
            "bidsection_id=?",
            {projectId, bidsectionId, projectId, bidsectionId, projectId, bidsectionId, projectId,
             bidsectionId})
          .err);
  return failed ? Error::Internal("更新标段合计出错")
                : Error{};  // the transaction tells a lost race
}

Error ContractDao::Update(const CmContracts& edit, const std::vector<std::string_view>& columns,
                          const ContractKey& key, ContractRecord record) {
  return InBidsections(engine_, "session出错-db", {key.BidsectionId}, [&](db::Transaction& tx) {
    auto read = ReadLiveContract(tx, key);
    if (read.err) return Error::Internal("更新失败");
    if (!read.value) return Error::NotFound(std::string(kGone));
    const CmContracts& before = *read.value;
    // An edit derives the status from the money again, which would reopen a closed contract.
    if (before.Status == ledger_rules::kStatusClosed) return Error::Conflict("合同已关闭");
    // Holds the contract as it would stand after the edit, so the price rule can be checked before
    // anything is written. An empty edit price keeps the current one.
    CmContracts after = before;
    if (!edit.Price.empty()) after.Price = edit.Price;
    const ledger_rules::ContractMoney money = MoneyOf(after);
    // A price is never lowered below what was received or paid (where over-payment is allowed,
    // a contract may stand above its price already: an edit that does not lower it is taken).
    if (money.PriceCents < MoneyOf(before).PriceCents && ledger_rules::RemainingCents(money) < 0)
      return Error::Conflict("合同金额低于已收付金额");

    if (db::Update(tx, edit, {{"id=?", {key.Id}}}, columns).err) return Error::Internal("更新失败");
    // Read again so that the section copy and the history carry the values as the database stored
    // them, including its rounding of the price.
    auto written = ReadLiveContract(tx, key);
    if (written.err || !written.value) return Error::Internal("更新失败");
    after = std::move(*written.value);
    // money.Closed is false here, since closed contracts were refused above; the status therefore
    // follows from the amounts, while locking stays as read.
    after.Status = ledger_rules::ContractStatus(money);
    if (Error err = WriteState(tx, after)) return err;
    if (tx.Exec("UPDATE `cm_tree_contracts` SET contract_name=?, contract_price=? WHERE " +
                    std::string(kContractSectionWhere),
                {after.Name, after.Price, key.ProjectId, key.BidsectionId, key.Id})
            .err)
      return Error::Internal("编辑合同出错-项目节更新失败");
    if (Error err = RefreshBidFigures(tx, key.ProjectId, key.BidsectionId)) return err;
    return Record(tx, record, before, after);
  });
}

Error ContractDao::Delete(const ContractKey& key, ContractRecord record) {
  return deleteContract(ledger_rules::kIncomeContract, key, std::move(record));
}

Error ContractDao::DeleteExpenditure(const ContractKey& key, ContractRecord record) {
  return deleteContract(ledger_rules::kExpenditureContract, key, std::move(record));
}

// The type is part of the identity: Delete on an expenditure contract, or DeleteExpenditure on an
// income one, answers that the contract was not found and removes nothing.
Error ContractDao::deleteContract(std::int64_t contractsType, const ContractKey& key,
                                  ContractRecord record) {
  const bool expenditure = contractsType == ledger_rules::kExpenditureContract;
  Error failed =
      InBidsections(engine_, "session出错-db", {key.BidsectionId}, [&](db::Transaction& tx) {
        auto read = ReadLiveContract(tx, key);
        if (read.err) return Error::Internal("删除失败");
        if (!read.value || read.value->ContractsType != contractsType)
          return Error::NotFound(std::string(kGone));
        // Money rows are written under the same lock: none can arrive before this commits.
        auto money = tx.Query(
            "SELECT (SELECT COUNT(*) FROM `cm_contracts_return` WHERE contracts_id=?) + "
            "(SELECT COUNT(*) FROM `cm_contracts_paid` WHERE contracts_id=?)",
            {key.Id, key.Id});
        if (money.err) return Error::Internal("删除失败");
        // A select of two scalar counts yields exactly one row, so front() is valid. Both tables
        // are counted whatever the contract type: 2 returns and 0 payments give 2, which refuses
        // the deletion.
        if (ledger::IntOf(money.value.rows.front()[0]) != 0)
          return Error::Conflict("合同已有回款或支付记录,不能删除");

        if (tx.Exec("DELETE FROM `cm_contracts` WHERE id=?", {key.Id}).err)
          return Error::Internal("删除失败");
        if (tx.Exec("DELETE FROM `cm_tree_contracts` WHERE " + std::string(kContractSectionWhere),
                    {key.ProjectId, key.BidsectionId, key.Id})
                .err)
          return Error::Of(expenditure ? "编辑合同出错-删除项目节失败"
                                       : "编辑合同出错-项目节删除失败");
        // Files are addressed by data type and id together, so the type has to match the kind of
        // contract being removed.
        if (tx.Exec(
                  "DELETE FROM `cm_annex` WHERE data_type=? and data_id=?",
                  {expenditure ? kAnnexExpenditureContractFile : kAnnexIncomeContractFile, key.Id})
                .err)
          return Error::Internal("删除失败");
        // Runs after the DELETE so that the count and totals leave out the removed contract.
        if (Error err = RefreshBidFigures(tx, key.ProjectId, key.BidsectionId)) return err;
        // Described from the row read before the deletion. Only Before is set here; After stays as
        // the caller supplied it.
        record.Entry.Before = record.Describe(*read.value);
        return AppendLedgerHistory(tx, record.Entry);
      });
  if (!failed) TreeContractDao::MarkTreeChanged(engine_);  // a section was deleted
  return failed;
}

// Change works on a copy, leaving the row as read for the Before picture. Only its Status and
// Locking reach the database, so altering another field would put a value in the history that was
// never stored. It may run again on a retry and should do nothing beyond editing the record; an
// error from it stops the write.
Error ContractDao::changeState(std::string_view failure, const ContractKey& key,
                               ContractRecord record,
                               const std::function<Error(CmContracts&)>& change) {
  return InBidsections(engine_, "session出错-db", {key.BidsectionId}, [&](db::Transaction& tx) {
    auto read = ReadLiveContract(tx, key);
    if (read.err) return Error::Internal(std::string(failure));
    if (!read.value) return Error::NotFound(std::string(kGone));
    CmContracts after = *read.value;
    if (Error err = change(after)) return err;
    if (WriteState(tx, after)) return Error::Internal(std::string(failure));
    return Record(tx, record, *read.value, after);
  });
}

// The amounts are not consulted. Once status is closed, Update refuses the contract until Unlock
// derives another status.
Error ContractDao::Close(const ContractKey& key, ContractRecord record) {
  return changeState("关闭合同出错", key, std::move(record), [](CmContracts& c) {
    c.Status = ledger_rules::kStatusClosed;
    c.Locking = 1;
    return Error{};
  });
}

Error ContractDao::Unlock(const ContractKey& key, ContractRecord record) {
  return changeState("解锁合同出错", key, std::move(record), [](CmContracts& c) {
    ledger_rules::ContractMoney money = MoneyOf(c);
    // The record still has the closed status, so MoneyOf sets Closed; clearing it lets
    // ContractStatus judge by the amounts instead of being told that the contract is closed.
    money.Closed = false;
    c.Status = ledger_rules::ContractStatus(money);
    c.Locking = 0;
    return Error{};
  });
}

}  // namespace cm::dao
