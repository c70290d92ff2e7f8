// POST /api/contract/file: attaches a recorded document to a section.
#include "web/api/contract_api.h"
#include "web/utils/response.h"
#include "web/utils/utils.h"

namespace cm::web {

// Both ids are decrypted before the update, so a bad one changes nothing. A request that cannot be
// read gets one fixed text; later errors are answered with their own.
void ContractApi::PostFile() {
  auto [section, err] = ServiceContract.ValidRuleUpdateFile(Ctx);
  if (err) return AnswerFail(Ctx, "解析参数出错");
  auto sectionId = GetDecryptId(section.Id);
  if (sectionId.err) return AnswerFail(Ctx, sectionId.err.Text());
  // ContractId carries the id of the document to attach.
  auto documentId = GetDecryptId(section.ContractId);
  if (documentId.err) return AnswerFail(Ctx, documentId.err.Text());
  if (Error saved = ServiceContract.UpdateContractId(sectionId.value, documentId.value))
    return AnswerFail(Ctx, saved.Text());
  AnswerOk(Ctx, "保存成功");
}

}  // namespace cm::web
