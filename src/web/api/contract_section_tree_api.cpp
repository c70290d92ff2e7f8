// The editing endpoints of the section tree. Each reads and checks the request through the
// service, calls one service operation and answers {"code", "msg"}.
#include "comm/json_writer.h"
#include "web/api/contract_api.h"
#include "web/utils/actor.h"
#include "web/utils/response.h"
#include "web/utils/utils.h"

namespace cm::web {

using viewmodels::TreeSectionContract;

namespace {

// The move endpoints put a request error into "msg" as a JSON value: a validation failure as an
// object of field key -> message, a body that cannot be read as the reader's error text.
void AnswerRequestError(http::Context& ctx, const Result<TreeSectionContract>& request,
                        const web::RuleSet<TreeSectionContract>& rules) {
  auto failures = viewmodels::RuleFailures(request.value, rules);
  bool is_validation_failure =
      !failures.empty() && web::ValidationErrorText(failures) == request.err.Text();
  JsonWriter w;
  w.StartObject().Key("code").Int(-1).Key("msg");
  if (is_validation_failure) {
    w.StartObject();
    for (const auto& [key, message] : failures) w.Key(key).String(message);
    w.EndObject();
  } else {
    w.String(request.err.Text());
  }
  w.EndObject();
  ctx.WriteJson(w.Take());
}

}  // namespace

void ContractApi::PostSectionAdd() {
  auto request = ServiceContract.ValidRuleSectionAdd(Ctx);
  if (request.err) return AnswerFail(Ctx, request.err.Text());
  if (auto added = ServiceContract.SectionAdd(request.value, ActorOf(Ctx)); added.err)
    return AnswerFail(Ctx, added.err.Text());
  AnswerEnvelope(Ctx, 0, "新增成功");
}

void ContractApi::PostSectionSave() {
  auto request = ServiceContract.ValidRuleSectionAdd(Ctx);
  if (request.err) return AnswerFail(Ctx, "解析参数出错");
  if (Error err = ServiceContract.SectionSave(request.value, ActorOf(Ctx)))
    return AnswerFail(Ctx, err.Text());
  AnswerEnvelope(Ctx, 0, "修改成功");
}

void ContractApi::PostSectionCode() {
  PostSectionSave();
}

void ContractApi::DeleteSection() {
  auto request = ServiceContract.ValidRuleSectionDelete(Ctx);
  if (request.err) return AnswerFail(Ctx, "解析参数出错");
  auto treeId = GetDecryptId(request.value.Id);
  if (treeId.err) return AnswerFail(Ctx, treeId.err.Text());
  if (Error err = ServiceContract.SectionDelete(treeId.value, ActorOf(Ctx)))
    return AnswerFail(Ctx, err.Text());
  AnswerEnvelope(Ctx, 0, "删除成功");
}

void ContractApi::PostSectionDepth() {
  auto request = ServiceContract.ValidRuleDepth(Ctx);
  if (request.err) return AnswerRequestError(Ctx, request, viewmodels::ValidateDepth());
  if (Error err = ServiceContract.MoveDepth(request.value, ActorOf(Ctx)))
    return AnswerFail(Ctx, err.Text());
  AnswerEnvelope(Ctx, 0, "操作成功");
}

void ContractApi::PostSectionSerial() {
  auto request = ServiceContract.ValidRuleDepth(Ctx);
  if (request.err) return AnswerRequestError(Ctx, request, viewmodels::ValidateDepth());
  if (Error err = ServiceContract.MoveSerial(request.value, ActorOf(Ctx)))
    return AnswerFail(Ctx, err.Text());
  AnswerEnvelope(Ctx, 0, "操作成功");
}

void ContractApi::PostSectionSerialUpdate() {
  auto request = ServiceContract.ValidRuleSerial(Ctx);
  if (request.err) return AnswerRequestError(Ctx, request, viewmodels::ValidateSectionSerial());
  if (Error err = ServiceContract.UpdateSerial(request.value, ActorOf(Ctx)))
    return AnswerFail(Ctx, err.Text());
  AnswerEnvelope(Ctx, 0, "操作成功");
}

}  // namespace cm::web
