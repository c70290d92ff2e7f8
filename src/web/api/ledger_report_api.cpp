// The ledger's reconciliation report, as JSON and as a workbook.
#include "web/api/ledger_api.h"
#include "web/middleware/ledger_access.h"
#include "web/utils/binding.h"
#include "web/utils/response.h"

namespace cm::web {

namespace {

constexpr std::string_view kXlsxType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
// "对账报表.xlsx", with a plain fallback for clients that do not read filename*. The name is
// fixed: nothing a user typed reaches the header.
constexpr std::string_view kReportDisposition =
    "attachment; filename=\"ledger-report.xlsx\"; "
    "filename*=UTF-8''%E5%AF%B9%E8%B4%A6%E6%8A%A5%E8%A1%A8.xlsx";

}  // namespace

void LedgerApi::GetReport() {
  viewmodels::LedgerReportQuery query;
  if (ReadQuery(Ctx, query)) return AnswerFail(Ctx, "解析参数出错");
  const LedgerScope& scope = ScopeOf(Ctx);
  auto report = ServiceLedger.Report(scope.Caller, scope.BidsectionId);
  if (report.err) return AnswerError(Ctx, report.err);
  AnswerOkWith(Ctx, "data", [&](JsonWriter& w) { viewmodels::WriteJson(w, report.value); });
}

void LedgerApi::GetReportExport() {
  viewmodels::LedgerReportQuery query;
  if (ReadQuery(Ctx, query)) return AnswerFail(Ctx, "解析参数出错");
  const LedgerScope& scope = ScopeOf(Ctx);
  auto workbook = ServiceLedger.ReportWorkbook(scope.Caller, scope.BidsectionId);
  if (workbook.err) return AnswerError(Ctx, workbook.err);
  Ctx.SetHeader("Content-Disposition", std::string(kReportDisposition));
  Ctx.Write(std::move(workbook.value), std::string(kXlsxType));
}

}  // namespace cm::web
