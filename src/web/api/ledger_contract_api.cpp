// Contracts of the ledger.
#include "web/api/ledger_api.h"
#include "web/middleware/ledger_access.h"
#include "web/utils/binding.h"
#include "web/utils/response.h"
#include "web/utils/utils.h"

namespace cm::web {

void LedgerApi::GetSections() {
  viewmodels::LedgerLookup query;
  if (ReadQuery(Ctx, query)) return AnswerFail(Ctx, "解析参数出错");
  // A treeType of 3, for example, is refused here with a message naming the field, before the
  // service is called.
  if (query.TreeType != 1 && query.TreeType != 2)
    return AnswerFail(Ctx, "treeType: 合同类型只能为1或2.");
  const LedgerScope& scope = ScopeOf(Ctx);
  auto root = ServiceLedger.Sections(scope.Caller, scope.BidsectionId, query.TreeType);
  if (root.err) return AnswerError(Ctx, root.err);
  AnswerOkWith(Ctx, "data", [&](JsonWriter& w) { viewmodels::WriteJson(w, root.value); });
}

void LedgerApi::GetContracts() {
  viewmodels::LedgerContractQuery query;
  if (ReadQuery(Ctx, query)) return AnswerFail(Ctx, "解析参数出错");
  const LedgerScope& scope = ScopeOf(Ctx);
  // The bid section comes from the checked scope and is passed beside the query, not looked up in
  // it.
  auto page = ServiceLedger.Contracts(scope.Caller, scope.BidsectionId, query);
  if (page.err) return AnswerError(Ctx, page.err);
  AnswerOkWith(Ctx, "data", [&](JsonWriter& w) { viewmodels::WriteJson(w, page.value); });
}

void LedgerApi::GetContract() {
  const LedgerScope& scope = ScopeOf(Ctx);
  // The scope already names the contract, so this handler binds neither query nor body.
  auto contract = ServiceLedger.Contract(scope.Caller, scope.ContractId);
  if (contract.err) return AnswerError(Ctx, contract.err);
  AnswerOkWith(Ctx, "data", [&](JsonWriter& w) { viewmodels::WriteJson(w, contract.value); });
}

void LedgerApi::PostContract() {
  services::IdempotencyKey key;
  // The key is read before the body is bound: a malformed key is refused first, whatever the body
  // holds.
  if (!ReadIdempotencyKey(Ctx, key)) return;
  viewmodels::LedgerContractRequest request;
  if (ReadJson(Ctx, request)) return AnswerFail(Ctx, "解析参数出错");
  const LedgerScope& scope = ScopeOf(Ctx);
  // Called in two places: by way of the service, which gets it with the key, and below for a fresh
  // request. Keeping one renderer keeps a replayed answer and the first one alike. Both ids leave
  // in encrypted form.
  auto render = [](const services::CreatedContractIds& made) {
    return RenderAnswerWith(0, "新增成功", "data", [&](JsonWriter& w) {
      w.StartObject();
      w.Key("id").String(EncryptId(made.Id));
      w.Key("treeId").String(EncryptId(made.TreeId));
      w.EndObject();
    });
  };
  services::KeyedAnswer keyed;
  auto created =
      ServiceLedger.CreateContract(scope.Caller, scope.BidsectionId, request, key, render, keyed);
  // This check has to stay ahead of created.err and of the final render: a request held back by
  // its key created nothing, so created has no ids to show.
  if (keyed.Outcome != services::KeyOutcome::kFresh) return AnswerKeyed(Ctx, keyed);
  if (created.err) return AnswerError(Ctx, created.err);
  Ctx.WriteJson(render(created.value));
}

void LedgerApi::PostContractUpdate() {
  viewmodels::Contracts request;
  if (ReadJson(Ctx, request)) return AnswerFail(Ctx, "解析参数出错");
  const LedgerScope& scope = ScopeOf(Ctx);
  // The contract to change is the scope's ContractId, the one the access check left; this handler
  // does not look at an id inside the body.
  if (Error err = ServiceLedger.UpdateContract(scope.Caller, scope.ContractId, request))
    return AnswerError(Ctx, err);
  AnswerOk(Ctx, "修改成功");
}

void LedgerApi::PostContractClose() {
  const LedgerScope& scope = ScopeOf(Ctx);
  // Close, unlock and delete share this shape: the scope alone names the contract, and the
  // service's error, if there is one, replaces the success text.
  if (Error err = ServiceLedger.CloseContract(scope.Caller, scope.ContractId))
    return AnswerError(Ctx, err);
  AnswerOk(Ctx, "关闭成功");
}

void LedgerApi::PostContractUnlock() {
  const LedgerScope& scope = ScopeOf(Ctx);
  if (Error err = ServiceLedger.UnlockContract(scope.Caller, scope.ContractId))
    return AnswerError(Ctx, err);
  AnswerOk(Ctx, "解锁成功");
}

void LedgerApi::DeleteContract() {
  const LedgerScope& scope = ScopeOf(Ctx);
  if (Error err = ServiceLedger.DeleteContract(scope.Caller, scope.ContractId))
    return AnswerError(Ctx, err);
  AnswerOk(Ctx, "删除成功");
}

}  // namespace cm::web
