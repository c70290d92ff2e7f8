/*
 * Turns a worksheet into tree rows ready to insert, in two passes that touch no database.
 * ReadImportSheet finds the header and collects the sections with their codes split into serials;
 * PlanImport then places them under the target and gives them new ids, serials and codes. Both
 * passes append to a list of failures and carry on where they can, so one import reports many
 * mistakes together. The sheet's codes only say who is whose parent and in which order siblings
 * stand; the stored codes are computed anew.
 */
#include "services/section_sheet.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace cm::services {

using models::CmTreeContracts;
using viewmodels::SectionImportFailure;
using viewmodels::SectionImportItem;

namespace {

constexpr std::size_t kMaxName = 64;    // characters, as the name column holds them
constexpr std::size_t kMaxCode2 = 512;  // characters of code2
constexpr std::size_t kMaxCode = 32;    // characters of code and attribution
// Nine digits keep std::stoll within range.
constexpr std::size_t kMaxSerialDigits = 9;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "节", three bytes long,
// counts as one character.
std::size_t Utf8Length(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "1-2-10" -> {1, 2, 10}; nullopt unless every part is a serial from 1 without leading zeros.
std::optional<std::vector<std::int64_t>> SerialsOf(std::string_view code) {
  std::vector<std::int64_t> serials;
  while (true) {
    std::size_t dash = code.find('-');
    std::string_view part = code.substr(0, dash);
    // An empty part also covers a leading, doubled or trailing dash: after the dash of "1-" the
    // rest is empty, and the code is refused.
    if (part.empty() || part.size() > kMaxSerialDigits || part.front() == '0' ||
        part.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    serials.push_back(std::stoll(std::string(part)));
    if (dash == std::string_view::npos) return serials;
    code.remove_prefix(dash + 1);
  }
}

std::string CodeText(const std::vector<std::int64_t>& serials, std::size_t count) {
  std::string code;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) code += '-';
    code += std::to_string(serials[i]);
  }
  return code;
}

// A row shorter than the header, or a sheet without the optional column, reads as empty text. The
// static string gives the returned reference something lasting to point to.
const std::string& CellAt(const comm::SheetRow& row, std::optional<std::size_t> column) {
  static const std::string kEmpty;
  return column && *column < row.Cells.size() ? row.Cells[*column] : kEmpty;
}

}  // namespace

std::vector<SheetSection> ReadImportSheet(const comm::SheetRows& sheet,
                                          std::vector<SectionImportFailure>& failures) {
  std::optional<std::size_t> code_col, name_col, code2_col;
  std::size_t first = 0;
  // The columns are reset for each row, so both required titles must stand in the same row; of a
  // repeated title the leftmost counts. The increment still runs after the header is found, which
  // leaves first at the row below it.
  for (; first < sheet.Rows.size() && !(code_col && name_col); ++first) {
    code_col = name_col = code2_col = std::nullopt;
    const auto& cells = sheet.Rows[first].Cells;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      std::string_view text = Trimmed(cells[c]);
      if (text == comm::kSheetCode && !code_col) code_col = c;
      if (text == comm::kSheetName && !name_col) name_col = c;
      if (text == comm::kSheetCode2 && !code2_col) code2_col = c;
    }
  }
  if (!code_col || !name_col) {
    failures.push_back({0, "未找到表头(编号、名称)"});
    return {};
  }

  std::vector<SheetSection> sections;
  std::map<std::vector<std::int64_t>, std::int64_t> row_of_code;
  for (std::size_t i = first; i < sheet.Rows.size(); ++i) {
    const comm::SheetRow& row = sheet.Rows[i];
    if (sections.size() == kMaxImportRows) {
      failures.push_back({row.Number, "超过" + std::to_string(kMaxImportRows) + "行"});
      break;
    }
    SheetSection section;
    section.Row = row.Number;
    section.Name = CellAt(row, name_col);
    section.Code2 = CellAt(row, code2_col);
    const std::string_view code = Trimmed(CellAt(row, code_col));
    // Blank rows are skipped before the code is checked, otherwise each would be reported as a
    // malformed code.
    if (section.Name.empty() && code.empty() && section.Code2.empty()) continue;
    auto serials = SerialsOf(code);
    if (!serials) {
      failures.push_back({row.Number, "编号格式错误"});
    } else if (auto [at, fresh] = row_of_code.emplace(*serials, row.Number); !fresh) {
      // The map keeps the first row of a code, so a third occurrence names that row too.
      failures.push_back({row.Number, "编号重复(第" + std::to_string(at->second) + "行)"});
    }
    if (section.Name.empty()) failures.push_back({row.Number, "名称不能为空"});
    if (Utf8Length(section.Name) > kMaxName)
      failures.push_back({row.Number, "名称超过" + std::to_string(kMaxName) + "个字符"});
    if (Utf8Length(section.Code2) > kMaxCode2)
      failures.push_back({row.Number, "第二编号超过" + std::to_string(kMaxCode2) + "个字符"});
    // A malformed code leaves Serials empty, but the section is kept so that its name and lengths
    // are checked as well; PlanImport passes over it.
    if (serials) section.Serials = std::move(*serials);
    sections.push_back(std::move(section));
  }
  if (sheet.Truncated && failures.empty())
    failures.push_back({sheet.Rows.empty() ? 0 : sheet.Rows.back().Number,
                        "超过" + std::to_string(kMaxImportRows) + "行"});
  if (sections.empty() && failures.empty()) failures.push_back({0, "没有可导入的项目节"});
  return sections;
}

