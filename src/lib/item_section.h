#pragma once
// Section templates: the prepared lists of sections from which a contract section tree is
// created. Template N is the JSON file "../lib/section_template<N>.json" relative to the working
// directory, read afresh every time a template set is built.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/error.h"

namespace cm::lib {

// One section of a template file. Keys are matched without regard to letter case ("Code2" and
// "code2" fill the same field); unknown keys are ignored.
struct ItemSectionTemplateTree {
  std::int64_t Id = 0;        // "id": becomes the section's tree id
  std::int64_t ParentId = 0;  // "parentId"
  std::string Name;           // "name"
  std::int64_t Depth = 0;     // "depth"
  std::int64_t Serial = 0;    // "serial"
  std::string Attribution;    // "attribution"
  bool Leaf = false;          // "leaf"
  // "children": nested sections are read (and must be well-typed) but dropped; every section
  // of a template stands in the top-level array.
  std::string Code2;   // "Code2"
  bool IsEnd = false;  // "isEnd"
};

struct ItemSection {
  ItemSectionTemplateTree TemplateTree1;  // not filled
  std::vector<ItemSectionTemplateTree> TemplateList1;
  std::string TemplateRule1 = "-";
  ItemSectionTemplateTree TemplateTree2;  // not filled
  std::vector<ItemSectionTemplateTree> TemplateList2;
  std::string TemplateRule2 = "-";
};

// Both templates, read now.
ItemSection NewItemSectionData();

// The top-level sections of template templateNumber ("1" or "2"); empty (with a log line) when
// the file cannot be read or is not a JSON array of template sections.
std::vector<ItemSectionTemplateTree> makeTemplateData(std::string_view templateNumber);

// The top-level sections of a template file's content; a parse error is returned, not logged.
Result<std::vector<ItemSectionTemplateTree>> ParseTemplate(std::string_view json);

}  // namespace cm::lib
