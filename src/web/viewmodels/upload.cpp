/*
 * Binds the keys of a download query and gives the rules for attaching a document, which run on a
 * TreeSectionContract and not on an Upload.
 */
#include "web/viewmodels/upload.h"

namespace cm::viewmodels {

const std::vector<web::BindField<Upload>>& Upload::BindFields() {
  static const std::vector<web::BindField<Upload>> fields = {
      {"id", &Upload::Id},
      {"name", &Upload::Name},
      {"path", &Upload::Path},
      {"treeId", &Upload::TreeId},
  };
  return fields;
}

const web::RuleSet<TreeSectionContract>& ValidateFile() {
  using T = TreeSectionContract;
  static const web::RuleSet<T> rules = {
      {"id", &T::Id, {web::Rule::Required("项目节ID不能为空")}},
      {"contractId", &T::ContractId, {web::Rule::Required("附件不能为空")}},
  };
  return rules;
}

}  // namespace cm::viewmodels
