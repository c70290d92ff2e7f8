// The spreadsheet endpoints of the section tree: export as a workbook, import from one.
#include "http/multipart.h"
#include "web/api/contract_api.h"
#include "web/utils/actor.h"
#include "web/utils/response.h"

namespace cm::web {

namespace {

constexpr std::string_view kXlsxType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
// "项目节.xlsx", with a plain fallback for clients that do not read filename*.
constexpr std::string_view kExportDisposition =
    "attachment; filename=\"sections.xlsx\"; "
    "filename*=UTF-8''%E9%A1%B9%E7%9B%AE%E8%8A%82.xlsx";

// A part counts as a file when it has a filename, even an empty one, so a text field named "file"
// is not taken for the upload. The first match wins. The result points into parts, which must
// outlive it.
const http::FormPart* PartNamed(const std::vector<http::FormPart>& parts, std::string_view name,
                                bool file) {
  for (const auto& part : parts)
    if (part.name == name && part.filename.has_value() == file) return &part;
  return nullptr;
}

}  // namespace

void ContractApi::GetSectionExport() {
  auto workbook = ServiceContract.ExportSections();
  if (workbook.err) return AnswerFail(Ctx, workbook.err.Text());
  // Set only after the export succeeded, so an error answer does not go out as an attachment.
  Ctx.SetHeader("Content-Disposition", std::string(kExportDisposition));
  Ctx.Write(std::move(workbook.value), std::string(kXlsxType));
}

void ContractApi::PostSectionImport() {
  auto parts = http::ParseMultipart(Ctx.RequestHeader("Content-Type"), Ctx.Body());
  const http::FormPart* file = parts ? PartNamed(*parts, "file", true) : nullptr;
  // Also covers a body that is not readable multipart; past this line parts holds a value.
  if (file == nullptr) return AnswerFail(Ctx, "请上传xlsx文件");
  const http::FormPart* id = PartNamed(*parts, "id", false);
  if (id == nullptr || id->data.empty()) return AnswerFail(Ctx, "项目节ID不能为空");
  // Without the flag the request is only a check: a client must send "false" or "0" to import.
  // Other words are refused, so a typo is not silently read as either choice.
  bool dryRun = true;
  if (const http::FormPart* flag = PartNamed(*parts, "dryRun", false)) {
    if (flag->data == "false" || flag->data == "0") {
      dryRun = false;
    } else if (flag->data != "true" && flag->data != "1") {
      return AnswerFail(Ctx, "dryRun参数错误");
    }
  }

  auto imported = ServiceContract.ImportSections(file->data, id->data, dryRun, ActorOf(Ctx));
  // Taken before the error is tested, because the row failures come in the value beside the error.
  // With failures the answer lists them under "data"; without, it is the error text alone.
  const viewmodels::SectionImportResult& result = imported.value;
  if (imported.err) {
    if (result.Failures.empty()) return AnswerFail(Ctx, imported.err.Text());
    return AnswerWith(Ctx, -1, imported.err.Text(), "data",
                      [&](JsonWriter& w) { viewmodels::WriteImportFailures(w, result); });
  }
  if (dryRun)
    return AnswerWith(Ctx, 0, "检查通过", "data",
                      [&](JsonWriter& w) { viewmodels::WriteImportPlan(w, result); });
  AnswerWith(Ctx, 0, "导入成功", "data",
             [&](JsonWriter& w) { viewmodels::WriteImportCount(w, result); });
}

}  // namespace cm::web
