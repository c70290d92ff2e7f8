// The ledger's history.
#include "web/api/ledger_api.h"
#include "web/middleware/ledger_access.h"
#include "web/utils/binding.h"
#include "web/utils/response.h"

namespace cm::web {

void LedgerApi::GetHistory() {
  viewmodels::LedgerLookup query;
  if (ReadQuery(Ctx, query)) return AnswerFail(Ctx, "解析参数出错");
  // Paging is checked before the service is called. Its error is answered with its own content,
  // while an unreadable query gets the fixed text above.
  if (Error err = viewmodels::CheckPaging(query.Page, query.PageSize)) return AnswerError(Ctx, err);
  const LedgerScope& scope = ScopeOf(Ctx);
  // Both ids of the scope are passed, so the service can tell a bid section's history from a
  // contract's.
  auto page = ServiceLedger.History(scope.Caller, scope.BidsectionId, scope.ContractId, query.Page,
                                    query.PageSize);
  if (page.err) return AnswerError(Ctx, page.err);
  AnswerOkWith(Ctx, "data", [&](JsonWriter& w) { viewmodels::WriteJson(w, page.value); });
}

}  // namespace cm::web
