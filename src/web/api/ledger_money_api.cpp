// Returns (income contracts) and payments (expenditure contracts) of the ledger.
#include "web/api/ledger_api.h"
#include "web/middleware/ledger_access.h"
#include "web/utils/binding.h"
#include "web/utils/response.h"
#include "web/utils/utils.h"

namespace cm::web {

using services::MoneyKind;
using services::MoneyOp;

namespace {

// Serves both lists; kind is the only difference between them. The contract comes from the checked
// scope, and the paging values go to the service as they were bound.
void ListMoney(http::Context& ctx, services::LedgerService& ledger, MoneyKind kind) {
  viewmodels::LedgerLookup query;
  if (ReadQuery(ctx, query)) return AnswerFail(ctx, "解析参数出错");
  const LedgerScope& scope = ScopeOf(ctx);
  auto page = ledger.MoneyRows(scope.Caller, kind, scope.ContractId, query.Page, query.PageSize);
  if (page.err) return AnswerError(ctx, page.err);
  AnswerOkWith(ctx, "data", [&](JsonWriter& w) { viewmodels::WriteJson(w, page.value); });
}

// The one path for adding, updating and deleting rows of both kinds. op decides whether a key is
// read, and done is the message of a successful answer.
void WriteMoney(http::Context& ctx, services::LedgerService& ledger, MoneyKind kind, MoneyOp op,
                std::string_view done) {
  services::IdempotencyKey key;
  // The && matters: only kAdd looks at the header. Updates and deletes go on with an empty key,
  // and a malformed header does not stop them.
  if (op == MoneyOp::kAdd && !ReadIdempotencyKey(ctx, key)) return;
  viewmodels::LedgerMoneyRequest request;
  if (ReadJson(ctx, request)) return AnswerFail(ctx, "解析参数出错");
  const LedgerScope& scope = ScopeOf(ctx);
  // done is captured as a view, not as a copy of its text; the callers below pass string literals,
  // which outlive every use of the renderer.
  auto render = [done](const services::MoneyWriteResult& made) {
    return RenderAnswerWith(0, done, "data", [&](JsonWriter& w) {
      w.StartObject();
      w.Key("id").String(EncryptId(made.RowId));
      w.Key("contract");
      viewmodels::WriteJson(w, made.Contract);
      w.EndObject();
    });
  };
  services::KeyedAnswer keyed;
  auto written = ledger.WriteMoney(scope.Caller, kind, op, scope.BidsectionId, scope.ContractId,
                                   request, key, render, keyed);
  // Comes before both error branches, since a request stopped by its key has its answer in keyed,
  // not in written.
  if (keyed.Outcome != services::KeyOutcome::kFresh) return AnswerKeyed(ctx, keyed);
  // Here written.value is read although err is set: the refusal carries AbovePrice and the
  // contract's Remaining in it. This branch must precede the general one below, which would answer
  // without the remaining amount.
  if (written.err && written.value.AbovePrice) {
    // The refusal says how much the contract can still take.
    return AnswerWith(ctx, -1, written.err.Text(), "data", [&](JsonWriter& w) {
      w.StartObject().Key("remaining").String(written.value.Contract.Remaining).EndObject();
    });
  }
  if (written.err) return AnswerError(ctx, written.err);
  ctx.WriteJson(render(written.value));
}

}  // namespace

void LedgerApi::GetContractReturns() {
  ListMoney(Ctx, ServiceLedger, MoneyKind::kReturn);
}
void LedgerApi::GetContractPayments() {
  ListMoney(Ctx, ServiceLedger, MoneyKind::kPayment);
}
void LedgerApi::PostContractReturn() {
  WriteMoney(Ctx, ServiceLedger, MoneyKind::kReturn, MoneyOp::kAdd, "新增成功");
}
void LedgerApi::PostContractPayment() {
  WriteMoney(Ctx, ServiceLedger, MoneyKind::kPayment, MoneyOp::kAdd, "新增成功");
}
void LedgerApi::PostContractReturnUpdate() {
  WriteMoney(Ctx, ServiceLedger, MoneyKind::kReturn, MoneyOp::kUpdate, "修改成功");
}
void LedgerApi::PostContractPaymentUpdate() {
  WriteMoney(Ctx, ServiceLedger, MoneyKind::kPayment, MoneyOp::kUpdate, "修改成功");
}
// A delete answers like an add or update, with the encrypted row id and the contract, not with a
// bare success message. The request is read from the JSON body.
void LedgerApi::DeleteContractReturn() {
  WriteMoney(Ctx, ServiceLedger, MoneyKind::kReturn, MoneyOp::kDelete, "删除成功");
}
void LedgerApi::DeleteContractPayment() {
  WriteMoney(Ctx, ServiceLedger, MoneyKind::kPayment, MoneyOp::kDelete, "删除成功");
}

}  // namespace cm::web
