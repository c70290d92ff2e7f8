// The reading endpoints of the section tree and tree creation from a template.
#include "web/api/contract_api.h"

#include "web/utils/binding.h"
#include "web/utils/response.h"
#include "web/utils/utils.h"

namespace cm::web {

using viewmodels::TreeSectionContract;

namespace {
constexpr std::string_view kQueryUnreadable = "ReadJSON转换异常,请检查参数";
}  // namespace

void ContractApi::GetSectionAll() {
  TreeSectionContract query;
  if (ReadQuery(Ctx, query)) return AnswerFail(Ctx, kQueryUnreadable);
  TreeSectionContract root = ServiceContract.GetSecionTree(query.Operation);
  AnswerOkWith(Ctx, "result", [&](JsonWriter& w) {
    w.StartArray();
    viewmodels::WriteJson(w, root);
    w.EndArray();
  });
}

void ContractApi::GetSection() {
  TreeSectionContract query;
  if (ReadQuery(Ctx, query)) return AnswerFail(Ctx, kQueryUnreadable);
  // An id that does not decrypt names no section: the answer then holds empty texts.
  auto id = GetDecryptId(query.Id);
  services::SectionDocuments documents = ServiceContract.GetSection(id.err ? 0 : id.value);
  AnswerOkWith(Ctx, "result", [&](JsonWriter& w) {
    w.StartObject();
    w.Key("excelData");
    viewmodels::WriteJson(w, documents.ExcelData);
    w.Key("name").String(documents.Name);
    w.Key("pdfData");
    viewmodels::WriteJson(w, documents.PdfData);
    w.EndObject();
  });
}

void ContractApi::PostSectionTemplate() {
  if (Error err = ServiceContract.SetSection()) return AnswerFail(Ctx, err.Text());
  AnswerOk(Ctx, "设置成功");
}

}  // namespace cm::web
