#include "conf/db.h"

#include <utility>

#include "conf/db_profiles.h"

namespace cm::conf {

namespace {

// The first two profiles describe other deployments; no operation reads them, so they carry no
// credentials here.
std::vector<DbConfig>& Profiles() {
  static std::vector<DbConfig> profiles = {
      DbConfig{.Host = "", .Port = 3306, .User = "", .Pwd = "", .Datebase = "", .IsRunning = true},
      DbConfig{.Host = "", .Port = 3306, .User = "", .Pwd = "", .Datebase = "", .IsRunning = true},
      DbConfig{},
  };
  return profiles;
}

}  // namespace

void SetActiveDbProfile(DbConfig profile) {
  Profiles()[2] = std::move(profile);
}

const std::vector<DbConfig>& DbMasterList() {
  return Profiles();
}

const DbConfig& DbMaster() {
  return DbMasterList()[2];
}

}  // namespace cm::conf
