#pragma once
// Every statement on cm_project.
#include <cstdint>
#include <string_view>
#include <vector>

#include "comm/error.h"
#include "datasource/dbhelper.h"
#include "models/cm_project.h"

namespace cm::dao {

class ProjectDao {
 public:
  explicit ProjectDao(db::Engine& engine) : engine_(engine) {}

  // page counts from 1; an empty list on failure.
  std::vector<models::CmProject> GetPage(std::int64_t page, std::int64_t size);
  // Id 0 when there is no project with that code or the read failed.
  models::CmProject GetCode(std::string_view code);
  std::vector<models::CmProject> GetListByCode(std::string_view code);

  Error Add(models::CmProject& record);
  // "未找到项目" whenever no row changed (also when the values were already equal).
  Error Update(const models::CmProject& record, const std::vector<std::string_view>& columns);
  // The record (Id 0 when not found) beside the read error.
  Result<models::CmProject> FindById(std::int64_t id);

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
