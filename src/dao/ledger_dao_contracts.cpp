// The ledger's contracts: creation with its section, lists and reads.
#include "dao/ledger_dao.h"

#include <optional>

#include "dao/contract_dao.h"
#include "dao/ledger_support.h"
#include "dao/locked_transaction.h"
#include "dao/tree_contract_dao.h"
#include "datasource/store.h"

namespace cm::dao {

using ledger::IntOf;
using ledger::ScalarIn;
using models::CmContracts;
using models::CmTreeContracts;

// Everything happens in one transaction: claim the key, take the locks, optionally add a section,
// check the section and the number, insert the contract, refresh the figures, write the history
// and store the answer. A refusal at a later step therefore also undoes a section added earlier.
Result<CreatedContract> LedgerDao::CreateContract(
    CmContracts contract, std::int64_t parentTreeId, std::string_view sectionName,
    LedgerHistoryEntry history, const std::function<std::string(const CmContracts&)>& describe,
    const KeyedWrite<CreatedContract>* keyed) {
  CreatedContract created;
  const bool isKeyed = keyed && !keyed->Claim.Key.empty();
  // The lock step is empty because the locks are taken inside the body, after the key is claimed.
  auto noLock = [](db::Transaction&) { return Error{}; };
  Error failed = InRetriedTransaction(engine_, "新增合同出错-db", noLock, [&](db::Transaction& tx) {
    // The key first, so that a repeat meets it before any lock row; then contracts of one bid
    // section are created one at a time: the number and the section are decided on what the
    // others committed.
    if (isKeyed)
      if (Error err = ClaimKey(tx, keyed->Claim, *keyed->Stored)) return err;
    // The section tree's lock comes before the bid section's; taking them in the other order
    // elsewhere could deadlock.
    if (TreeContractDao::LockTreeForEdit(tx) ||
        LockLedgerRow(tx, LedgerLock::kRollUp, contract.BidsectionId))
      return Error::Internal("新增合同出错-db");
    if (Error err = RequireLiveBidsection(tx, contract.ProjectId, contract.BidsectionId))
      return err;
    CmContracts added = contract;  // a retry starts afresh
    // A section made here goes through the same checks below as one the caller named, so a parent
    // in another bid section or tree type is refused as well.
    if (parentTreeId != 0) {
      CmTreeContracts section;
      section.Name = std::string(sectionName);
      auto made = TreeContractDao::AddLedgerSectionIn(tx, parentTreeId, std::move(section));
      if (made.err) return made.err;
      added.TreeId = made.value.TreeId;
    }
    // The subquery counts the section's direct children, read as column 4 below.
    auto place = tx.Query(
        "SELECT project_id, bidsection_id, tree_type, contract_id, (SELECT COUNT(*) FROM "
        "`cm_tree_contracts` c WHERE c.parent_id = s.tree_id) FROM `cm_tree_contracts` s WHERE "
        "s.tree_id=? ORDER BY s.id LIMIT 1",
        {added.TreeId});
    if (place.err) return Error::Internal("新增合同出错");
    if (place.value.rows.empty()) return Error::NotFound("未找到项目节");
    const db::Row& at = place.value.rows.front();
    // A section of another project or bid section is reported as not found, the same as an absent
    // one.
    if (IntOf(at[0]) != added.ProjectId || IntOf(at[1]) != added.BidsectionId)
      return Error::NotFound("未找到项目节");
    if (IntOf(at[2]) != added.ContractsType) return Error::Of("项目节不属于该类合同");
    if (IntOf(at[3]) != 0) return Error::Conflict("该项目节上已经存在合同");
    // Contracts stand on leaf sections only.
    if (IntOf(at[4]) != 0) return Error::Of("该项目节下有子项,不能新建合同");

    // Counted under the bid section's lock, so two creations with the same number cannot both see
    // 0. The contract's status plays no part: a number stays taken whatever state its contract is
    // in.
    auto sameCode =
        ScalarIn(tx,
                 "SELECT COUNT(*) FROM `cm_contracts` WHERE project_id=? and "
                 "bidsection_id=? and contracts_type=? and code=?",
                 {added.ProjectId, added.BidsectionId, added.ContractsType, added.Code});
    if (sameCode.err) return Error::Internal("新增合同出错");
    if (sameCode.value != 0) return Error::Conflict("合同编号已存在");

    if (Error err = ContractDao::InsertAndLink(tx, added)) return err;
    // Runs after the insert so that the refreshed count and totals include the new contract.
    if (Error err = RefreshBidFigures(tx, added.ProjectId, added.BidsectionId)) return err;
    created = {added.Id, added.TreeId};
    history.ContractId = added.Id;
    // Called only now, when added has its id and section; the caller's contract has neither of
    // them filled in by this code.
    history.After = describe(added);
    if (Error err = AppendLedgerHistory(tx, history)) return err;
    // Stored in the same transaction as the contract, so a key never has an answer without its
    // contract.
    return isKeyed ? StoreAnswer(tx, keyed->Claim, keyed->Render(created)) : Error{};
  });
  // Housekeeping outside the transaction, run only after a keyed success; it does not alter the
  // result.
  if (isKeyed && !failed) PurgeExpiredKeys(engine_);
  return {created, failed};
}

// Count and page share one condition, so Total covers the same filter as Items. Each optional
// filter adds its placeholders and its arguments together, which keeps the two in step.
Result<ContractPage> LedgerDao::ListContracts(const ContractFilter& filter) {
  db::Cond cond{"project_id=? and bidsection_id=?", {filter.ProjectId, filter.BidsectionId}};
  if (filter.ContractsType != 0) {
    cond.sql += " and contracts_type=?";
    cond.args.emplace_back(filter.ContractsType);
  }
  // Tests for 0 and above because 0 is itself a status to filter by; a negative value means any.
  if (filter.Status >= 0) {
    cond.sql += " and status=?";
    cond.args.emplace_back(filter.Status);
  }
  // A half-open range: 2024 matches from 2024-01-01 00:00:00 up to, but not including, 2025-01-01
  // 00:00:00.
  if (filter.Year != 0) {
    cond.sql += " and create_time>=? and create_time<?";
    cond.args.emplace_back(std::to_string(filter.Year) + "-01-01 00:00:00");
    cond.args.emplace_back(std::to_string(filter.Year + 1) + "-01-01 00:00:00");
  }
  if (!filter.Keyword.empty()) {
    // "%keyword%" with LIKE's own wildcards taken literally.
    const std::string pattern = "%" + ledger::LikePrefix(filter.Keyword);
    cond.sql += " and (name like ? or code like ?)";
    cond.args.emplace_back(pattern);
    cond.args.emplace_back(pattern);
  }
  auto total = db::Count<CmContracts>(engine_, {cond});
  if (total.err) return {{}, total.err};
  // Newest first. Pages count from 1: page 3 of size 20 skips 40 rows, and a page below 1 would
  // give a negative offset.
  auto items = db::Find<CmContracts>(engine_, {cond},
                                     {.order_by = "id desc",
                                      .limit = filter.PageSize,
                                      .offset = (filter.Page - 1) * filter.PageSize});
  if (items.err) return {{}, items.err};
  return {{total.value, std::move(items.value)}, {}};
}

// An absent contract gives Id 0 with an empty error; a contract whose section is gone is still
// returned, with an empty code.
Result<ContractDetail> LedgerDao::GetContract(std::int64_t id, std::int64_t projectId) {
  ContractDetail detail;
  // A contract of a deleted bid section (or of one below a deleted folder) is gone until the
  // node is restored.
  auto found = db::Get(engine_, detail.Contract,
                       {{"id=? and project_id=? and bidsection_id IN (SELECT id FROM "
                         "`cm_bidsection` WHERE project_id=? and COALESCE(isdelete, 0)=0)",
                         {id, projectId, projectId}}});
  if (found.err) return {{}, found.err};
  if (!found.value) return {};
  auto code = engine_.Query("SELECT code FROM `cm_tree_contracts` WHERE " +
                                std::string(kContractSectionWhere) + " ORDER BY id LIMIT 1",
                            {projectId, detail.Contract.BidsectionId, detail.Contract.Id});
  if (code.err) return {{}, code.err};
  if (!code.value.rows.empty()) detail.SectionCode = code.value.rows.front()[0].value_or("");
  return {std::move(detail), {}};
}

// The contract and its live bid section are joined to each other first and then left-joined to the
// account, so the account's row survives when the contract does not match. Moving the contract's
// conditions into WHERE would make a known account look missing.
Result<std::optional<CallerWithContractRow>> LedgerDao::ReadCallerWithContract(
    std::int64_t accountId, std::int64_t contractId) {
  auto read = engine_.Query(
      "SELECT a.id, a.project_id, a.enable, a.is_admin, a.name, a.account, c.bidsection_id "
      "FROM `cm_project_account` a LEFT JOIN (`cm_contracts` c JOIN `cm_bidsection` b ON "
      "b.id=c.bidsection_id and b.project_id=c.project_id and COALESCE(b.isdelete, 0)=0) ON "
      "c.id=? and c.project_id=a.project_id WHERE a.id=?",
      {contractId, accountId});
  if (read.err) return {std::nullopt, read.err};
  if (read.value.rows.empty()) return {};
  const db::Row& r = read.value.rows.front();
  CallerWithContractRow out;
  db::ScanRow(read.value, r, out.Account);  // the unnamed last column is not the account's
  // NULL when no contract matched, which becomes 0, the mark for "none".
  out.ContractBidsection = IntOf(r[6]);
  return {std::move(out), {}};
}

}  // namespace cm::dao
