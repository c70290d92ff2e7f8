#pragma once
// Every statement on cm_project_account, and the project-with-administrator query.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/error.h"
#include "datasource/dbhelper.h"
#include "models/cm_project_account.h"

namespace cm::dao {

// A project joined with the account that administers it.
struct ProjectInfo {
  std::string ProjectName;
  std::string Code;
  std::string CreateTime;  // the database's date-time text
  std::string Mobile;
  std::string Name;
};

class ProjectAccountDao {
 public:
  explicit ProjectAccountDao(db::Engine& engine) : engine_(engine) {}

  // Row reads give a record whose Id is 0 when nothing was found or the read failed.
  models::CmProjectAccount GetAccount(std::string_view account);
  models::CmProjectAccount Get(std::int64_t id);
  // Narrow reads for the two hottest requests: only the columns the profile shows, and only what
  // a login checks (id, account name, password hash); every other field stays empty. The
  // database then sends a row of a few columns instead of all 32.
  models::CmProjectAccount GetProfile(std::int64_t id);
  models::CmProjectAccount GetCredentials(std::string_view account);

  // List reads give an empty list on failure; newest first.
  std::vector<models::CmProjectAccount> GetAll(std::int64_t projectId);
  // ids: comma-separated decimal ids; name: prefix of account, name, company or mobile.
  std::vector<models::CmProjectAccount> GetInId(std::string_view ids, std::string_view name);
  std::vector<models::CmProjectAccount> Search(std::string_view name, std::int64_t projectId);

  // The assigned id is written back into record.
  Error Add(models::CmProjectAccount& record);
  // Writes the non-empty fields and the named columns of the row with record's Id and ProjectId.
  Error Update(const models::CmProjectAccount& record,
               const std::vector<std::string_view>& columns);
  Error Delete(const models::CmProjectAccount& record);

  Result<ProjectInfo> FindById(std::int64_t projectId);

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
