// Reading the first worksheet of an .xlsx workbook: the zip container with libzip (from memory),
// the XML parts with pugixml. Every size and index taken from the file is checked before use.
#include <zip.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <pugixml.hpp>
#include <unordered_map>

#include "comm/datetime.h"
#include "comm/section_workbook.h"

namespace cm::comm {

namespace {

const Error& Unreadable() {
  static const Error err = Error::Of("文件不是有效的xlsx工作簿");
  return err;
}

// No part of a section sheet comes near this once unpacked; a larger one is refused rather than
// inflated (a small zip can unpack to gigabytes).
constexpr zip_uint64_t kMaxPartBytes = 64u << 20;

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;

// One member of the archive, unpacked; nullopt-like false when it is missing or unreadable.
bool ReadPart(zip_t* archive, const std::string& name, std::string& out) {
  zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return false;
  ZipFilePtr file(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) return false;
  out.clear();
  char buffer[16384];
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    if (out.size() + static_cast<zip_uint64_t>(n) > kMaxPartBytes) return false;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// The element name without its namespace prefix ("x:row" -> "row").
std::string_view Local(const pugi::xml_node& node) {
  std::string_view name = node.name();
  std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view LocalAttributeName(const pugi::xml_attribute& attribute) {
  std::string_view name = attribute.name();
  std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local) {
  for (pugi::xml_node child : parent.children())
    if (child.type() == pugi::node_element && Local(child) == local) return child;
  return {};
}

// The text of a string item (<si> or <is>): its own <t>, or its rich-text runs' <t>s; phonetic
// guides (<rPh>) are not part of the text.
std::string ItemText(const pugi::xml_node& item) {
  std::string text;
  for (pugi::xml_node part : item.children()) {
    if (part.type() != pugi::node_element) continue;
    if (Local(part) == "t") {
      text += part.child_value();
    } else if (Local(part) == "r") {
      if (pugi::xml_node t = Child(part, "t")) text += t.child_value();
    }
  }
  return text;
}

bool Parse(pugi::xml_document& doc, std::string_view xml) {
  return doc.load_buffer(xml.data(), xml.size(),
                         pugi::parse_default | pugi::parse_ws_pcdata_single) &&
         doc.document_element();
}

// Column from a cell reference such as "AB12" (0-based); -1 when it has no letters.
std::int64_t ColumnOf(std::string_view reference) {
  std::int64_t column = 0;
  std::size_t letters = 0;
  for (char c : reference) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    if (++letters > 3) return -1;  // beyond XFD, the last column Excel has
    column = column * 26 + (c - 'A' + 1);
  }
  return letters == 0 ? -1 : column - 1;
}

// A whole number written with a fraction of zeros ("12.0") as the code it was typed as.
std::string NumberText(std::string text) {
  std::size_t dot = text.find('.');
  if (dot == std::string::npos || dot == 0) return text;
  if (text.find_first_not_of('0', dot + 1) != std::string::npos) return text;
  text.resize(dot);
  return text;
}

// Whether a number format shows a date or a time: one of Excel's built-in date and time formats,
// or a format code with a date or time letter outside quoted text, escapes and [brackets]
// (colours, conditions, locales).
bool IsDateFormat(std::int64_t id, std::string_view code) {
  if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47)) return true;
  bool quoted = false, bracketed = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (quoted) {
      quoted = c != '"';
    } else if (bracketed) {
      bracketed = c != ']';
    } else if (c == '"') {
      quoted = true;
    } else if (c == '[') {
      bracketed = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown as it is (or is spacing)
    } else if (std::string_view("dmyhsDMYHS").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// A date serial (days since 1899-12-30, the time as the fraction) as the date it shows.
std::string DateText(const std::string& number) {
  char* end = nullptr;
  double serial = std::strtod(number.c_str(), &end);
  if (end == number.c_str() || !std::isfinite(serial) || serial < 0 || serial > 2958465)
    return number;  // not a date Excel can show: the number as it stands
  auto days = static_cast<std::int64_t>(std::floor(serial));
  auto seconds = static_cast<std::int64_t>(std::llround((serial - days) * 86400.0));
  if (seconds == 86400) ++days, seconds = 0;
  // Days since 1970-01-01 to a civil date (H. Hinnant's algorithm).
  std::int64_t z = days - 25569 + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = yoe + era * 400 + (month <= 2);
  DateTime shown{static_cast<int>(year),
                 static_cast<int>(month),
                 static_cast<int>(day),
                 static_cast<int>(seconds / 3600),
                 static_cast<int>(seconds / 60 % 60),
                 static_cast<int>(seconds % 60)};
  std::string text = shown.ToString();
  if (seconds == 0) text.resize(10);  // the date alone
  return text;
}

std::string CellText(const pugi::xml_node& cell, const std::vector<std::string>& shared,
                     const std::vector<bool>& dateStyles, bool& ok) {
  std::string_view type = cell.attribute("t").value();
  if (type == "inlineStr") {
    pugi::xml_node is = Child(cell, "is");
    return is ? ItemText(is) : std::string();
  }
  pugi::xml_node v = Child(cell, "v");
  std::string value = v ? v.child_value() : "";
  if (type == "s") {
    if (value.empty() || value.size() > 9 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
      ok = false;
      return {};
    }
    std::size_t index = std::stoul(value);
    if (index >= shared.size()) {
      ok = false;
      return {};
    }
    return shared[index];
  }
  if (type == "b") return value == "1" ? "TRUE" : "FALSE";
  if (type == "str" || type == "e") return value;
  if (pugi::xml_attribute style = cell.attribute("s")) {
    std::size_t index = style.as_uint(0);
    if (index < dateStyles.size() && dateStyles[index] && !value.empty()) return DateText(value);
  }
  return NumberText(std::move(value));
}

// The path inside the archive of a relationship target of the workbook part (xl/workbook.xml).
std::string WorkbookTarget(std::string_view target) {
  if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
  return "xl/" + std::string(target);
}

}  // namespace

Result<std::vector<std::string>> ReadSharedStrings(std::string_view xml) {
  pugi::xml_document doc;
  if (!Parse(doc, xml)) return {{}, Unreadable()};
  std::vector<std::string> strings;
  for (pugi::xml_node item : doc.document_element().children())
    if (item.type() == pugi::node_element && Local(item) == "si") strings.push_back(ItemText(item));
  return {std::move(strings), {}};
}

Result<std::vector<bool>> ReadDateStyles(std::string_view xml) {
  pugi::xml_document doc;
  if (!Parse(doc, xml)) return {{}, Unreadable()};
  std::unordered_map<std::int64_t, std::string> custom;  // numFmtId -> formatCode
  if (pugi::xml_node formats = Child(doc.document_element(), "numFmts"))
    for (pugi::xml_node f : formats.children())
      if (f.type() == pugi::node_element && Local(f) == "numFmt")
        custom[f.attribute("numFmtId").as_llong(-1)] = f.attribute("formatCode").value();
  std::vector<bool> dates;
  if (pugi::xml_node xfs = Child(doc.document_element(), "cellXfs")) {
    for (pugi::xml_node xf : xfs.children()) {
      if (xf.type() != pugi::node_element || Local(xf) != "xf") continue;
      std::int64_t id = xf.attribute("numFmtId").as_llong(0);
      auto found = custom.find(id);
      dates.push_back(IsDateFormat(id, found == custom.end() ? "" : found->second));
    }
  }
  return {std::move(dates), {}};
}

Result<SheetRows> ReadSheetRows(std::string_view xml, const std::vector<std::string>& shared,
                                std::size_t maxRows, const std::vector<bool>& dateStyles) {
  pugi::xml_document doc;
  if (!Parse(doc, xml)) return {{}, Unreadable()};
  pugi::xml_node data = Child(doc.document_element(), "sheetData");
  SheetRows out;
  std::int64_t next_number = 1;
  for (pugi::xml_node row : data.children()) {
    if (row.type() != pugi::node_element || Local(row) != "row") continue;
    std::int64_t number = next_number;
    if (pugi::xml_attribute r = row.attribute("r")) {
      number = r.as_llong(0);
      if (number < next_number || number > 1048576) return {{}, Unreadable()};
    }
    next_number = number + 1;

    SheetRow read;
    read.Number = number;
    std::int64_t next_column = 0;
    bool any = false;
    for (pugi::xml_node cell : row.children()) {
      if (cell.type() != pugi::node_element || Local(cell) != "c") continue;
      std::int64_t column = next_column;
      if (pugi::xml_attribute r = cell.attribute("r")) column = ColumnOf(r.value());
      if (column < 0) return {{}, Unreadable()};
      next_column = column + 1;
      if (static_cast<std::size_t>(column) >= kMaxSheetColumns) continue;
      bool ok = true;
      std::string text = CellText(cell, shared, dateStyles, ok);
      if (!ok) return {{}, Unreadable()};
      if (text.empty()) continue;
      if (read.Cells.size() <= static_cast<std::size_t>(column)) read.Cells.resize(column + 1);
      read.Cells[column] = std::move(text);
      any = true;
    }
    if (!any) continue;
    if (out.Rows.size() == maxRows) {
      out.Truncated = true;
      break;
    }
    out.Rows.push_back(std::move(read));
  }
  return {std::move(out), {}};
}

Result<SheetRows> ReadFirstSheet(std::string_view xlsx, std::size_t maxRows) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(xlsx.data(), xlsx.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return {{}, Unreadable()};
  }
  ZipPtr archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);  // still ours when the open failed
    return {{}, Unreadable()};
  }

  // The first sheet of the workbook and the shared strings, as the workbook's relationships
  // name them; the usual places when a writer left those parts out.
  std::string sheet_path = "xl/worksheets/sheet1.xml";
  std::string shared_path = "xl/sharedStrings.xml";
  std::string styles_path = "xl/styles.xml";
  std::string part;
  pugi::xml_document workbook, relationships;
  if (ReadPart(archive.get(), "xl/workbook.xml", part) && Parse(workbook, part) &&
      ReadPart(archive.get(), "xl/_rels/workbook.xml.rels", part) && Parse(relationships, part)) {
    std::string first_sheet_id;
    if (pugi::xml_node sheets = Child(workbook.document_element(), "sheets")) {
      if (pugi::xml_node sheet = Child(sheets, "sheet")) {
        for (pugi::xml_attribute a : sheet.attributes())
          if (LocalAttributeName(a) == "id" && std::string_view(a.name()) != "sheetId")
            first_sheet_id = a.value();
      }
    }
    for (pugi::xml_node rel : relationships.document_element().children()) {
      if (rel.type() != pugi::node_element || Local(rel) != "Relationship") continue;
      std::string_view type = rel.attribute("Type").value();
      if (!first_sheet_id.empty() && first_sheet_id == rel.attribute("Id").value())
        sheet_path = WorkbookTarget(rel.attribute("Target").value());
      else if (type.ends_with("/sharedStrings"))
        shared_path = WorkbookTarget(rel.attribute("Target").value());
      else if (type.ends_with("/styles"))
        styles_path = WorkbookTarget(rel.attribute("Target").value());
    }
  }

  std::vector<std::string> shared;
  if (ReadPart(archive.get(), shared_path, part)) {
    auto strings = ReadSharedStrings(part);
    if (strings.err) return {{}, strings.err};
    shared = std::move(strings.value);
  }
  // Which styles show numbers as dates: a code typed as 1-2 that Excel took for a date reads as
  // the date, not as the day number behind it. Unreadable styles only lose that.
  std::vector<bool> date_styles;
  if (ReadPart(archive.get(), styles_path, part)) {
    auto styles = ReadDateStyles(part);
    if (!styles.err) date_styles = std::move(styles.value);
  }
  if (!ReadPart(archive.get(), sheet_path, part)) return {{}, Unreadable()};
  return ReadSheetRows(part, shared, maxRows, date_styles);
}

}  // namespace cm::comm