std::vector<CmTreeContracts> PlanImport(const std::vector<SheetSection>& sections,
                                        const dao::TreeContractDao::ImportTarget& target,
                                        DateTime now, std::vector<SectionImportItem>& plan,
                                        std::vector<SectionImportFailure>& failures) {
  const CmTreeContracts& T = target.Section;  // Id 0: the virtual root
  // A section that carries a contract must stay a leaf, so nothing is planned below it.
  if (T.Id != 0 && T.ContractId != 0) {
    failures.push_back({0, "合同项禁止添加子项"});
    return {};
  }
  // Codes under the target, relative to it ("1-2" for the target's 1-2 child's... child), and
  // the highest serial among the children of every existing section.
  const std::string prefix = T.Id != 0 ? T.Code + "-" : "";
  std::unordered_map<std::string, const CmTreeContracts*> existing;
  std::unordered_map<std::int64_t, std::int64_t> last_serial;  // by parent tree id
  for (const auto& row : target.Subtree) {
    // The dash in the prefix keeps look-alikes out: for target "2", the code "2-1-3" is stored as
    // "1-3", while "20-1" does not match. Under the virtual root the prefix is empty and full
    // codes are the keys.
    if (row.Code.starts_with(prefix)) existing.emplace(row.Code.substr(prefix.size()), &row);
    auto& last = last_serial[row.ParentId];
    last = std::max(last, row.Serial);
  }

  // Parents before children, siblings by their serials in the sheet.
  std::vector<const SheetSection*> order;
  order.reserve(sections.size());
  for (const auto& s : sections) order.push_back(&s);
  // Vectors compare number by number and a shorter prefix sorts first: 1, 1-2, 1-10, 2. Sorting
  // the codes as text would put 1-10 before 1-2.
  std::sort(order.begin(), order.end(),
            [](const SheetSection* a, const SheetSection* b) { return a->Serials < b->Serials; });

  std::vector<CmTreeContracts> rows;
  rows.reserve(sections.size());
  std::map<std::vector<std::int64_t>, std::size_t> row_index;  // sheet code -> rows index
  std::int64_t next_id = target.LastId;
  for (const SheetSection* s : order) {
    if (s->Serials.empty()) continue;  // a malformed code, refused already
    // The parent: the target, a new row of this sheet, or a section already under the target.
    std::int64_t parent_tree_id = T.Id != 0 ? T.TreeId : 0;
    std::int64_t parent_depth = T.Id != 0 ? T.Depth : -1;
    std::string parent_code = T.Id != 0 ? T.Code : "";
    if (s->Serials.size() > 1) {
      std::vector<std::int64_t> parent_serials(s->Serials.begin(), s->Serials.end() - 1);
      // The sheet is asked before the tree, so when both hold the parent code the child goes under
      // the new row, not under the existing section.
      if (auto in_sheet = row_index.find(parent_serials); in_sheet != row_index.end()) {
        const CmTreeContracts& p = rows[in_sheet->second];
        parent_tree_id = p.TreeId;
        parent_depth = p.Depth;
        parent_code = p.Code;
      } else if (auto under = existing.find(CodeText(s->Serials, s->Serials.size() - 1));
                 under != existing.end()) {
        const CmTreeContracts& p = *under->second;
        if (p.ContractId != 0) {
          failures.push_back({s->Row, "合同项禁止添加子项"});
          continue;
        }
        parent_tree_id = p.TreeId;
        parent_depth = p.Depth;
        parent_code = p.Code;
      } else {
        failures.push_back({s->Row, "上级编号不存在"});
        continue;
      }
    }
    CmTreeContracts row;
    // A new section uses one number as both row id and tree id; children placed later take it as
    // their ParentId.
    row.Id = row.TreeId = ++next_id;
    row.ParentId = parent_tree_id;
    row.Name = s->Name;
    row.Code2 = s->Code2;
    row.Depth = parent_depth + 1;
    // Serials go on from the parent's highest, whatever the sheet says: under target "2" with
    // children up to 2-3, the sheet's 5 and 9 become 2-4 and 2-5. A parent without children starts
    // from 0, so its first child gets 1.
    row.Serial = ++last_serial[parent_tree_id];
    row.Attribution = parent_code.empty() ? "" : parent_code + "-";
    row.Code = row.Attribution + std::to_string(row.Serial);
    row.CreateTime = now;
    // Attribution is the code without its last serial, so this check bounds both fields.
    if (row.Code.size() > kMaxCode) {
      failures.push_back({s->Row, "编号超过" + std::to_string(kMaxCode) + "个字符"});
      continue;
    }
    // Keyed by the sheet's code, since children name their parent that way: if 5 became 2-4, the
    // sheet's 5-1 finds it here and becomes 2-4-1.
    row_index.emplace(s->Serials, rows.size());
    plan.push_back({s->Row, row.Code, row.Name, row.Code2});
    rows.push_back(std::move(row));
  }
  // Failures are listed by row, whatever order the sections were placed in.
  std::stable_sort(failures.begin(), failures.end(),
                   [](const auto& a, const auto& b) { return a.Row < b.Row; });
  // Rows that could be placed are returned even beside failures, so a caller has to look at
  // failures before inserting them.
  return rows;
}

}  // namespace cm::services
