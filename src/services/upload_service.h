#pragma once
// Reading the documents stored by POST /api/upload (the download endpoint).
#include <cstdint>
#include <memory>

#include "comm/error.h"
#include "dao/upload_dao.h"
#include "models/cm_upload.h"

namespace cm::services {

class UploadService {
 public:
  virtual ~UploadService() = default;
  // The document row id; a record with Id 0 and no error when there is none.
  virtual Result<models::CmUpload> Get(std::int64_t id) = 0;
};

class uploadService final : public UploadService {
 public:
  explicit uploadService(db::Engine& engine) : dao_(engine) {}
  Result<models::CmUpload> Get(std::int64_t id) override;

 private:
  dao::UploadDao dao_;
};

// Builds the service with its own UploadDao over the shared engine.
std::unique_ptr<UploadService> NewUploadService();

}  // namespace cm::services
