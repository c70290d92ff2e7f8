// The history endpoint of the section tree.
#include "web/api/contract_api.h"
#include "web/utils/binding.h"
#include "web/utils/response.h"

namespace cm::web {

void ContractApi::GetSectionHistory() {
  viewmodels::TreeHistoryQuery query;
  if (ReadQuery(Ctx, query)) return AnswerFail(Ctx, "ReadJSON转换异常,请检查参数");
  auto page = ServiceContract.GetSectionHistory(query.Id, query.Page);
  if (page.err) return AnswerFail(Ctx, page.err.Text());
  AnswerOkWith(Ctx, "data", [&](JsonWriter& w) { viewmodels::WriteJson(w, page.value); });
}

}  // namespace cm::web
