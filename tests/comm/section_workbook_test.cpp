// The section workbook: what the export writes reads back cell for cell, a workbook written by
// another program (openpyxl) reads with its shared strings and number cells, inline and rich
// strings read, and anything that is not a workbook is an error rather than a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/section_workbook.h"
#include "support/python.h"

namespace cm {
namespace {

using Cells = std::vector<std::string>;

// Drops the row numbers, so gaps between rows don't show in the result; the tests check Number
// separately.
std::vector<Cells> CellsOf(const comm::SheetRows& sheet) {
  std::vector<Cells> out;
  for (const auto& row : sheet.Rows) out.push_back(row.Cells);
  return out;
}

TEST(SectionWorkbookTest, WrittenSheetReadsBack) {
  // Codes such as "3.0" and "1-2" must come back as typed, not as a number or a date, and the &
  // and <> in a name must survive XML escaping.
  std::vector<comm::SectionSheetRow> rows = {
      {"1", "总则", "100", 1, "", "", ""},
      {"1-2-10", "路基 & <土方>", "1-2", 3, "施工合同（HT-01）", "a.pdf", "b.xls"},
      {"10", "Ten", "3.0", 1, "", "", ""},
  };
  auto bytes = comm::WriteSectionWorkbook(rows);
  ASSERT_FALSE(bytes.err) << bytes.err.Text();
  auto sheet = comm::ReadFirstSheet(bytes.value, 100);
  ASSERT_FALSE(sheet.err) << sheet.err.Text();
  EXPECT_FALSE(sheet.value.Truncated);
  // The header is an ordinary row to the reader. Empty cells at the end of a row are not returned,
  // so rows without a contract or files have four cells instead of seven.
  EXPECT_EQ(CellsOf(sheet.value),
            (std::vector<Cells>{
                {"编号", "名称", "第二编号", "层级", "合同", "PDF", "Excel"},
                {"1", "总则", "100", "1"},
                {"1-2-10", "路基 & <土方>", "1-2", "3", "施工合同（HT-01）", "a.pdf", "b.xls"},
                {"10", "Ten", "3.0", "1"}}));
  // Number is the row's one-based place in the sheet, header included.
  EXPECT_EQ(sheet.value.Rows[3].Number, 4);

  // The limit counts the header too: two of the four rows are returned, and Truncated reports the
  // rest.
  auto first_two = comm::ReadFirstSheet(bytes.value, 2);
  EXPECT_EQ(first_two.value.Rows.size(), 2u);
  EXPECT_TRUE(first_two.value.Truncated);
}

// openpyxl keeps strings in the shared table and numbers as numbers; a code typed as a number
// reads as the text it was typed as. Rows and columns keep their places around gaps.
TEST(SectionWorkbookTest, WorkbookWrittenByOpenpyxl) {
  test::TempPath file(".xlsx");
  auto run = test::RunPython(R"(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "清单"
ws.append(["名称", "编号", None, "第二编号"])
ws.append(["总则", 1, None, 100])
ws.append(["通则", "1-1", None, 2.0])
ws.append([])
ws.append(["细则", "1-1-1", None, "x"])
import datetime
ws.append(["日期", datetime.date(2023, 1, 2), None, datetime.datetime(2024, 2, 29, 8, 30)])
ws.append(["百分比", 0.5, None, 7])
ws.cell(ws.max_row, 2).number_format = "0%"
other = wb.create_sheet("second")
other.append(["not", "read"])
wb.save(sys.argv[1])
)",
                             file.Path());
  ASSERT_EQ(run.status, 0) << run.output;
  auto sheet = comm::ReadFirstSheet(file.Read(), 100);
  ASSERT_FALSE(sheet.err) << sheet.err.Text();
  // Cells give the stored value, not the displayed one: 0.5 under a "0%" format stays "0.5". Dates
  // are the exception, written out as text, with the time only where there is one. The None column
  // stays as an empty cell, so later columns keep their index.
  EXPECT_EQ(CellsOf(sheet.value),
            (std::vector<Cells>{{"名称", "编号", "", "第二编号"},
                                {"总则", "1", "", "100"},
                                {"通则", "1-1", "", "2"},
                                {"细则", "1-1-1", "", "x"},
                                {"日期", "2023-01-02", "", "2024-02-29 08:30:00"},
                                {"百分比", "0.5", "", "7"}}));
  // The empty append takes sheet row 4 but gives no entry, so the fourth entry is sheet row 5.
  EXPECT_EQ(sheet.value.Rows[3].Number, 5);
}

// Element names are matched without their namespace prefix, the runs of a rich string are joined
// ("ri" + "ch"), and phonetic text is left out.
TEST(SectionWorkbookTest, InlineRichAndPrefixedXml) {
  auto shared = comm::ReadSharedStrings(
      R"(<sst xmlns="x"><si><t>plain</t></si><si><r><t>ri</t></r><r><t>ch</t></r>)"
      R"(<rPh><t>phonetic</t></rPh></si></sst>)");
  ASSERT_FALSE(shared.err);
  EXPECT_EQ(shared.value, (std::vector<std::string>{"plain", "rich"}));
  // The first row starts at B2, so column A is filled with an empty cell; the shared index 1 gives
  // "rich". The second row and its cells carry no reference, so they follow on: row 3, from column
  // A. A number is kept as written, "7.50".
  auto rows = comm::ReadSheetRows(
      R"(<x:worksheet xmlns:x="x"><x:sheetData>)"
      R"(<x:row r="2"><x:c r="B2" t="inlineStr"><x:is><x:t>inline</x:t></x:is></x:c>)"
      R"(<x:c r="C2" t="s"><x:v>1</x:v></x:c><x:c r="D2" t="b"><x:v>1</x:v></x:c></x:row>)"
      R"(<x:row><x:c t="str"><x:v>formula</x:v></x:c><x:c><x:v>7.50</x:v></x:c></x:row>)"
      R"(</x:sheetData></x:worksheet>)",
      shared.value, 10);
  ASSERT_FALSE(rows.err) << rows.err.Text();
  EXPECT_EQ(CellsOf(rows.value),
            (std::vector<Cells>{{"", "inline", "rich", "TRUE"}, {"formula", "7.50"}}));
  EXPECT_EQ(rows.value.Rows[1].Number, 3);
}

// Cell styles whose number format shows a date or time, built-in or written out.
TEST(SectionWorkbookTest, DateStyles) {
  // The result has one flag per xf in cellXfs order, the order by which cells refer to styles.
  // Letters count as date parts only outside quotes and brackets: "day" in 165 and the colour
  // names in 166 don't make a date, while h:mm after the locale bracket in 167 does.
  auto styles = comm::ReadDateStyles(
      R"(<styleSheet><numFmts>)"
      R"(<numFmt numFmtId="164" formatCode="yyyy/m/d"/>)"
      R"(<numFmt numFmtId="165" formatCode="&quot;day&quot;0.00"/>)"
      R"(<numFmt numFmtId="166" formatCode="[Red]0;[Blue]\-0"/>)"
      R"(<numFmt numFmtId="167" formatCode="[$-804]h:mm"/>)"
      R"(</numFmts><cellXfs>)"
      R"(<xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="49"/><xf numFmtId="164"/>)"
      R"(<xf numFmtId="165"/><xf numFmtId="166"/><xf numFmtId="167"/><xf numFmtId="10"/>)"
      R"(</cellXfs></styleSheet>)");
  ASSERT_FALSE(styles.err);
  EXPECT_EQ(styles.value, (std::vector<bool>{false, true, false, true, false, false, true, false}));
}

TEST(SectionWorkbookTest, WhatIsNotAWorkbookIsAnError) {
  // The argument becomes the body of the Python with block, so each line passed in must be
  // indented by two spaces and end in a newline.
  auto zip_of = [](const std::string& files) {
    test::TempPath file(".zip");
    auto run = test::RunPython(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
)" + files,
                               file.Path());
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns the
    // bytes.
    EXPECT_EQ(run.status, 0) << run.output;
    return file.Read();
  };
  const std::string sheet_path = "xl/worksheets/sheet1.xml";
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The cases fail at successive depths: no archive, an archive without the sheet, broken XML,
  // then well-formed XML with impossible references. Index 3 has no shared table behind it, row 2
  // comes after row 5, and "12" has no column letters.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"text", "编号,名称\n1,a\n"},
      {"zip signature only", std::string("PK\x03\x04", 4) + std::string(40, '\0')},
      {"zip without a sheet", zip_of("  z.writestr('a.txt', 'hello')\n")},
      {"sheet that is not XML", zip_of("  z.writestr('" + sheet_path + "', '<worksheet><')\n")},
      {"shared string out of range",
       zip_of("  z.writestr('" + sheet_path +
              "', '<worksheet><sheetData><row><c t=\"s\"><v>3</v></c></row></sheetData>"
              "</worksheet>')\n")},
      {"rows going back", zip_of("  z.writestr('" + sheet_path +
                                 "', '<worksheet><sheetData><row r=\"5\"/><row r=\"2\"/>"
                                 "</sheetData></worksheet>')\n")},
      {"cell without a column", zip_of("  z.writestr('" + sheet_path +
                                       "', '<worksheet><sheetData><row><c r=\"12\"><v>1</v></c>"
                                       "</row></sheetData></worksheet>')\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sheet = comm::ReadFirstSheet(c.bytes, 100);
    // All of these give the same message, whichever layer failed.
    EXPECT_EQ(sheet.err.Text(), "文件不是有效的xlsx工作簿");
  }
}

}  // namespace
}  // namespace cm
