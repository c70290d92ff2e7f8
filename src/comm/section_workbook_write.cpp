// Writing the export sheet with libxlsxwriter.
#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "comm/section_workbook.h"

namespace cm::comm {

namespace {

// A temporary file name of our own, removed on every way out. mkstemp creates the file so that
// no other process can take the name; libxlsxwriter then writes over it.
class TempFile {
 public:
  TempFile() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string pattern = (dir / "cm-sections-XXXXXX.xlsx").string();
    int fd = ::mkstemps(pattern.data(), 5);
    if (fd < 0) return;
    ::close(fd);
    path_ = std::move(pattern);
  }
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;  // empty when no file could be made
};

// workbook_close both writes and frees the workbook; a workbook that is never closed is freed
// without writing.
struct WorkbookFree {
  void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookFree>;

constexpr std::uint8_t kMaxOutlineLevel = 7;  // Excel's limit
constexpr lxw_col_t kDepthColumn = 3;         // the one number column

}  // namespace

Result<std::string> WriteSectionWorkbook(const std::vector<SectionSheetRow>& rows) {
  const Error kFailed = Error::Of("导出失败");
  TempFile file;
  if (file.Path().empty()) return {{}, kFailed};

  WorkbookPtr workbook(workbook_new(file.Path().c_str()));
  if (!workbook) return {{}, kFailed};
  lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), "项目节");
  lxw_format* header = workbook_add_format(workbook.get());
  lxw_format* text = workbook_add_format(workbook.get());
  if (!sheet || !header || !text) return {{}, kFailed};
  format_set_bold(header);
  format_set_num_format(text, "@");  // text: a code such as 1-2-10 never turns into a date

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
    outline.level =
        static_cast<std::uint8_t>(std::clamp<std::int64_t>(section.Depth - 1, 0, kMaxOutlineLevel));
    if (worksheet_set_row_opt(sheet, row, LXW_DEF_ROW_HEIGHT, nullptr, &outline) != LXW_NO_ERROR)
      return {{}, kFailed};
    if (worksheet_write_number(sheet, row, kDepthColumn, static_cast<double>(section.Depth),
                               nullptr) != LXW_NO_ERROR)
      return {{}, kFailed};
    const std::array<const std::string*, 7> cells = {
        &section.Code,     &section.Name, &section.Code2, nullptr,
        &section.Contract, &section.Pdf,  &section.Excel};
    for (lxw_col_t col = 0; col < cells.size(); ++col) {
      if (cells[col] == nullptr || cells[col]->empty()) continue;
      if (worksheet_write_string(sheet, row, col, cells[col]->c_str(), text) != LXW_NO_ERROR)
        return {{}, kFailed};
    }
    ++row;
  }
  if (workbook_close(workbook.release()) != LXW_NO_ERROR) return {{}, kFailed};

  std::ifstream in(file.Path(), std::ios::binary);
  if (!in) return {{}, kFailed};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in.good() && !in.eof()) return {{}, kFailed};
  return {std::move(bytes).str(), {}};
}

}  // namespace cm::comm
