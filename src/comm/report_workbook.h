#pragma once
// The ledger's reconciliation report as an .xlsx workbook (libxlsxwriter): one sheet per bid
// section, the header row frozen, amounts as numbers shown with two decimals, and after the
// contracts of each kind a totals row whose amounts are SUM formulas over those rows. The report
// service decides what the texts say; nothing here knows the ledger's rules.
#include <string>
#include <string_view>
#include <vector>

#include "comm/error.h"

namespace cm::comm {

// The header texts, left to right.
inline constexpr std::string_view kReportType = "类型";
inline constexpr std::string_view kReportCode = "合同编号";
inline constexpr std::string_view kReportName = "合同名称";
inline constexpr std::string_view kReportPrice = "合同金额";
inline constexpr std::string_view kReportSettled = "已回款/已支付";
inline constexpr std::string_view kReportRemaining = "未回/未付";
inline constexpr std::string_view kReportStatus = "状态";
inline constexpr std::string_view kReportOver = "超额";
inline constexpr std::string_view kReportMismatch = "不符";

// Amounts are the exact decimal texts of the report ("1234.50"); the sheet holds them as numbers.
struct ReportSheetContract {
  std::string Type;
  std::string Code;
  std::string Name;
  std::string Price;
  std::string Settled;
  std::string Remaining;
  std::string Status;
  bool Over = false;
  bool Mismatch = false;
};

// The contracts of one kind and their totals row. Without contracts the totals row holds the
// given sums as plain numbers, there being no rows to sum.
struct ReportSheetBlock {
  std::string TotalsLabel;  // first cell of the totals row
  std::string CountText;    // name cell of the totals row
  std::vector<ReportSheetContract> Contracts;
  std::string Price;  // the sums, cached as the formulas' results
  std::string Settled;
  std::string Remaining;
};

struct ReportSheet {
  std::string Name;  // any text: made valid by SheetNames
  std::vector<ReportSheetBlock> Blocks;
};

// The workbook's bytes; a workbook of no sheets gets one sheet with the header only, named
// emptyName. Written through a temporary file: run it off the I/O threads.
Result<std::string> WriteReportWorkbook(const std::vector<ReportSheet>& sheets,
                                        std::string_view emptyName);

// Names as Excel takes them, in order: none of []:*?/\ or control characters (each becomes "_"),
// no apostrophe first or last, 1 to 31 UTF-16 units (longer names are cut at a character), and
// no two alike ignoring ASCII case, "History" included (a repeat gets "(2)", "(3)"... within the
// 31). An empty name becomes fallback.
std::vector<std::string> SheetNames(const std::vector<std::string>& names,
                                    std::string_view fallback);

}  // namespace cm::comm
