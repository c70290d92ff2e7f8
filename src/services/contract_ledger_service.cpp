// Contract creation on the section tree: reading a new-contract request, the section that will
// hold a contract, the contract itself, and the sections still free for one.
#include <spdlog/spdlog.h>

#include "comm/functions.h"
#include "comm/section_view.h"
#include "services/contract_service_impl.h"
#include "web/utils/utils.h"

namespace cm::services {

using models::CmTreeContracts;
using viewmodels::Contracts;
using viewmodels::TreeSectionContract;

Result<Contracts> contractService::ValidRuleContractAdd(const http::Context& ctx) {
  Result<Contracts> read;
  if (Error err = web::ReadJson(ctx, read.value)) {
    spdlog::error("folder-ValidRule-ReadForm转换异常, error= {}", err.Text());
    read.err = std::move(err);
    return read;
  }
  if (Error err = read.value.ValidateAdd()) {
    spdlog::error("参数验证错误, error= {}", err.Text());
    read.err = std::move(err);
    return read;
  }
  read.value.Code = HtmlEscape(read.value.Code);
  read.value.Name = HtmlEscape(read.value.Name);
  read.value.Price = HtmlEscape(read.value.Price);
  return read;
}

Result<CmTreeContracts> contractService::ContractSectionAdd(
    const TreeSectionContract& sectionData) {
  auto parentTreeId = web::GetDecryptId(sectionData.Id);
  if (parentTreeId.err) return {{}, parentTreeId.err};

  // The parent's checks, the new serial and the new id are decided by the store inside the
  // transaction that inserts, under the tree-edit lock.
  CmTreeContracts section;
  section.Name = sectionData.Name;
  section.Code2 = sectionData.Code2;
  return treeContractDao_.AddInLedger(parentTreeId.value, std::move(section));
}

Error contractService::Add(const Contracts& contractData, std::int64_t treeId) {
  CmTreeContracts section = treeContractDao_.Get(treeId);
  if (section.Id == 0) return Error::Of("未找到项目节");
  // A quick refusal; the store decides again when it links the section.
  if (section.ContractId != 0) return Error::Of("该项目节上已经存在合同");

  // The contract store links the section row of the contract's project and bid section, so both
  // are taken from the section itself.
  dao::TreeContractDao::LedgerPlace place = treeContractDao_.GetLedgerPlace(section.Id);

  models::CmContracts contract;
  contract.Code = contractData.Code;
  contract.Name = contractData.Name;
  contract.Price = contractData.Price;
  // An expenditure contract stays one: payments can only be recorded on it as such.
  contract.ContractsType = contractData.ContractsType == 2 ? 2 : 1;
  contract.Returned = "0";
  contract.Paid = "0";
  contract.TreeId = treeId;
  contract.ProjectId = place.ProjectId;
  contract.BidsectionId = place.BidsectionId;
  contract.Status = 0;
  contract.CreateTime = DateTime::Now();
  contract.UpdateTime = contract.CreateTime;
  return contractDao_.Add(contract);
}

TreeSectionContract contractService::GetSecionTreeNotContract(std::int64_t bidsectionId,
                                                              std::int64_t projectId,
                                                              std::int64_t treeType) {
  std::vector<TreeSectionContract> views = comm::makeSectionTreeView(
      treeContractDao_.GetAllNotContract(bidsectionId, projectId, treeType).value);
  TreeSectionContract root = views.front();
  comm::MakeSectionContract(std::move(views), root);
  return root;
}

}  // namespace cm::services
