#pragma once
// Database profiles. Deployment values come from the environment (CM_DB_*), never the source.
#include <string>
#include <vector>

namespace cm::conf {

struct DbConfig {
  std::string Host;
  long long Port = 3306;
  std::string User;
  std::string Pwd;  // secret: never logged
  std::string Datebase;
  bool IsRunning = true;
};

// Three profiles; the first two describe other deployments and are used by nothing.
const std::vector<DbConfig>& DbMasterList();
// The active profile: the third entry of DbMasterList.
const DbConfig& DbMaster();

}  // namespace cm::conf
