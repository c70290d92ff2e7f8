#pragma once
// The section tree as an .xlsx workbook: writing the export sheet (libxlsxwriter) and reading the
// first worksheet of any workbook back as rows of cell texts (libzip + pugixml). Nothing here
// knows the tree's rules; the section service decides what the cells mean.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/error.h"

namespace cm::comm {

// ---- writing

// One section as the export sheet shows it, in tree order.
struct SectionSheetRow {
  std::string Code;
  std::string Name;
  std::string Code2;
  std::int64_t Depth = 1;  // as the views show it: top-level sections 1
  std::string Contract;    // the attached contract's name and code; empty when none
  std::string Pdf;         // the attached documents' names; empty when none
  std::string Excel;
};

// The export sheet's header texts, left to right.
inline constexpr std::string_view kSheetCode = "编号";
inline constexpr std::string_view kSheetName = "名称";
inline constexpr std::string_view kSheetCode2 = "第二编号";
inline constexpr std::string_view kSheetDepth = "层级";
inline constexpr std::string_view kSheetContract = "合同";
inline constexpr std::string_view kSheetPdf = "PDF";
inline constexpr std::string_view kSheetExcel = "Excel";

// The workbook's bytes: one worksheet, the header row frozen, every cell text, each section row
// at the outline level of its depth (top-level 0; Excel's limit of 7 caps deeper ones). The
// workbook is written to a temporary file under the system's temp directory, read back and
// removed; this is the export's only disk work.
Result<std::string> WriteSectionWorkbook(const std::vector<SectionSheetRow>& rows);

// ---- reading

// One non-empty row of a worksheet: its row number (from 1) and its cells' texts by column (from
// 0; a missing cell is empty). Numbers come as their text ("12"; a whole number written "12.0"
// reads "12"), numbers shown as dates as the date ("2023-01-02", with " HH:MM:SS" when the time
// is not midnight), booleans as TRUE/FALSE.
struct SheetRow {
  std::int64_t Number = 0;
  std::vector<std::string> Cells;
};

struct SheetRows {
  std::vector<SheetRow> Rows;
  bool Truncated = false;  // the sheet held more than maxRows non-empty rows
};

// Columns beyond this are not read.
inline constexpr std::size_t kMaxSheetColumns = 64;

// The non-empty rows of the first worksheet of an .xlsx workbook held in memory, at most maxRows
// of them, with shared and inline strings resolved. A text that is not a readable workbook is an
// error ("文件不是有效的xlsx工作簿"), never a crash.
Result<SheetRows> ReadFirstSheet(std::string_view xlsx, std::size_t maxRows);

// The parts of ReadFirstSheet, for tests and fuzzing: the shared string table of
// xl/sharedStrings.xml; which cell styles of xl/styles.xml show numbers as dates or times (by
// style index); and the rows of one worksheet's XML.
Result<std::vector<std::string>> ReadSharedStrings(std::string_view xml);
Result<std::vector<bool>> ReadDateStyles(std::string_view xml);
Result<SheetRows> ReadSheetRows(std::string_view xml, const std::vector<std::string>& shared,
                                std::size_t maxRows, const std::vector<bool>& dateStyles = {});

}  // namespace cm::comm
