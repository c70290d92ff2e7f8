/*
 * Reads the reconciliation report in three queries: the live bid sections, their contracts, and
 * the sums per section and kind. Read opens a snapshot transaction and hands it to ReadIn, which
 * runs every query on it. The section ids found by the first query limit the other two. Arithmetic
 * and comparisons are left to SQL, so amounts pass through as text.
 */
#include "dao/ledger_report_dao.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/store.h"

namespace cm::dao {

namespace {

// NULL or text without a leading number gives 0, because from_chars leaves value untouched when it
// fails.
std::int64_t IntOf(const std::optional<std::string>& cell) {
  std::int64_t value = 0;
  if (cell) std::from_chars(cell->data(), cell->data() + cell->size(), value);
  return value;
}

// What a contract has received (income) or paid (expenditure) is
// IF(contracts_type = 2, paid, returned). The sums of its rows come from the index on
// contracts_id, one contract at a time, so that no row of another bid section is read.
constexpr std::string_view kContracts =
    "SELECT c.id, c.bidsection_id, c.contracts_type, c.code, c.name, c.price, c.returned, c.paid, "
    "c.price - IF(c.contracts_type = 2, c.paid, c.returned), c.status, "
    "IF(c.contracts_type = 2, c.paid, c.returned) > c.price, "
    "c.returned <> (SELECT COALESCE(SUM(r.price), 0) FROM `cm_contracts_return` r WHERE "
    "r.contracts_id = c.id) OR c.paid <> (SELECT COALESCE(SUM(p.price), 0) FROM "
    "`cm_contracts_paid` p WHERE p.contracts_id = c.id) "
    "FROM `cm_contracts` c WHERE c.project_id=? and c.bidsection_id IN (";
// Closes the IN list that kContracts leaves open.
constexpr std::string_view kContractsOrder = ") ORDER BY c.bidsection_id, c.contracts_type, c.id";

// Chooses paid or returned by the same rule as kContracts, so the sums match the listed rows.
// Expenditure contracts priced 100 and 50 with 30 and 60 paid give 150, 90 and a remainder of 60,
// the overpaid one counting as -10.
constexpr std::string_view kTotals =
    "SELECT bidsection_id, contracts_type, COUNT(*), SUM(price), "
    "SUM(IF(contracts_type = 2, paid, returned)), SUM(price - IF(contracts_type = 2, paid, "
    "returned)) FROM `cm_contracts` WHERE project_id=? and bidsection_id IN (";
constexpr std::string_view kTotalsOrder =
    ") GROUP BY bidsection_id, contracts_type ORDER BY bidsection_id, contracts_type";

// A nullopt only means every live section of the project; an empty list means none and returns an
// empty report.
Result<ReportRows> ReadIn(db::Executor& ex, std::int64_t projectId,
                          const std::optional<std::vector<std::int64_t>>& only) {
  ReportRows out;
  std::vector<db::Value> args = {projectId};
  std::string sql =
      "SELECT id, name FROM `cm_bidsection` WHERE project_id=? and COALESCE(isdelete, 0)=0";
  if (only) {
    // Returns early because IN () with nothing inside is not valid MySQL.
    if (only->empty()) return {std::move(out), {}};
    // AppendInList adds the ids to args behind the project id, matching the order of the
    // placeholders.
    sql += " and id IN (" + db::AppendInList(args, *only) + ")";
  }
  sql += " ORDER BY id";
  auto bids = ex.Query(sql, args);
  if (bids.err) return {{}, bids.err};
  std::vector<std::int64_t> ids;
  // Only ids the query confirmed are collected, so requested sections that are deleted or belong
  // to another project drop out of the later queries too.
  for (const db::Row& r : bids.value.rows) {
    out.Bidsections.push_back({IntOf(r[0]), r[1].value_or("")});
    ids.push_back(out.Bidsections.back().Id);
  }
  if (ids.empty()) return {std::move(out), {}};

  // Starts afresh, since args may still hold the requested ids. Both remaining queries share it,
  // so each must take the project id first and the list second.
  args = {projectId};
  const std::string in = db::AppendInList(args, ids);
  std::string contractsSql(kContracts);
  contractsSql += in;
  contractsSql += kContractsOrder;
  auto contracts = ex.Query(contractsSql, args);
  if (contracts.err) return {{}, contracts.err};
  out.Contracts.reserve(contracts.value.rows.size());
  // Cells are matched to fields by position in kContracts. The last two are SQL comparisons that
  // arrive as 1 or 0.
  for (const db::Row& r : contracts.value.rows)
    out.Contracts.push_back({IntOf(r[0]), IntOf(r[1]), IntOf(r[2]), r[3].value_or(""),
                             r[4].value_or(""), r[5].value_or("0.00"), r[6].value_or("0.00"),
                             r[7].value_or("0.00"), r[8].value_or("0.00"), IntOf(r[9]),
                             IntOf(r[10]) != 0, IntOf(r[11]) != 0});

  std::string totalsSql(kTotals);
  totalsSql += in;
  totalsSql += kTotalsOrder;
  auto totals = ex.Query(totalsSql, args);
  if (totals.err) return {{}, totals.err};
  // Grouping runs over contracts, so a section without any has no totals row.
  for (const db::Row& r : totals.value.rows)
    out.Totals.push_back({IntOf(r[0]), IntOf(r[1]), IntOf(r[2]), r[3].value_or("0.00"),
                          r[4].value_or("0.00"), r[5].value_or("0.00")});
  return {std::move(out), {}};
}

}  // namespace

Result<ReportRows> LedgerReportDao::Read(std::int64_t projectId,
                                         const std::optional<std::vector<std::int64_t>>& only) {
  // One snapshot, so that the totals are the sums of exactly the contracts listed.
  db::Transaction tx = engine_.BeginSnapshot();
  if (tx.BeginError()) return {{}, tx.BeginError()};
  auto rows = ReadIn(tx, projectId, only);
  if (rows.err) return rows;
  // If the commit fails, the rows already read are discarded and only the error is returned.
  if (Error err = tx.Commit()) return {{}, err};
  return rows;
}

}  // namespace cm::dao
