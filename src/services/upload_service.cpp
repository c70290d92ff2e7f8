/*
 * Hands document lookups by row id to the DAO, which works on the master database engine.
 */
#include "services/upload_service.h"

#include "datasource/dbhelper.h"

namespace cm::services {

Result<models::CmUpload> uploadService::Get(std::int64_t id) {
  return dao_.GetFile(id);
}

std::unique_ptr<UploadService> NewUploadService() {
  return std::make_unique<uploadService>(db::InstanceDbMaster());
}

}  // namespace cm::services
