// Members of a bid section and their rights.
#include "web/api/ledger_api.h"
#include "web/middleware/ledger_access.h"
#include "web/utils/binding.h"
#include "web/utils/response.h"

namespace cm::web {

void LedgerApi::GetMembers() {
  const LedgerScope& scope = ScopeOf(Ctx);
  auto members = ServiceLedger.Members(scope.Caller, scope.BidsectionId);
  if (members.err) return AnswerError(Ctx, members.err);
  // The array is opened and closed outside the loop, so a bid section without members answers with
  // an empty array.
  AnswerOkWith(Ctx, "data", [&](JsonWriter& w) {
    w.StartArray();
    for (const auto& member : members.value) viewmodels::WriteJson(w, member);
    w.EndArray();
  });
}

void LedgerApi::PostMember() {
  viewmodels::LedgerMemberRequest request;
  if (ReadJson(Ctx, request)) return AnswerFail(Ctx, "解析参数出错");
  const LedgerScope& scope = ScopeOf(Ctx);
  // The account comes from the body, but the bid section comes from the checked scope: a body
  // cannot steer the change to a bid section other than the one the access check left.
  if (Error err = ServiceLedger.AddMember(scope.Caller, scope.BidsectionId, request.AccountId))
    return AnswerError(Ctx, err);
  AnswerOk(Ctx, "新增成功");
}

void LedgerApi::DeleteMember() {
  viewmodels::LedgerMemberRequest request;
  if (ReadJson(Ctx, request)) return AnswerFail(Ctx, "解析参数出错");
  const LedgerScope& scope = ScopeOf(Ctx);
  // Uses the same request type as PostMember, so a DELETE must carry a JSON body with the account;
  // an unreadable body is refused before the service is reached.
  if (Error err = ServiceLedger.RemoveMember(scope.Caller, scope.BidsectionId, request.AccountId))
    return AnswerError(Ctx, err);
  AnswerOk(Ctx, "删除成功");
}

void LedgerApi::PostPermission() {
  viewmodels::Permission request;
  if (ReadJson(Ctx, request)) return AnswerFail(Ctx, "解析参数出错");
  const LedgerScope& scope = ScopeOf(Ctx);
  // The whole request is passed on as read, with the scope's bid section beside it.
  if (Error err = ServiceLedger.SetPermission(scope.Caller, scope.BidsectionId, request))
    return AnswerError(Ctx, err);
  AnswerOk(Ctx, "设置成功");
}

void LedgerApi::GetPermission() {
  const LedgerScope& scope = ScopeOf(Ctx);
  // Asks for the rights of the caller, not of an account named in the request: nothing is read
  // from query or body.
  auto rights = ServiceLedger.RightsIn(scope.Caller, scope.BidsectionId);
  if (rights.err) return AnswerError(Ctx, rights.err);
  AnswerOkWith(Ctx, "data", [&](JsonWriter& w) { viewmodels::WriteJson(w, rights.value); });
}

}  // namespace cm::web
