// The history endpoints of the section tree: reading it, and restoring a deletion from it.
#include "web/api/contract_api.h"
#include "web/utils/actor.h"
#include "web/utils/binding.h"
#include "web/utils/response.h"

namespace cm::web {

// A query that cannot be read gets a fixed text, while a service error is passed on with its own.
// The id goes to the service as received, not decrypted here.
void ContractApi::GetSectionHistory() {
  viewmodels::TreeHistoryQuery query;
  if (ReadQuery(Ctx, query)) return AnswerFail(Ctx, "ReadJSON转换异常,请检查参数");
  auto page = ServiceContract.GetSectionHistory(query.Id, query.Operation, query.Page);
  if (page.err) return AnswerFail(Ctx, page.err.Text());
  AnswerOkWith(Ctx, "data", [&](JsonWriter& w) { viewmodels::WriteJson(w, page.value); });
}

// The history entry is named by the checked request, and the actor is passed along with it. The
// answer carries what the service returned for the restored sections.
void ContractApi::PostSectionRestore() {
  auto request = ServiceContract.ValidRuleSectionRestore(Ctx);
  if (request.err) return AnswerFail(Ctx, request.err.Text());
  auto restored = ServiceContract.SectionRestore(request.value.HistoryId, ActorOf(Ctx));
  if (restored.err) return AnswerFail(Ctx, restored.err.Text());
  AnswerWith(Ctx, 0, "恢复成功", "data",
             [&](JsonWriter& w) { viewmodels::WriteJson(w, restored.value); });
}

}  // namespace cm::web
