// The section service's tree views, section documents and tree creation from templates.
#include <spdlog/spdlog.h>

#include <charconv>

#include "comm/datetime.h"
#include "comm/section_view.h"
#include "lib/item_section.h"
#include "services/contract_service_impl.h"
#include "web/utils/binding.h"
#include "web/utils/utils.h"
#include "web/utils/validation.h"

namespace cm::services {

using models::CmTreeContracts;
using viewmodels::TreeSectionContract;
using viewmodels::TreeSectionDetail;

namespace {

// Takes the document by value so that its texts can be moved into the detail. Fid is not moved, as
// it is still parsed below.
TreeSectionDetail DetailOf(dao::TreeContractDao::SectionDocument doc) {
  TreeSectionDetail detail;
  detail.Content = std::move(doc.Content);
  detail.Filepath = std::move(doc.Filepath);
  detail.Filename = std::move(doc.Filename);
  detail.Ext = std::move(doc.Ext);
  std::int64_t fid = 0;
  const char* end = doc.Fid.data() + doc.Fid.size();
  // The number must reach the end of the text: "12" is encrypted as 12, while "12a" stops at the
  // letter and leaves detail.Fid at its default. An empty Fid, a slot without a document, is
  // skipped the same way.
  if (!doc.Fid.empty() && std::from_chars(doc.Fid.data(), end, fid).ptr == end)
    detail.Fid = web::EncryptId(fid);
  return detail;
}

// The rules' outcome for a record that was read: the log lines every reader writes.
Result<TreeSectionContract> Checked(TreeSectionContract rec, Error read_error,
                                    const web::RuleSet<TreeSectionContract>& rules) {
  // A read error returns before the rules run, since they would judge a half-filled record. The
  // record still goes back with the error.
  if (read_error) {
    spdlog::error("folder-ValidRule-ReadForm转换异常, error= {}", read_error.Text());
    return {std::move(rec), std::move(read_error)};
  }
  Error invalid = web::Validate(rec, rules);
  if (invalid) spdlog::error("参数验证错误, error= {}", invalid.Text());
  // Success and refusal share this return: when the rules pass, invalid is an empty error.
  return {std::move(rec), std::move(invalid)};
}

// The row a template section becomes; the database assigns its id.
CmTreeContracts RowOf(const lib::ItemSectionTemplateTree& section) {
  CmTreeContracts row;
  row.Id = 0;
  // Template ids become tree ids unchanged, so the ParentId links between the rows hold without
  // any remapping.
  row.TreeId = section.Id;
  row.ParentId = section.ParentId;
  row.Name = section.Name;
  // The code is the attribution followed directly by the serial: "1-" and 2 give "1-2". It has to
  // be rebuilt whenever either part changes.
  row.Code = section.Attribution + std::to_string(section.Serial);
  row.Code2 = section.Code2;
  row.Depth = section.Depth;
  row.Serial = section.Serial;
  row.Attribution = section.Attribution;
  row.CreateTime = DateTime::Now();
  return row;
}

}  // namespace

// ---- tree views and section documents

TreeSectionContract contractService::GetSecionTree(std::string_view operation) {
  // Any operation other than "1", the empty one included, shows the full tree.
  std::vector<TreeSectionContract> views = comm::makeSectionTreeView(
      operation == "1" ? treeContractDao_.GetDepth() : treeContractDao_.GetAll());
  // The root is copied out before views is moved away in the next call. front() needs at least one
  // element, so makeSectionTreeView must supply the virtual root even for an empty table.
  TreeSectionContract root = views.front();
  comm::MakeSectionContract(std::move(views), root);
  return root;
}

VersionedSectionTree contractService::GetSecionTreeVersioned(std::string_view operation) {
  // Rows and version come from one read; fetching them by separate calls could pair a tree with
  // the version of a later edit.
  auto read = treeContractDao_.GetAllVersioned(operation == "1");
  VersionedSectionTree tree;
  // A failed read shows the virtual root alone.
  if (!read.err) tree.Version = read.value.Version;
  tree.Tree = comm::MakeSectionTree(read.err ? models::TreeViewRows{} : std::move(read.value.Rows));
  return tree;
}

Result<std::int64_t> contractService::GetSecionTreeVersion() {
  return treeContractDao_.GetTreeVersion();
}

SectionDocuments contractService::GetSection(std::int64_t id) {
  SectionDocuments documents;
  documents.Name = treeContractDao_.GetDetailName(id);
  // Both slots go through DetailOf, so a missing document looks the same in either: empty texts
  // and no encrypted id.
  documents.PdfData = DetailOf(treeContractDao_.GetDetailWithPdf(id));
  documents.ExcelData = DetailOf(treeContractDao_.GetDetailWithExcel(id));
  return documents;
}

Result<TreeSectionContract> contractService::ValidRuleGet(const http::Context& ctx) {
  TreeSectionContract rec;
  Error err = web::ReadQuery(ctx, rec);
  // The query is checked with the rules of the delete request, so a change to those rules also
  // changes what this reader accepts.
  return Checked(std::move(rec), std::move(err), viewmodels::ValidateSectionDelete());
}

Result<TreeSectionContract> contractService::ValidRuleSectionNot(const http::Context& ctx) {
  TreeSectionContract rec;
  Error err = web::ReadQuery(ctx, rec);
  return Checked(std::move(rec), std::move(err), viewmodels::ValidateSectionNot());
}

// ---- templates and tree creation

Error contractService::SetSection(Actor actor) {
  lib::ItemSection templates = lib::NewItemSectionData();
  std::vector<CmTreeContracts> rows;
  rows.reserve(templates.TemplateList1.size());
  // Only TemplateList1 is stored, in template order, and the rows go to the store in a single
  // call.
  for (const auto& section : templates.TemplateList1) rows.push_back(RowOf(section));
  // The cause is written to the log only; the caller gets a fixed message.
  if (Error err = treeContractDao_.CreateAll(rows, actor)) {
    spdlog::error("设置合同项目节模板错误 err= {}", err.Text());
    return Error::Of("设置合同项目节模板错误");
  }
  return {};
}

Result<TreeSectionContract> contractService::ValidRuleTemplate(const http::Context& ctx) {
  TreeSectionContract rec;
  // Reads the body, unlike the two query readers above, but ends in the same Checked step.
  Error err = web::ReadJson(ctx, rec);
  return Checked(std::move(rec), std::move(err), viewmodels::ValidateTemplate());
}

}  // namespace cm::services
