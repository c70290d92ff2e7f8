/*
 * Inserts and looks up single cm_upload rows, passing database errors through.
 */
#include "dao/upload_dao.h"

#include "datasource/store.h"

namespace cm::dao {

using models::CmUpload;

Result<std::int64_t> UploadDao::Add(CmUpload& record) {
  Error err = db::Insert(engine_, record);
  return {err ? 0 : 1, err};
}

Result<CmUpload> UploadDao::GetFile(std::int64_t id) {
  CmUpload rec;
  auto found = db::Get(engine_, rec, {{"id = ?", {id}}});
  // A failed query and a missing row both give a blank record; only err differs.
  if (found.err || !found.value) return {CmUpload{}, found.err};
  return {rec, {}};
}

}  // namespace cm::dao
