// Writing the export sheet with libxlsxwriter.
#include <algorithm>
#include <array>

#include "comm/section_workbook.h"
#include "comm/workbook_file.h"

namespace cm::comm {

namespace {

constexpr std::uint8_t kMaxOutlineLevel = 7;  // Excel's limit
constexpr lxw_col_t kDepthColumn = 3;         // the one number column

// Returns false at the first failed step; WriteWorkbook then frees the workbook without writing it
// and reports an error, so no partly filled sheet gets out.
bool FillSheet(lxw_workbook* workbook, const std::vector<SectionSheetRow>& rows) {
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "项目节");
  lxw_format* header = workbook_add_format(workbook);
  lxw_format* text = workbook_add_format(workbook);
  if (!sheet || !header || !text) return false;
  format_set_bold(header);
  format_set_num_format(text, "@");  // text: a code such as 1-2-10 never turns into a date

  // The column index ties titles, widths and the cells array below together, and kDepthColumn must
  // stay the position of kSheetDepth.
  const std::array<std::string_view, 7> titles = {
      kSheetCode, kSheetName, kSheetCode2, kSheetDepth, kSheetContract, kSheetPdf, kSheetExcel};
  const std::array<double, 7> widths = {16, 40, 16, 8, 30, 30, 30};
  for (lxw_col_t col = 0; col < titles.size(); ++col) {
    worksheet_set_column(sheet, col, col, widths[col], col == kDepthColumn ? nullptr : text);
    worksheet_write_string(sheet, 0, col, std::string(titles[col]).c_str(), header);
  }
  worksheet_freeze_panes(sheet, 1, 0);
  // The parent row comes before its children, so the fold buttons belong above them.
  worksheet_outline_settings(sheet, LXW_TRUE, LXW_FALSE, LXW_TRUE, LXW_FALSE);

  lxw_row_t row = 1;
  for (const SectionSheetRow& section : rows) {
    lxw_row_col_options outline = {};
    // Depth 1 gives level 0 and depth 9 gives 8, capped to 7. Clamping comes before the narrowing
    // cast, as 256 would otherwise wrap to 0.
    outline.level =
        static_cast<std::uint8_t>(std::clamp<std::int64_t>(section.Depth - 1, 0, kMaxOutlineLevel));
    if (worksheet_set_row_opt(sheet, row, LXW_DEF_ROW_HEIGHT, nullptr, &outline) != LXW_NO_ERROR)
      return false;
    // The depth is written uncapped: a section at depth 9 shows 9 although its outline level is 7.
    if (worksheet_write_number(sheet, row, kDepthColumn, static_cast<double>(section.Depth),
                               nullptr) != LXW_NO_ERROR)
      return false;
    // The null entry holds the depth column's place, already written as a number above.
    const std::array<const std::string*, 7> cells = {
        &section.Code,     &section.Name, &section.Code2, nullptr,
        &section.Contract, &section.Pdf,  &section.Excel};
    for (lxw_col_t col = 0; col < cells.size(); ++col) {
      if (cells[col] == nullptr || cells[col]->empty()) continue;
      // A text over Excel's limit of 32767 characters is refused here, which fails the whole
      // export.
      if (worksheet_write_string(sheet, row, col, cells[col]->c_str(), text) != LXW_NO_ERROR)
        return false;
    }
    ++row;
  }
  return true;
}

}  // namespace

// The lambda may hold rows by reference because WriteWorkbook calls it before returning.
Result<std::string> WriteSectionWorkbook(const std::vector<SectionSheetRow>& rows) {
  return WriteWorkbook([&](lxw_workbook* workbook) { return FillSheet(workbook, rows); });
}

}  // namespace cm::comm
