#pragma once
// A section of the contract section tree as clients see it: the request record of the section
// endpoints and the node of the nested tree view. TreeSectionDetail is one document slot of a
// section (its PDF or its Excel document).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/json_writer.h"
#include "web/utils/binding.h"
#include "web/utils/validation.h"

namespace cm::viewmodels {

struct TreeSectionContract {
  std::string Id;        // encrypted tree id
  std::string ParentId;  // encrypted parent tree id
  std::string Name;
  std::int64_t Depth = 0;  // stored depth + 1 in views: top-level sections show 1
  std::int64_t Serial = 0;
  std::string Attribution;
  std::string Code;
  std::string Code2;
  std::string ContractId;  // encrypted id of the attached PDF document (of 0 when none)
  std::string CreateTime;  // "YYYY-MM-DD HH:MM:SS"
  std::vector<TreeSectionContract> Children;  // written as null when empty
  std::string Operation;                      // selects a variant in requests; empty in views
  bool ElderBrother = false;
  bool IsEnd = false;

  // Requests may carry nested "children"; they are read and dropped.
  web::IgnoredValue ChildrenInput;

  static const std::vector<web::BindField<TreeSectionContract>>& BindFields();
};

// Writes one section with its whole subtree, members in field order.
void WriteJson(JsonWriter& w, const TreeSectionContract& section);

// The whole tree view in flat form, as the tree endpoint builds it for thousands of sections:
// the texts of all sections in one buffer, and the shown sections in the order the nested view
// writes them (depth first), each with the number of its shown children. Written, it is the
// nested view of the same tree, byte for byte.
struct SectionTree {
  struct Text {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  struct Section {
    Text Id, ParentId, Name, Attribution, Code, Code2, ContractId, CreateTime;
    std::int64_t Depth = 0;
    std::int64_t Serial = 0;
  };
  // One appearance of a section in the view (a section may appear more than once).
  struct Shown {
    std::uint32_t section = 0;   // index into Sections
    std::uint32_t children = 0;  // how many of the entries that follow are its children
    bool ElderBrother = false;
    bool IsEnd = false;
  };

  std::string Texts;
  std::vector<Section> Sections;
  std::vector<Shown> Order;  // the virtual root first

  std::string_view Of(Text text) const { return {Texts.data() + text.offset, text.size}; }
  Text Add(std::string_view text) {
    Text added{static_cast<std::uint32_t>(Texts.size()), static_cast<std::uint32_t>(text.size())};
    Texts.append(text);
    return added;
  }
};

// Writes the view's root with its whole subtree, as WriteJson of the nested view does.
void WriteJson(JsonWriter& w, const SectionTree& tree);

struct TreeSectionDetail {
  std::string Name;  // no column fills it
  std::string Content;
  std::string Filepath;
  std::string Filename;
  std::string Ext;
  std::string Fid;  // encrypted cm_upload id; empty when no document matched
};

void WriteJson(JsonWriter& w, const TreeSectionDetail& detail);

// A rule set with no rules: only a request that cannot be read fails.
const web::RuleSet<TreeSectionContract>& ValidateSectionNot();
const web::RuleSet<TreeSectionContract>& ValidateTemplate();

// ---- section editing rule sets (ValidateSectionAdd, ...)
// Adding, saving and renaming a section: id required.
const web::RuleSet<TreeSectionContract>& ValidateSectionAdd();
// Deleting (and reading) a section: id required.
const web::RuleSet<TreeSectionContract>& ValidateSectionDelete();
// Moves: id required; operation required and one of upDepth, downDepth, upSerial, downSerial.
const web::RuleSet<TreeSectionContract>& ValidateDepth();
// Serial update: id and a non-zero serial required.
const web::RuleSet<TreeSectionContract>& ValidateSectionSerial();
// The failing fields of section under rules as (key, message), sorted by key; empty when all
// pass. The move endpoints answer a validation failure as an object of these pairs.
std::vector<std::pair<std::string_view, std::string_view>> RuleFailures(
    const TreeSectionContract& section, const web::RuleSet<TreeSectionContract>& rules);

}  // namespace cm::viewmodels
