#include "web/viewmodels/tree_section_contract.h"

#include <algorithm>

namespace cm::viewmodels {

const std::vector<web::BindField<TreeSectionContract>>& TreeSectionContract::BindFields() {
  using T = TreeSectionContract;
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

void WriteJson(JsonWriter& w, const TreeSectionContract& section) {
  w.StartObject();
  w.Key("id").String(section.Id);
  w.Key("parentId").String(section.ParentId);
  w.Key("name").String(section.Name);
  w.Key("depth").Int(section.Depth);
  w.Key("serial").Int(section.Serial);
  w.Key("attribution").String(section.Attribution);
  w.Key("code").String(section.Code);
  w.Key("code2").String(section.Code2);
  w.Key("contractId").String(section.ContractId);
  w.Key("createTime").String(section.CreateTime);
  w.Key("children");
  if (section.Children.empty()) {
    w.Null();
  } else {
    w.StartArray();
    for (const auto& child : section.Children) WriteJson(w, child);
    w.EndArray();
  }
  w.Key("operation").String(section.Operation);
  w.Key("elderBrother").Bool(section.ElderBrother);
  w.Key("isEnd").Bool(section.IsEnd);
  w.EndObject();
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
  std::vector<std::pair<std::string_view, std::string_view>> failures;
  for (const auto& field : rules) {
    std::string_view message = std::visit(
        [&](auto member) { return web::FirstFailure(field.rules, section.*member); }, field.member);
    if (!message.empty()) failures.emplace_back(field.key, message);
  }
  std::sort(failures.begin(), failures.end());
  return failures;
}

}  // namespace cm::viewmodels
