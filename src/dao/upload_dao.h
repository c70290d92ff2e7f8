#pragma once
// Every statement on cm_upload: the documents stored by the service.
#include <cstdint>

#include "comm/error.h"
#include "datasource/dbhelper.h"
#include "models/cm_upload.h"

namespace cm::dao {

class UploadDao {
 public:
  explicit UploadDao(db::Engine& engine) : engine_(engine) {}

  // Inserts the record and writes the new id back into it; value is the number of rows inserted.
  Result<std::int64_t> Add(models::CmUpload& record);
  // The row whose id is id; a record with Id 0 and no error when there is none.
  Result<models::CmUpload> GetFile(std::int64_t id);

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
