#pragma once
// stub: replace freely (helper "upload" owns this file; written only so that contractService
// builds).
#include "datasource/dbhelper.h"

namespace cm::dao {

class UploadDao {
 public:
  explicit UploadDao(db::Engine& engine) : engine_(engine) {}

 private:
  [[maybe_unused]] db::Engine& engine_;
};

}  // namespace cm::dao
