/*
 * Writes the contract section tree as JSON from two shapes, nested records and a flat depth-first
 * list, and supplies the binding table and rule sets for section requests. Both tree writers share
 * WriteHead and WriteTail, which keeps key names and order equal between them; what goes between
 * the two calls, null or an array of children, is each writer's own part. A rule set is only data:
 * RuleFailures runs one over a section and collects the failing fields.
 */
#include "web/viewmodels/tree_section_contract.h"

#include <algorithm>

namespace cm::viewmodels {

const std::vector<web::BindField<TreeSectionContract>>& TreeSectionContract::BindFields() {
  using T = TreeSectionContract;
  // "children" is bound to ChildrenInput, not Children, so nested sections in a request do not
  // become part of the record.
  static const std::vector<web::BindField<T>> fields = {
      {"id", &T::Id},
      {"parentId", &T::ParentId},
      {"name", &T::Name},
      {"depth", &T::Depth},
      {"serial", &T::Serial},
      {"attribution", &T::Attribution},
      {"code", &T::Code},
      {"code2", &T::Code2},
      {"contractId", &T::ContractId},
      {"createTime", &T::CreateTime},
      {"children", &T::ChildrenInput},
      {"operation", &T::Operation},
      {"elderBrother", &T::ElderBrother},
      {"isEnd", &T::IsEnd},
  };
  return fields;
}

namespace {

// A section's members up to its "children" key.
struct SectionHead {
  // These are views, so the section or text buffer behind them has to outlive the WriteHead call.
  // Both callers fill the struct by position: two swapped texts would still compile and come out
  // under the wrong keys.
  std::string_view id, parentId, name;
  std::int64_t depth, serial;
  std::string_view attribution, code, code2, contractId, createTime;
};

// Leaves the object open right after the "children" key. The caller must write exactly one value
// next and then call WriteTail, or the JSON is malformed.
void WriteHead(JsonWriter& w, const SectionHead& head) {
  w.StartObject();
  w.Key("id").String(head.id);
  w.Key("parentId").String(head.parentId);
  w.Key("name").String(head.name);
  w.Key("depth").Int(head.depth);
  w.Key("serial").Int(head.serial);
  w.Key("attribution").String(head.attribution);
  w.Key("code").String(head.code);
  w.Key("code2").String(head.code2);
  w.Key("contractId").String(head.contractId);
  w.Key("createTime").String(head.createTime);
  w.Key("children");
}

// The members after the children, and the end of the section.
void WriteTail(JsonWriter& w, std::string_view operation, bool elderBrother, bool isEnd) {
  w.Key("operation").String(operation);
  w.Key("elderBrother").Bool(elderBrother);
  w.Key("isEnd").Bool(isEnd);
  w.EndObject();
}

}  // namespace

void WriteJson(JsonWriter& w, const TreeSectionContract& section) {
  WriteHead(w, {section.Id, section.ParentId, section.Name, section.Depth, section.Serial,
                section.Attribution, section.Code, section.Code2, section.ContractId,
                section.CreateTime});
  if (section.Children.empty()) {
    w.Null();
  } else {
    w.StartArray();
    for (const auto& child : section.Children) WriteJson(w, child);
    w.EndArray();
  }
  WriteTail(w, section.Operation, section.ElderBrother, section.IsEnd);
}

void WriteJson(JsonWriter& w, const SectionTree& tree) {
  // Depth first without recursion: each open section with the number of its children still to
  // be written.
  struct Open {
    // Points into tree.Order, which is const here and so is not resized during the walk.
    const SectionTree::Shown* shown;
    std::uint32_t left;
  };
  // Example: a root with children A and B, and A1 under A, gives Order root(2), A(1), A1(0), B(0).
  // Root and A are opened with 2 and 1 left. A1 is a leaf: A drops to 0 and is closed, then root
  // drops to 1 and stays open. B drops root to 0, which closes it and empties the stack.
  std::vector<Open> open;
  for (const SectionTree::Shown& shown : tree.Order) {
    const SectionTree::Section& s = tree.Sections[shown.section];
    WriteHead(w, {tree.Of(s.Id), tree.Of(s.ParentId), tree.Of(s.Name), s.Depth, s.Serial,
                  tree.Of(s.Attribution), tree.Of(s.Code), tree.Of(s.Code2), tree.Of(s.ContractId),
                  tree.Of(s.CreateTime)});
    if (shown.children != 0) {
      w.StartArray();
      open.push_back({&shown, shown.children});
      // The section stays open: its children come next in Order, and its tail is written once the
      // last of them is closed.
      continue;
    }
    w.Null();
    WriteTail(w, {}, shown.ElderBrother, shown.IsEnd);
    // Close every section whose last child this was.
    while (!open.empty() && --open.back().left == 0) {
      w.EndArray();
      WriteTail(w, {}, open.back().shown->ElderBrother, open.back().shown->IsEnd);
      // Popping before the loop tests again lets the closed section count as one finished child of
      // its own parent.
      open.pop_back();
    }
  }
}

void WriteJson(JsonWriter& w, const TreeSectionDetail& detail) {
  w.StartObject();
  w.Key("name").String(detail.Name);
  w.Key("content").String(detail.Content);
  w.Key("filepath").String(detail.Filepath);
  w.Key("filename").String(detail.Filename);
  w.Key("ext").String(detail.Ext);
  w.Key("fid").String(detail.Fid);
  w.EndObject();
}

const web::RuleSet<TreeSectionContract>& ValidateSectionNot() {
  static const web::RuleSet<TreeSectionContract> rules;
  return rules;
}

const web::RuleSet<TreeSectionContract>& ValidateTemplate() {
  static const web::RuleSet<TreeSectionContract> rules;
  return rules;
}

// ---- section editing rule sets (ValidateSectionAdd, ...)

namespace {

web::FieldRules<TreeSectionContract> IdRequired() {
  return {"id", &TreeSectionContract::Id, {web::Rule::Required("项目节ID不能为空")}};
}

}  // namespace

const web::RuleSet<TreeSectionContract>& ValidateSectionAdd() {
  static const web::RuleSet<TreeSectionContract> rules = {IdRequired()};
  return rules;
}

const web::RuleSet<TreeSectionContract>& ValidateSectionDelete() {
  static const web::RuleSet<TreeSectionContract> rules = {IdRequired()};
  return rules;
}

const web::RuleSet<TreeSectionContract>& ValidateDepth() {
  // The anchors around the group demand an exact name: "upDepth" matches, "upDepths" does not.
  static const web::RuleSet<TreeSectionContract> rules = {
      IdRequired(),
      {"operation",
       &TreeSectionContract::Operation,
       {web::Rule::Required("操作名称不能为空"),
        web::Rule::Match("^(upDepth|downDepth|upSerial|downSerial)$", "未找到相关操作")}},
  };
  return rules;
}

const web::RuleSet<TreeSectionContract>& ValidateSectionSerial() {
  static const web::RuleSet<TreeSectionContract> rules = {
      IdRequired(),
      {"serial", &TreeSectionContract::Serial, {web::Rule::Required("序号不能为空")}},
  };
  return rules;
}

std::vector<std::pair<std::string_view, std::string_view>> RuleFailures(
    const TreeSectionContract& section, const web::RuleSet<TreeSectionContract>& rules) {
  // Keys and messages are views, not copies, so the rule set has to outlive the result; the sets
  // in this file are static and do.
  std::vector<std::pair<std::string_view, std::string_view>> failures;
  for (const auto& field : rules) {
    // field.member is a variant of pointers to members of different types; visit hands the generic
    // lambda the actual one, so section.*member has the field's own type. An empty message means
    // the field passed.
    std::string_view message = std::visit(
        [&](auto member) { return web::FirstFailure(field.rules, section.*member); }, field.member);
    if (!message.empty()) failures.emplace_back(field.key, message);
  }
  // Pairs compare by key first, in byte order: failures found as id, contractId come back as
  // contractId, id.
  std::sort(failures.begin(), failures.end());
  return failures;
}

}  // namespace cm::viewmodels
