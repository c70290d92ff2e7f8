// The ledger's reconciliation report: each contract with its money, whether it went over its
// price and whether its stored totals agree with its rows, and the totals of each kind per bid
// section; as JSON views and as a workbook.
#include <spdlog/spdlog.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "comm/fiber.h"
#include "comm/report_workbook.h"
#include "services/ledger_service_impl.h"

namespace cm::services {

using viewmodels::LedgerReport;
using viewmodels::LedgerReportBidsection;

namespace {

// Builds the reconciliation report from the rows the report DAO reads. Report settles which bid
// sections to ask for and Assemble groups the rows under them. ReportWorkbook starts from that
// same report, so both forms show the same figures; SheetsOf turns it into sheets before the file
// is written. Each bid section holds two totals, income at index 0 and expenditure at index 1, and
// the blocks of its sheet follow that order.
constexpr std::int64_t kIncome = 1;
constexpr std::int64_t kExpenditure = 2;

std::string_view TypeText(std::int64_t contractsType) {
  return contractsType == kExpenditure ? "支出合同" : "收入合同";
}

// A status other than 1 or 2, 0 included, reads as still being performed.
std::string_view StatusText(std::int64_t status) {
  switch (status) {
    case 1:
      return "已结清";
    case 2:
      return "已关闭";
    default:
      return "履约中";
  }
}

// The rows of the report, grouped by bid section in the order read; every bid section answers
// the totals of both kinds.
LedgerReport Assemble(const dao::ReportRows& rows) {
  LedgerReport report;
  std::unordered_map<std::int64_t, std::size_t> indexOf;
  for (const dao::ReportBidsectionRow& bid : rows.Bidsections) {
    // Taken before the element is added, so the size is the new element's index. An index is kept
    // rather than a pointer because a growing vector may move its elements.
    indexOf.emplace(bid.Id, report.Bidsections.size());
    LedgerReportBidsection& out = report.Bidsections.emplace_back();
    out.Id = bid.Id;
    out.Name = bid.Name;
    // Both kinds are set up before any total is read, so a bid section without contracts of a kind
    // still shows that kind, with its default figures.
    out.Totals.resize(2);
    out.Totals[0].ContractsType = kIncome;
    out.Totals[1].ContractsType = kExpenditure;
  }
  for (const dao::ReportTotalRow& t : rows.Totals) {
    auto at = indexOf.find(t.BidsectionId);
    // Totals of a bid section that was not read, or of a third kind, have no slot and are skipped.
    if (at == indexOf.end() || (t.ContractsType != kIncome && t.ContractsType != kExpenditure))
      continue;
    viewmodels::LedgerReportTotal& total =
        report.Bidsections[at->second].Totals[t.ContractsType == kIncome ? 0 : 1];
    total.Count = t.Count;
    total.Price = t.Price;
    total.Settled = t.Settled;
    total.Remaining = t.Remaining;
  }
  // Contracts are appended in the order read, so the DAO's order within a bid section is kept.
  for (const dao::ReportContractRow& c : rows.Contracts) {
    auto at = indexOf.find(c.BidsectionId);
    if (at == indexOf.end()) continue;
    report.Bidsections[at->second].Contracts.push_back({c.Id, c.ContractsType, c.Code, c.Name,
                                                        c.Price, c.Returned, c.Paid, c.Remaining,
                                                        c.Status, c.Over, c.Mismatch});
  }
  return report;
}

std::vector<comm::ReportSheet> SheetsOf(const LedgerReport& report) {
  std::vector<comm::ReportSheet> sheets;
  sheets.reserve(report.Bidsections.size());
  for (const LedgerReportBidsection& bid : report.Bidsections) {
    comm::ReportSheet& sheet = sheets.emplace_back();
    sheet.Name = bid.Name;
    // Each total becomes one block, so a sheet has an income block followed by an expenditure
    // block, even when one has no contracts.
    for (const viewmodels::LedgerReportTotal& total : bid.Totals) {
      comm::ReportSheetBlock& block = sheet.Blocks.emplace_back();
      block.TotalsLabel = std::string(TypeText(total.ContractsType)) + "合计";
      block.CountText = "共" + std::to_string(total.Count) + "份";
      block.Price = total.Price;
      block.Settled = total.Settled;
      block.Remaining = total.Remaining;
      for (const viewmodels::LedgerReportContract& c : bid.Contracts) {
        // The contract list is scanned once per total, and each pass keeps the contracts of that
        // total's kind in their order.
        if (c.ContractsType != total.ContractsType) continue;
        // The sheet has one settled column for both kinds: money paid for an expenditure contract,
        // money returned for an income one.
        block.Contracts.push_back({std::string(TypeText(c.ContractsType)), c.Code, c.Name, c.Price,
                                   c.ContractsType == kExpenditure ? c.Paid : c.Returned,
                                   c.Remaining, std::string(StatusText(c.Status)), c.Over,
                                   c.Mismatch});
      }
    }
  }
  return sheets;
}

}  // namespace

Result<LedgerReport> ledgerService::Report(const LedgerCaller& caller, std::int64_t bidsectionId) {
  std::optional<std::vector<std::int64_t>> only;
  // 0 stands for no particular bid section; any other id narrows the read to that one.
  if (bidsectionId != 0) {
    only = std::vector<std::int64_t>{bidsectionId};
  } else {
    auto readable = ReadableBidsections(caller);
    if (readable.err) return {{}, readable.err};
    // Nullopt and an empty list differ here: an admin gets nullopt, meaning no restriction, while
    // a member without a readable bid section gets an empty list. Merging the two would mix up
    // everything with nothing.
    only = std::move(readable.value);
  }
  auto rows = reportDao_.Read(caller.ProjectId, only);
  if (rows.err) {
    // The database's own text goes to the log; the caller gets a general message.
    spdlog::error("对账报表 error= {}", rows.err.Text());
    return {{}, Error::Internal("查询失败")};
  }
  return {Assemble(rows.value), {}};
}

Result<std::string> ledgerService::ReportWorkbook(const LedgerCaller& caller,
                                                  std::int64_t bidsectionId) {
  auto report = Report(caller, bidsectionId);
  if (report.err) return {{}, report.err};
  const std::vector<comm::ReportSheet> sheets = SheetsOf(report.value);
  // The workbook is written through a temporary file: disk work leaves the I/O thread.
  Result<std::string> workbook;
  // The lambda writes workbook by reference and the result is returned right after, so this relies
  // on RunBlocking coming back only once the lambda has finished.
  RunBlocking([&] { workbook = comm::WriteReportWorkbook(sheets, "对账"); });
  return workbook;
}

}  // namespace cm::services
