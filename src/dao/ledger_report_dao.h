#pragma once
// The reconciliation report of the ledger: every contract of some bid sections with its money,
// whether its stored totals agree with its rows, and the sums per bid section and kind. Everything
// is summed in SQL DECIMAL and read in one consistent snapshot; amounts stay the database's
// decimal texts with two places ("1234.50").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comm/error.h"
#include "datasource/dbhelper.h"

namespace cm::dao {

struct ReportContractRow {
  std::int64_t Id = 0;
  std::int64_t BidsectionId = 0;
  std::int64_t ContractsType = 0;  // 1 income, 2 expenditure
  std::string Code;
  std::string Name;
  std::string Price;
  std::string Returned;  // the stored totals
  std::string Paid;
  std::string Remaining;  // price less what was received (income) or paid (expenditure)
  std::int64_t Status = 0;
  bool Over = false;      // received or paid more than the price
  bool Mismatch = false;  // a stored total differs from the sum of its rows
};

// The contracts of one kind in one bid section, summed.
struct ReportTotalRow {
  std::int64_t BidsectionId = 0;
  std::int64_t ContractsType = 0;
  std::int64_t Count = 0;
  std::string Price;
  std::string Settled;  // received (income) or paid (expenditure)
  std::string Remaining;
};

struct ReportBidsectionRow {
  std::int64_t Id = 0;
  std::string Name;
};

// Bid sections by id; contracts by bid section, kind and id; totals by bid section and kind.
struct ReportRows {
  std::vector<ReportBidsectionRow> Bidsections;
  std::vector<ReportContractRow> Contracts;
  std::vector<ReportTotalRow> Totals;
};

class LedgerReportDao {
 public:
  explicit LedgerReportDao(db::Engine& engine) : engine_(engine) {}

  // The live bid sections of the project among only (every one when only is nullopt), with
  // their contracts and totals.
  Result<ReportRows> Read(std::int64_t projectId,
                          const std::optional<std::vector<std::int64_t>>& only);

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
