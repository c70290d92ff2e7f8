/*
 * Builds the section service on the master database engine, which all its data access objects
 * share, and hands ownership to the caller.
 */
#include "datasource/dbhelper.h"
#include "services/contract_service_impl.h"

namespace cm::services {

contractService::contractService(db::Engine& engine)
    : treeContractDao_(engine),
      contractDao_(engine),
      treeDao_(engine),
      annexDao_(engine),
      uploadDao_(engine),
      treeHistoryDao_(engine) {}

std::unique_ptr<ContractService> NewContractService() {
  return std::make_unique<contractService>(db::InstanceDbMaster());
}

}  // namespace cm::services
