// Document attachment of the section service: recording uploads and attaching a recorded
// document to a section's PDF or Excel slot.
#include <spdlog/spdlog.h>

#include <iostream>

#include "services/contract_service_impl.h"
#include "web/utils/utils.h"
#include "web/viewmodels/upload.h"

namespace cm::services {

using viewmodels::TreeSectionContract;

// The id handed back exists only after the insert: Add takes the record, and its Id is read
// afterwards.
Result<std::string> contractService::SaveUpload(std::string_view Location,
                                                std::string_view Filename, std::string_view ext) {
  models::CmUpload upload;
  upload.Name = Filename;
  upload.Path = Location;
  upload.Ext = ext;
  // On failure the id stays empty and the store's error goes back unchanged, so callers must test
  // err before using the value.
  if (auto added = uploadDao_.Add(upload); added.err) {
    std::cout << added.err.Text() << std::endl;
    return {"", added.err};
  }
  return {web::EncryptId(upload.Id), {}};
}

// The slot is not chosen here: both ids go to the store as they are, and its error comes back
// unaltered.
Error contractService::UpdateContractId(std::int64_t id, std::int64_t contractId) {
  return treeContractDao_.UpdateContract(id, contractId);
}

Result<TreeSectionContract> contractService::ValidRuleUpdateFile(const http::Context& ctx) {
  TreeSectionContract section;
  if (Error err = web::ReadJson(ctx, section)) {
    spdlog::error("folder-ValidRule-ReadForm转换异常, error= {}", err.Text());
    return {std::move(section), err};
  }
  // The rules run only on a body that could be read, so a malformed request gets the read error
  // and not a misleading validation message.
  if (Error err = web::Validate(section, viewmodels::ValidateFile())) {
    spdlog::error("参数验证错误, error= {}", err.Text());
    return {std::move(section), err};
  }
  return {std::move(section), {}};
}

}  // namespace cm::services
