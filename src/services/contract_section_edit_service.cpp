// Section editing and moves of the section service: reading and checking the requests, and the
// checks against the tree that give each refusal its message before the store's locked
// transaction (which re-reads the rows that decide the write) is run.
#include <spdlog/spdlog.h>

#include "services/contract_service_impl.h"
#include "web/utils/utils.h"

namespace cm::services {

using models::CmTreeContracts;
using viewmodels::TreeSectionContract;

namespace {

Result<TreeSectionContract> ReadChecked(const http::Context& ctx,
                                        const web::RuleSet<TreeSectionContract>& rules) {
  TreeSectionContract section;
  if (Error err = web::ReadJson(ctx, section)) {
    spdlog::error("folder-ValidRule-ReadForm转换异常, error= {}", err.Text());
    return {std::move(section), err};
  }
  if (Error err = web::Validate(section, rules)) {
    spdlog::error("参数验证错误, error= {}", err.Text());
    return {std::move(section), err};
  }
  return {std::move(section), {}};
}

}  // namespace

Result<TreeSectionContract> contractService::ValidRuleSectionAdd(const http::Context& ctx) {
  return ReadChecked(ctx, viewmodels::ValidateSectionAdd());
}

Result<TreeSectionContract> contractService::ValidRuleSectionDelete(const http::Context& ctx) {
  return ReadChecked(ctx, viewmodels::ValidateSectionDelete());
}

Result<TreeSectionContract> contractService::ValidRuleDepth(const http::Context& ctx) {
  return ReadChecked(ctx, viewmodels::ValidateDepth());
}

Result<TreeSectionContract> contractService::ValidRuleSerial(const http::Context& ctx) {
  return ReadChecked(ctx, viewmodels::ValidateSectionSerial());
}

Result<std::int64_t> contractService::SectionAdd(const TreeSectionContract& sectionData,
                                                 Actor actor) {
  auto parentTreeId = web::GetDecryptId(sectionData.Id);
  if (parentTreeId.err) return {0, parentTreeId.err};
  // The parent, the new serial and the new id are read by the store inside its locked
  // transaction, so two additions never race for the same serial or id.
  CmTreeContracts data;
  data.Name = sectionData.Name;
  data.Code2 = sectionData.Code2;
  data.CreateTime = DateTime::Now();
  auto added = treeContractDao_.AddChild(parentTreeId.value, std::move(data), actor);
  if (added.err) return {0, added.err};
  return {added.value.TreeId, {}};
}

Error contractService::SectionSave(const TreeSectionContract& sectionData, Actor actor) {
  auto treeId = web::GetDecryptId(sectionData.Id);
  if (treeId.err) return treeId.err;
  CmTreeContracts section = treeContractDao_.Get(treeId.value);
  if (section.Id == 0) return Error::Of("未找到合同项目节");
  if (section.Name == sectionData.Name && section.Code2 == sectionData.Code2) return {};

  CmTreeContracts renamed;
  renamed.Id = section.Id;
  renamed.Name = sectionData.Name;
  renamed.Code2 = sectionData.Code2;
  if (treeContractDao_.Save(renamed, {"name", "code2"}, actor)) return Error::Of("保存失败");
  return {};
}

Error contractService::SectionDelete(std::int64_t treeId, Actor actor) {
  CmTreeContracts section = treeContractDao_.Get(treeId);
  if (section.Id == 0) return Error::Of("未找到合同项目节");
  // Counting the virtual root as the first level, editing by deletion starts at the third.
  if (section.Depth < 1) return Error::Of("请在项目节第三层开始编辑");
  if (!treeContractDao_.GetAttributionContract(section).empty())
    return Error::Of("该项目节存在合同");
  return treeContractDao_.DeleteSubtree(section, actor);
}

Error contractService::MoveSerial(const TreeSectionContract& sectionData, Actor actor) {
  auto treeId = web::GetDecryptId(sectionData.Id);
  if (treeId.err) return treeId.err;
  CmTreeContracts section = treeContractDao_.Get(treeId.value);
  if (section.Id == 0) return Error::Of("未找到合同项目节");

  std::vector<CmTreeContracts> brothers;
  if (sectionData.Operation == "downSerial") {
    brothers = treeContractDao_.GetYoungerBrother(section.Serial, section.Depth, section.ParentId);
    if (brothers.empty()) return Error::Of("项目节不能下移");
  } else if (sectionData.Operation == "upSerial") {
    brothers = treeContractDao_.GetElderBrother(section.Serial, section.Depth, section.ParentId);
    if (brothers.empty()) return Error::Of("项目节不能上移");
  } else {
    return Error::Of("参数错误");
  }
  return treeContractDao_.MoveSerial(section, brothers.front(), sectionData.Operation, actor);
}

Error contractService::MoveDepth(const TreeSectionContract& sectionData, Actor actor) {
  auto treeId = web::GetDecryptId(sectionData.Id);
  if (treeId.err) return treeId.err;
  CmTreeContracts section = treeContractDao_.Get(treeId.value);
  if (section.Id == 0) return Error::Of("未找到合同项目节");

  CmTreeContracts elderBrother;
  if (sectionData.Operation == "downDepth") {
    auto elders = treeContractDao_.GetElderBrother(section.Serial, section.Depth, section.ParentId);
    if (elders.empty()) return Error::Of("项目节不能降级");
    elderBrother = elders.front();
    if (elderBrother.ContractId != 0) return Error::Of(elderBrother.Code + "已存在合同，不能降级");
  } else if (sectionData.Operation == "upDepth") {
    if (section.ParentId == 0) return Error::Of("项目节不能升级");
  } else {
    return Error::Of("参数错误");
  }
  return treeContractDao_.MoveDepth(section, elderBrother, sectionData.Operation, actor);
}

Error contractService::UpdateSerial(const TreeSectionContract& sectionData, Actor actor) {
  auto treeId = web::GetDecryptId(sectionData.Id);
  if (treeId.err) return treeId.err;
  CmTreeContracts section = treeContractDao_.Get(treeId.value);
  if (section.Id == 0) return Error::Of("未找到合同项目节");
  if (sectionData.Serial == section.Serial) return {};
  // Two siblings with one serial would share a code and merge their subtrees.
  for (const auto& sibling : treeContractDao_.GetChildren(section.ParentId))
    if (sibling.Serial == sectionData.Serial) return Error::Of("序号已存在");

  // The store checks the serial again under its lock: another edit may have taken it since.
  if (Error err = treeContractDao_.UpdateSerial(section, sectionData.Serial, actor)) {
    if (err.Kind() == ErrorKind::kConflict) return err;
    return Error::Of("更新失败");
  }
  return {};
}

}  // namespace cm::services
