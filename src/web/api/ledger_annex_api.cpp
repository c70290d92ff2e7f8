// Annexes of the ledger's returns, payments and contracts.
#include "web/api/ledger_api.h"
#include "web/middleware/ledger_access.h"
#include "web/utils/binding.h"
#include "web/utils/response.h"
#include "web/utils/utils.h"

namespace cm::web {

// Only the caller is taken from the checked scope here; whatever else selects the annexes travels
// in the query.
void LedgerApi::GetAnnexes() {
  viewmodels::LedgerAnnexQuery query;
  if (ReadQuery(Ctx, query)) return AnswerFail(Ctx, "解析参数出错");
  auto page = ServiceLedger.Annexes(ScopeOf(Ctx).Caller, query);
  if (page.err) return AnswerError(Ctx, page.err);
  AnswerOkWith(Ctx, "data", [&](JsonWriter& w) { viewmodels::WriteJson(w, page.value); });
}

void LedgerApi::PostAnnex() {
  services::IdempotencyKey key;
  // A malformed key has already been answered at this point, so returning without another answer
  // is right.
  if (!ReadIdempotencyKey(Ctx, key)) return;
  viewmodels::LedgerAnnexRequest request;
  if (ReadJson(Ctx, request)) return AnswerFail(Ctx, "解析参数出错");
  const LedgerScope& scope = ScopeOf(Ctx);
  // The service receives this renderer with the key, and the fresh answer below uses it too, so
  // both give the same text for the same id.
  auto render = [](const std::int64_t& id) {
    return RenderAnswerWith(0, "新增成功", "data", [&](JsonWriter& w) {
      w.StartObject().Key("id").String(EncryptId(id)).EndObject();
    });
  };
  services::KeyedAnswer keyed;
  auto added =
      ServiceLedger.AddAnnex(scope.Caller, scope.BidsectionId, request, key, render, keyed);
  // Tested before added.err: with another outcome than kFresh the answer comes from keyed, and
  // added is not looked at.
  if (keyed.Outcome != services::KeyOutcome::kFresh) return AnswerKeyed(Ctx, keyed);
  if (added.err) return AnswerError(Ctx, added.err);
  Ctx.WriteJson(render(added.value));
}

void LedgerApi::DeleteAnnex() {
  viewmodels::LedgerAnnexRequest request;
  if (ReadJson(Ctx, request)) return AnswerFail(Ctx, "解析参数出错");
  const LedgerScope& scope = ScopeOf(Ctx);
  // The annex id comes from the body, the bid section from the checked scope; the service gets
  // both.
  if (Error err = ServiceLedger.DeleteAnnex(scope.Caller, scope.BidsectionId, request.Id))
    return AnswerError(Ctx, err);
  AnswerOk(Ctx, "删除成功");
}

}  // namespace cm::web
