// libFuzzer target for the section import's reading: the first byte chooses what the rest is —
// 0: a whole .xlsx file, 1: a shared string table or a style sheet, 2: a worksheet's XML (with a
// few shared strings and a date style). Whatever is read then goes through the import's sheet
// checks and planning under the virtual root of an empty tree. Nothing may crash; every row read
// must be within the limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "comm/section_workbook.h"
#include "services/section_sheet.h"

namespace {

void Check(const cm::comm::SheetRows& sheet, std::size_t maxRows) {
  if (sheet.Rows.size() > maxRows) std::abort();
  for (const auto& row : sheet.Rows)
    if (row.Cells.size() > cm::comm::kMaxSheetColumns) std::abort();
  std::vector<cm::viewmodels::SectionImportFailure> failures;
  auto sections = cm::services::ReadImportSheet(sheet, failures);
  std::vector<cm::viewmodels::SectionImportItem> plan;
  auto rows = cm::services::PlanImport(sections, {}, cm::DateTime{}, plan, failures);
  for (const auto& r : rows)
    if (r.Code.size() > 32) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr std::size_t kMaxRows = 50;
  switch (data[0] % 3) {
    case 0: {
      auto sheet = cm::comm::ReadFirstSheet(input, kMaxRows);
      if (!sheet.err) Check(sheet.value, kMaxRows);
      break;
    }
    case 1:
      (void)cm::comm::ReadSharedStrings(input);
      (void)cm::comm::ReadDateStyles(input);
      break;
    default: {
      auto sheet = cm::comm::ReadSheetRows(input, {"编号", "名称", "1-1"}, kMaxRows, {false, true});
      if (!sheet.err) Check(sheet.value, kMaxRows);
      break;
    }
  }
  return 0;
}
