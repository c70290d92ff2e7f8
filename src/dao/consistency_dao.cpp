/*
 * Loads the tree, contract, payment, upload, member and annex figures into one StoreSnapshot, and
 * writes corrected derived columns back one at a time. ReadAll does the loading for two callers:
 * ReadSnapshot, which uses a snapshot transaction so the queries describe one moment, and
 * Repair::Read, which uses the repair's own transaction. A repair goes through BeginRepair, Read,
 * Write for each value and finally Commit. Result columns are taken by position, so the column
 * order of a SELECT and the field order in its reader must change together.
 */
#include "dao/consistency_dao.h"

#include <string_view>

#include "dao/tree_contract_dao.h"

namespace cm::dao {

namespace {

// The eighteen columns are read as positions 0 to 17 in ReadAll. A column inserted in the middle
// would shift those after it without any compile error.
constexpr std::string_view kReadSections =
    "SELECT id, tree_id, parent_id, depth, serial, attribution, code, contract_id, contract_id2, "
    "project_id, bidsection_id, contract_returned, contracts_paid, contract_name, contract_code, "
    "contract_price, contract_status, contract_locking FROM cm_tree_contracts ORDER BY id";
// Nodes marked as deleted are left out, so the snapshot does not contain them, though rows of
// other tables may still name them.
constexpr std::string_view kReadFolderNodes =
    "SELECT id, project_id, parent_id, depth, serial, attribution, isfolder, bidsection_id, "
    "contracts_returned, contracts_paid, accounts FROM cm_tree WHERE isdelete = 0 ORDER BY id";
constexpr std::string_view kReadContracts =
    "SELECT id, tree_id, project_id, bidsection_id, returned, paid, name, code, price, status, "
    "locking, contracts_type FROM cm_contracts ORDER BY id";
// A bid section without members produces no row at all, so its absence from the result means a
// count of zero.
constexpr std::string_view kCountMembers =
    "SELECT project_id, bidsection_id, COUNT(*) FROM cm_bid_account GROUP BY project_id, "
    "bidsection_id ORDER BY project_id, bidsection_id";
// SUM over DECIMAL(12,2) is exact and keeps two decimals; a NULL price counts as nothing, as in
// the roll-ups.
constexpr std::string_view kSumReturns =
    "SELECT contracts_id, project_id, bidsection_id, SUM(price) FROM cm_contracts_return "
    "GROUP BY contracts_id, project_id, bidsection_id ORDER BY contracts_id";
// A contract without payments has no row here. Grouping by project and bid section as well means
// that a contract whose payments carry differing ids yields several rows, not one merged sum.
constexpr std::string_view kSumPayments =
    "SELECT contracts_id, project_id, bidsection_id, SUM(price) FROM cm_contracts_paid "
    "GROUP BY contracts_id, project_id, bidsection_id ORDER BY contracts_id";
// Returns only attached ids that still have a cm_upload row; an attached id missing from the
// result therefore points to no upload. The value 0 means nothing is attached and is skipped.
constexpr std::string_view kReadAttachedUploads =
    "SELECT id FROM cm_upload WHERE id IN (SELECT contract_id FROM cm_tree_contracts WHERE "
    "contract_id <> 0) OR id IN (SELECT contract_id2 FROM cm_tree_contracts WHERE "
    "contract_id2 <> 0) ORDER BY id";

// Proofs of returns are annexes of kind 1, of payments kind 5.
constexpr std::string_view kCountReturnAnnexes =
    "SELECT r.id, COALESCE(r.annexes, 0), COUNT(a.id) FROM cm_contracts_return r LEFT JOIN "
    "cm_annex a ON a.data_type = 1 AND a.data_id = r.id GROUP BY r.id, r.annexes ORDER BY r.id";
// COUNT(a.id) ignores the NULLs of the outer join, so a payment without annexes counts 0, where
// COUNT(*) would give 1. The data_type test has to stay in the ON clause: in a WHERE it would drop
// those payments altogether.
constexpr std::string_view kCountPaymentAnnexes =
    "SELECT r.id, COALESCE(r.annexes, 0), COUNT(a.id) FROM cm_contracts_paid r LEFT JOIN "
    "cm_annex a ON a.data_type = 5 AND a.data_id = r.id GROUP BY r.id, r.annexes ORDER BY r.id";

// Table and column names cannot be bound as parameters, so each derived column has its own fixed
// statement. They share one shape, value first and id second, which lets Write bind them all
// alike. A new enumerator needs a case here.
std::string_view WriteStatement(DerivedColumn column) {
  switch (column) {
    case DerivedColumn::kSectionDepth:
      return "UPDATE cm_tree_contracts SET depth = ? WHERE id = ?";
    case DerivedColumn::kSectionAttribution:
      return "UPDATE cm_tree_contracts SET attribution = ? WHERE id = ?";
    case DerivedColumn::kSectionCode:
      return "UPDATE cm_tree_contracts SET code = ? WHERE id = ?";
    case DerivedColumn::kSectionReturned:
      return "UPDATE cm_tree_contracts SET contract_returned = ? WHERE id = ?";
    case DerivedColumn::kSectionPaid:
      return "UPDATE cm_tree_contracts SET contracts_paid = ? WHERE id = ?";
    case DerivedColumn::kNodeDepth:
      return "UPDATE cm_tree SET depth = ? WHERE id = ?";
    case DerivedColumn::kNodeAttribution:
      return "UPDATE cm_tree SET attribution = ? WHERE id = ?";
    case DerivedColumn::kNodeReturned:
      return "UPDATE cm_tree SET contracts_returned = ? WHERE id = ?";
    case DerivedColumn::kNodePaid:
      return "UPDATE cm_tree SET contracts_paid = ? WHERE id = ?";
    case DerivedColumn::kContractReturned:
      return "UPDATE cm_contracts SET returned = ? WHERE id = ?";
    case DerivedColumn::kContractPaid:
      return "UPDATE cm_contracts SET paid = ? WHERE id = ?";
    case DerivedColumn::kNodeAccounts:
      return "UPDATE cm_tree SET accounts = ? WHERE id = ?";
    case DerivedColumn::kContractStatus:
      return "UPDATE cm_contracts SET status = ? WHERE id = ?";
    case DerivedColumn::kSectionContractName:
      return "UPDATE cm_tree_contracts SET contract_name = ? WHERE id = ?";
    case DerivedColumn::kSectionContractCode:
      return "UPDATE cm_tree_contracts SET contract_code = ? WHERE id = ?";
    case DerivedColumn::kSectionContractPrice:
      return "UPDATE cm_tree_contracts SET contract_price = ? WHERE id = ?";
    case DerivedColumn::kSectionContractStatus:
      return "UPDATE cm_tree_contracts SET contract_status = ? WHERE id = ?";
    case DerivedColumn::kSectionContractLocking:
      return "UPDATE cm_tree_contracts SET contract_locking = ? WHERE id = ?";
    case DerivedColumn::kReturnAnnexes:
      return "UPDATE cm_contracts_return SET annexes = ? WHERE id = ?";
    case DerivedColumn::kPaymentAnnexes:
      return "UPDATE cm_contracts_paid SET annexes = ? WHERE id = ?";
  }
  // Reached only by a value that none of the cases names; the statement is then empty.
  return {};
}

// NULL reads as 0. stoll throws on text that does not start with a number and stops at the first
// character after the digits, so "12.50" would become 12; decimal columns go through Amount
// instead.
std::int64_t Int(const db::Row& row, std::size_t i) {
  return row[i] ? std::stoll(*row[i]) : 0;
}

std::string Text(const db::Row& row, std::size_t i) {
  return row[i].value_or(std::string());
}

// Amounts stay as the database's decimal text, which avoids floating-point rounding. A NULL
// becomes "0.00", written with the same two decimals as a stored zero.
std::string Amount(const db::Row& row, std::size_t i) {
  return row[i].value_or(std::string("0.00"));
}

Result<std::vector<PaymentTotal>> ReadTotals(db::Executor& ex, std::string_view sql) {
  auto rs = ex.Query(sql, {});
  if (rs.err) return {{}, rs.err};
  std::vector<PaymentTotal> totals;
  totals.reserve(rs.value.rows.size());
  for (const auto& r : rs.value.rows)
    totals.push_back(PaymentTotal{Int(r, 0), Int(r, 1), Int(r, 2), Amount(r, 3)});
  return {std::move(totals), {}};
}

// Each entry holds the row's id, the annex count stored on it and the number of annexes actually
// found, in that order.
Result<std::vector<AnnexCount>> ReadAnnexCounts(db::Executor& ex, std::string_view sql) {
  auto rs = ex.Query(sql, {});
  if (rs.err) return {{}, rs.err};
  std::vector<AnnexCount> counts;
  counts.reserve(rs.value.rows.size());
  for (const auto& r : rs.value.rows) counts.push_back(AnnexCount{Int(r, 0), Int(r, 1), Int(r, 2)});
  return {std::move(counts), {}};
}

// Runs nine queries one after another; they agree with each other only as far as the transaction
// behind ex makes them. The first failure returns its error with an empty snapshot, so a
// half-filled one is never handed out.
Result<StoreSnapshot> ReadAll(db::Executor& ex) {
  StoreSnapshot snap;
  {
    auto rs = ex.Query(kReadSections, {});
    if (rs.err) return {{}, rs.err};
    snap.Sections.reserve(rs.value.rows.size());
    for (const auto& r : rs.value.rows) {
      snap.Sections.push_back(CheckedSection{
          Int(r, 0), Int(r, 1), Int(r, 2), Int(r, 3), Int(r, 4), Text(r, 5), Text(r, 6), Int(r, 7),
          Int(r, 8), Int(r, 9), Int(r, 10), Amount(r, 11), Amount(r, 12), Text(r, 13), Text(r, 14),
          Amount(r, 15), Int(r, 16), Int(r, 17)});
    }
  }
  {
    auto rs = ex.Query(kReadFolderNodes, {});
    if (rs.err) return {{}, rs.err};
    snap.FolderNodes.reserve(rs.value.rows.size());
    for (const auto& r : rs.value.rows) {
      // The folder flag at position 6 arrives as a number; NULL and 0 both mean that the node is
      // not a folder.
      snap.FolderNodes.push_back(CheckedFolderNode{Int(r, 0), Int(r, 1), Int(r, 2), Int(r, 3),
                                                   Int(r, 4), Text(r, 5), Int(r, 6) != 0, Int(r, 7),
                                                   Amount(r, 8), Amount(r, 9), Int(r, 10)});
    }
  }
  {
    auto rs = ex.Query(kReadContracts, {});
    if (rs.err) return {{}, rs.err};
    snap.Contracts.reserve(rs.value.rows.size());
    for (const auto& r : rs.value.rows) {
      snap.Contracts.push_back(CheckedContract{Int(r, 0), Int(r, 1), Int(r, 2), Int(r, 3),
                                               Amount(r, 4), Amount(r, 5), Text(r, 6), Text(r, 7),
                                               Amount(r, 8), Int(r, 9), Int(r, 10), Int(r, 11)});
    }
  }
  auto returns = ReadTotals(ex, kSumReturns);
  if (returns.err) return {{}, returns.err};
  snap.Returns = std::move(returns.value);
  auto payments = ReadTotals(ex, kSumPayments);
  if (payments.err) return {{}, payments.err};
  snap.Payments = std::move(payments.value);
  {
    auto rs = ex.Query(kReadAttachedUploads, {});
    if (rs.err) return {{}, rs.err};
    for (const auto& r : rs.value.rows) snap.AttachedUploadIds.push_back(Int(r, 0));
  }
  {
    auto rs = ex.Query(kCountMembers, {});
    if (rs.err) return {{}, rs.err};
    for (const auto& r : rs.value.rows)
      snap.Members.push_back(MemberCount{Int(r, 0), Int(r, 1), Int(r, 2)});
  }
  auto returnAnnexes = ReadAnnexCounts(ex, kCountReturnAnnexes);
  if (returnAnnexes.err) return {{}, returnAnnexes.err};
  snap.ReturnAnnexes = std::move(returnAnnexes.value);
  auto paymentAnnexes = ReadAnnexCounts(ex, kCountPaymentAnnexes);
  if (paymentAnnexes.err) return {{}, paymentAnnexes.err};
  snap.PaymentAnnexes = std::move(paymentAnnexes.value);
  return {std::move(snap), {}};
}

}  // namespace

Result<StoreSnapshot> ConsistencyDao::ReadSnapshot() {
  db::Transaction tx = engine_.BeginSnapshot();
  if (tx.BeginError()) return {{}, tx.BeginError()};
  auto snap = ReadAll(tx);
  if (snap.err) return snap;
  // The data is already complete here, yet a failed commit still discards it and returns the
  // error.
  if (Error err = tx.Commit()) return {{}, err};
  return snap;
}

// The returned pointer is never null, even on failure, so the caller must test err, not the
// pointer, before using the repair.
std::unique_ptr<ConsistencyDao::Repair> ConsistencyDao::BeginRepair(Error& err) {
  db::Transaction tx = engine_.Begin();
  err = tx.BeginError();
  // The tree lock is tried only if the transaction began. It is taken before Read can run, so the
  // values a repair works from are read after the lock is obtained.
  if (!err) err = TreeContractDao::LockTreeForEdit(tx);
  return std::make_unique<Repair>(std::move(tx));
}

// Uses the repair's own transaction, so a second Read also sees what Write has changed but not yet
// committed.
Result<StoreSnapshot> ConsistencyDao::Repair::Read() {
  return ReadAll(tx_);
}

// The order of the bound values must match WriteStatement: value, then id. An id that matches no
// row changes nothing and is not reported as an error.
Error ConsistencyDao::Repair::Write(const DerivedWrite& write) {
  return tx_.Exec(WriteStatement(write.Column), {write.Value, write.Id}).err;
}

// Ends the repair; the values passed to Write become visible to other transactions at the usual
// isolation levels only once this succeeds.
Error ConsistencyDao::Repair::Commit() {
  return tx_.Commit();
}

}  // namespace cm::dao
