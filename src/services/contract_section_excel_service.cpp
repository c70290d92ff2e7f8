// The section service's spreadsheets: the tree exported as a workbook, and a workbook imported
// under a section.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <unordered_map>

#include "comm/fiber.h"
#include "comm/section_workbook.h"
#include "services/contract_service_impl.h"
#include "services/section_sheet.h"
#include "web/utils/utils.h"

namespace cm::services {

using models::CmTreeContracts;
using viewmodels::SectionImportResult;

namespace {

// How the contract column shows an attached contract: its name with its code.
std::string ContractText(const CmTreeContracts& section) {
  if (section.ContractCode.empty()) return section.ContractName;
  if (section.ContractName.empty()) return section.ContractCode;
  return section.ContractName + "（" + section.ContractCode + "）";
}

// The sections in tree order: depth first from the top-level sections, siblings by serial (then
// by id). Rows that no top-level section reaches are left out, as the tree view leaves them out.
std::vector<comm::SectionSheetRow> InTreeOrder(
    const std::vector<dao::TreeContractDao::SectionWithDocuments>& sections) {
  std::unordered_map<std::int64_t, std::vector<std::size_t>> children;  // by parent tree id
  for (std::size_t i = 0; i < sections.size(); ++i)
    children[sections[i].Section.ParentId].push_back(i);
  for (auto& [parent, list] : children)
    std::stable_sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
      return sections[a].Section.Serial < sections[b].Section.Serial;
    });

  std::vector<comm::SectionSheetRow> rows;
  rows.reserve(sections.size());
  std::vector<bool> shown(sections.size(), false);  // each row once, whatever its links say
  std::vector<std::size_t> stack;
  auto push_children = [&](std::int64_t treeId) {
    auto found = children.find(treeId);
    if (found == children.end()) return;
    for (auto it = found->second.rbegin(); it != found->second.rend(); ++it)
      if (!shown[*it]) stack.push_back(*it);
  };
  push_children(0);
  while (!stack.empty()) {
    std::size_t i = stack.back();
    stack.pop_back();
    if (shown[i]) continue;
    shown[i] = true;
    const auto& s = sections[i];
    rows.push_back({s.Section.Code, s.Section.Name, s.Section.Code2, s.Section.Depth + 1,
                    ContractText(s.Section), s.PdfName, s.ExcelName});
    if (s.Section.TreeId != 0) push_children(s.Section.TreeId);
  }
  return rows;
}

}  // namespace

Result<std::string> contractService::ExportSections() {
  auto sections = treeContractDao_.GetAllWithDocuments();
  if (sections.err) {
    spdlog::error("项目节导出 error= {}", sections.err.Text());
    return {{}, Error::Of("导出失败")};
  }
  const std::vector<comm::SectionSheetRow> rows = InTreeOrder(sections.value);
  // The workbook is written through a temporary file: disk work leaves the I/O thread.
  Result<std::string> workbook;
  RunBlocking([&] { workbook = comm::WriteSectionWorkbook(rows); });
  return workbook;
}

Result<SectionImportResult> contractService::ImportSections(std::string_view xlsx,
                                                            std::string_view encryptedId,
                                                            bool dryRun, Actor actor) {
  const Error kRefused = Error::Of("导入检查未通过");
  auto target_id = web::GetDecryptId(encryptedId);
  if (target_id.err) return {{}, target_id.err};
  // A few rows more than the cap, so that a sheet over it is reported with the row that passed it.
  auto sheet = comm::ReadFirstSheet(xlsx, kMaxImportRows + 64);
  if (sheet.err) return {{}, sheet.err};

  SectionImportResult result;
  std::vector<SheetSection> sections = ReadImportSheet(sheet.value, result.Failures);
  if (!result.Failures.empty()) return {std::move(result), kRefused};

  // The same plan for both: from the tree as it stands (dry run) or as it stands under the lock.
  auto plan = [&](const dao::TreeContractDao::ImportTarget& target,
                  std::vector<CmTreeContracts>& rows) -> Error {
    result.Plan.clear();
    result.Failures.clear();
    rows = PlanImport(sections, target, DateTime::Now(), result.Plan, result.Failures);
    if (!result.Failures.empty()) return kRefused;
    result.Count = static_cast<std::int64_t>(rows.size());
    return {};
  };
  if (dryRun) {
    auto target = treeContractDao_.ReadImportTarget(target_id.value);
    if (target.err) {
      if (target.err.Kind() != ErrorKind::kNotFound) return {{}, Error::Of("导入失败")};
      return {{}, target.err};
    }
    std::vector<CmTreeContracts> rows;
    Error refused = plan(target.value, rows);
    return {std::move(result), refused};
  }
  auto stored = treeContractDao_.ImportSections(target_id.value, plan, actor);
  if (stored.err) return {std::move(result), stored.err};
  result.Count = stored.value;
  return {std::move(result), {}};
}

}  // namespace cm::services
