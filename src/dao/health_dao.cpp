/*
 * Runs a constant query and hands back only its error.
 */
#include "dao/health_dao.h"

namespace cm::dao {

Error HealthDao::Ping() {
  return engine_.Query("SELECT 1", {}).err;
}

}  // namespace cm::dao
