// Writing the reconciliation workbook with libxlsxwriter.
#include "comm/report_workbook.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <set>

#include "comm/workbook_file.h"

namespace cm::comm {

namespace {

constexpr std::size_t kMaxSheetNameUnits = 31;  // Excel's limit, in UTF-16 units

// Bytes of the UTF-8 character that starts with lead (1 for a byte that starts none).
std::size_t CharBytes(unsigned char lead) {
  // The high bits of the lead byte tell the length: 110 means two bytes, 1110 three, 11110 four.
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// The longest run of whole characters from the start that fits in units UTF-16 units.
std::string_view CutTo(std::string_view text, std::size_t units) {
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // A character broken off at the end of the text counts only the bytes that are there, so at
    // never passes the end.
    const std::size_t bytes =
        std::min(CharBytes(static_cast<unsigned char>(text[at])), text.size() - at);
    const std::size_t need = bytes == 4 ? 2 : 1;  // beyond the BMP: a surrogate pair
    // Stops before a character that does not fit whole: with 3 units, two letters and a four-byte
    // character give just the two letters.
    if (used + need > units) break;
    used += need;
    at += bytes;
  }
  return text.substr(0, at);
}

// Works byte by byte without harming UTF-8, because the bytes of a multi-byte character are all
// 0x80 or above and match nothing here.
std::string WithoutForbidden(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // strchr also finds the terminating zero of its list, so '\0' is kept away from it; the
    // control range already covers that byte.
    const bool forbidden = u < 0x20 || u == 0x7F || (c != '\0' && std::strchr("[]:*?/\\", c));
    out += forbidden ? '_' : c;
  }
  return out;
}

// Replaces rather than removes, so a name already cut to the limit keeps its length and cannot
// become empty.
void NoEdgeApostrophes(std::string& name) {
  if (!name.empty() && name.front() == '\'') name.front() = '_';
  if (!name.empty() && name.back() == '\'') name.back() = '_';
}

// Touches A to Z only and leaves other bytes alone, whatever the locale.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// from_chars reads a point as the decimal sign in any locale. Text that does not start with a
// number leaves value at 0.
double NumberOf(std::string_view decimal) {
  double value = 0;
  std::from_chars(decimal.data(), decimal.data() + decimal.size(), value);
  return value;
}

// Titles and widths go by column index, and WriteBlock writes its cells by the same numbers, so a
// moved column must change in all of them.
constexpr std::array<std::string_view, 9> kTitles = {
    kReportType,      kReportCode,   kReportName, kReportPrice,   kReportSettled,
    kReportRemaining, kReportStatus, kReportOver, kReportMismatch};
constexpr std::array<double, 9> kWidths = {12, 18, 36, 16, 16, 16, 10, 8, 8};
constexpr lxw_col_t kPriceColumn = 3;  // then settled and remaining
// The letters of columns 3, 4 and 5 for the SUM formulas; they must follow kPriceColumn.
constexpr std::array<std::string_view, 3> kAmountLetters = {"D", "E", "F"};

struct Formats {
  lxw_format* Header = nullptr;
  lxw_format* Text = nullptr;
  lxw_format* Money = nullptr;
  lxw_format* TotalText = nullptr;
  lxw_format* TotalMoney = nullptr;
};

bool WriteHeader(lxw_worksheet* sheet, const Formats& f) {
  for (lxw_col_t col = 0; col < kTitles.size(); ++col) {
    const bool amount = col >= kPriceColumn && col < kPriceColumn + kAmountLetters.size();
    // The column format also covers cells that are never written, such as those WriteText skips.
    worksheet_set_column(sheet, col, col, kWidths[col], amount ? f.Money : f.Text);
    if (worksheet_write_string(sheet, 0, col, std::string(kTitles[col]).c_str(), f.Header) !=
        LXW_NO_ERROR)
      return false;
  }
  worksheet_freeze_panes(sheet, 1, 0);
  return true;
}

// Empty text leaves the cell unwritten and counts as success, so false means that a write failed.
bool WriteText(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const std::string& text,
               lxw_format* format) {
  if (text.empty()) return true;
  return worksheet_write_string(sheet, row, col, text.c_str(), format) == LXW_NO_ERROR;
}

// The block's rows from row on; row ends after its totals row.
bool WriteBlock(lxw_worksheet* sheet, const ReportSheetBlock& block, const Formats& f,
                lxw_row_t& row) {
  // Kept for the totals formula, as row moves on with each contract.
  const lxw_row_t first = row;
  for (const ReportSheetContract& c : block.Contracts) {
    const std::array<const std::string*, 3> amounts = {&c.Price, &c.Settled, &c.Remaining};
    if (!WriteText(sheet, row, 0, c.Type, f.Text) || !WriteText(sheet, row, 1, c.Code, f.Text) ||
        !WriteText(sheet, row, 2, c.Name, f.Text) || !WriteText(sheet, row, 6, c.Status, f.Text) ||
        !WriteText(sheet, row, 7, c.Over ? "是" : "", f.Text) ||
        !WriteText(sheet, row, 8, c.Mismatch ? "是" : "", f.Text))
      return false;
    for (std::size_t i = 0; i < amounts.size(); ++i)
      if (worksheet_write_number(sheet, row, kPriceColumn + static_cast<lxw_col_t>(i),
                                 NumberOf(*amounts[i]), f.Money) != LXW_NO_ERROR)
        return false;
    ++row;
  }
  if (!WriteText(sheet, row, 0, block.TotalsLabel, f.TotalText) ||
      !WriteText(sheet, row, 2, block.CountText, f.TotalText))
    return false;
  const std::array<const std::string*, 3> sums = {&block.Price, &block.Settled, &block.Remaining};
  for (std::size_t i = 0; i < sums.size(); ++i) {
    const auto col = kPriceColumn + static_cast<lxw_col_t>(i);
    lxw_error written;
    // A SUM here would have no rows of its own to cover, and its range would run backwards into
    // the totals row.
    if (block.Contracts.empty()) {
      written = worksheet_write_number(sheet, row, col, NumberOf(*sums[i]), f.TotalMoney);
    } else {
      // Rows in the formula count from 1.
      const std::string letter(kAmountLetters[i]);
      // With first 1 and two contracts, row is now 3, giving =SUM(D2:D3). The zero-based totals
      // row equals the one-based number of the last contract row, so only first needs the + 1.
      const std::string formula =
          "=SUM(" + letter + std::to_string(first + 1) + ":" + letter + std::to_string(row) + ")";
      // The given sum is stored beside the formula, for programs that show a workbook without
      // recalculating it.
      written = worksheet_write_formula_num(sheet, row, col, formula.c_str(), f.TotalMoney,
                                            NumberOf(*sums[i]));
    }
    if (written != LXW_NO_ERROR) return false;
  }
  ++row;
  return true;
}

// Makes the formats first, since every sheet shares them, then the sheets in the order given. It
// stops with false at the first failure.
bool FillReport(lxw_workbook* workbook, const std::vector<ReportSheet>& sheets,
                std::string_view emptyName) {
  Formats f{workbook_add_format(workbook), workbook_add_format(workbook),
            workbook_add_format(workbook), workbook_add_format(workbook),
            workbook_add_format(workbook)};
  if (!f.Header || !f.Text || !f.Money || !f.TotalText || !f.TotalMoney) return false;
  format_set_bold(f.Header);
  format_set_num_format(f.Text, "@");  // a code such as 1-2 never turns into a date
  format_set_num_format(f.Money, "0.00");
  format_set_bold(f.TotalText);
  format_set_bold(f.TotalMoney);
  format_set_num_format(f.TotalMoney, "0.00");

  if (sheets.empty()) {
    // Goes through SheetNames as well, so emptyName may be any text; "Sheet1" steps in when it is
    // empty.
    const std::string name = SheetNames({std::string(emptyName)}, "Sheet1").front();
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, name.c_str());
    return sheet && WriteHeader(sheet, f);
  }
  std::vector<std::string> names;
  names.reserve(sheets.size());
  for (const ReportSheet& s : sheets) names.push_back(s.Name);
  // All names are settled in one call because a repeat is only seen against the names before it.
  // Here emptyName stands in for sheets without a name.
  names = SheetNames(names, emptyName);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, names[i].c_str());
    if (!sheet || !WriteHeader(sheet, f)) return false;
    // Row 0 is the header. WriteBlock moves row past its totals, so the next block follows without
    // a gap.
    lxw_row_t row = 1;
    for (const ReportSheetBlock& block : sheets[i].Blocks)
      if (!WriteBlock(sheet, block, f, row)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> SheetNames(const std::vector<std::string>& names,
                                    std::string_view fallback) {
  // Holds the names taken so far in lower case, so lookups must be lowered too: "History" comes
  // out as "History(2)".
  std::set<std::string> used = {"history"};  // Excel keeps this name for itself
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    std::string base = WithoutForbidden(name.empty() ? fallback : std::string_view(name));
    // Reached when both the name and the fallback are empty.
    if (base.empty()) base = "_";
    std::string candidate(CutTo(base, kMaxSheetNameUnits));
    // Done after the cut, which can leave an apostrophe from the middle of the name at its end.
    NoEdgeApostrophes(candidate);
    for (int k = 2; used.count(AsciiLower(candidate)); ++k) {
      const std::string suffix = "(" + std::to_string(k) + ")";
      // Cuts base again, not the last candidate, so suffixes do not pile up. The suffix is ASCII,
      // one unit a byte: a repeated name of 31 letters keeps 28 before "(2)" and 27 before "(10)".
      candidate = std::string(CutTo(base, kMaxSheetNameUnits - suffix.size()));
      NoEdgeApostrophes(candidate);
      candidate += suffix;
    }
    // Records the final form, suffix included, so a later name that already reads "A(2)" cannot
    // collide with one made here.
    used.insert(AsciiLower(candidate));
    out.push_back(std::move(candidate));
  }
  return out;
}

Result<std::string> WriteReportWorkbook(const std::vector<ReportSheet>& sheets,
                                        std::string_view emptyName) {
  // FillReport only fills the workbook; its false tells WriteWorkbook that filling failed.
  return WriteWorkbook(
      [&](lxw_workbook* workbook) { return FillReport(workbook, sheets, emptyName); });
}

}  // namespace cm::comm
