/*
 * Reads and writes projects with one statement per method; FindById and the writes return an
 * error, while the other reads fold a failure into an empty result.
 */
#include "dao/project_dao.h"

#include <string>

#include "datasource/store.h"

namespace cm::dao {

using models::CmProject;

std::vector<CmProject> ProjectDao::GetPage(std::int64_t page, std::int64_t size) {
  db::ListOptions opts;
  opts.limit = size;
  // With a size of 20, page 1 starts at offset 0 and page 3 at 20 * 2 = 40.
  opts.offset = size * (page - 1);
  return db::Find<CmProject>(engine_, {}, opts).value;
}

CmProject ProjectDao::GetCode(std::string_view code) {
  CmProject rec;
  auto found = db::Get(engine_, rec, {{"code = ?", {std::string(code)}}});
  if (found.err || !found.value) return {};
  return rec;
}

std::vector<CmProject> ProjectDao::GetListByCode(std::string_view code) {
  return db::Find<CmProject>(engine_, {{"code = ?", {std::string(code)}}}, {.order_by = "id desc"})
      .value;
}

Error ProjectDao::Add(CmProject& record) {
  return db::Insert(engine_, record);
}

Error ProjectDao::Update(const CmProject& record, const std::vector<std::string_view>& columns) {
  auto changed = db::Update(engine_, record, {{"id = ?", {record.Id}}}, columns);
  // A failed statement and a count of 0 give the same text, so a caller cannot tell them apart.
  if (changed.err || changed.value == 0) return Error::Of("未找到项目");
  return {};
}

Result<CmProject> ProjectDao::FindById(std::int64_t id) {
  CmProject rec;
  auto found = db::Get(engine_, rec, {{"id=?", {id}}});
  return {rec, found.err};
}

}  // namespace cm::dao
