#pragma once
// What every database benchmark reads from its environment: the server (CM_DB_*), and the
// median of repeated timings.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "datasource/dbhelper.h"

namespace cm::bench {

inline std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Engine options for the benchmark database; the statement log is off unless CM_BENCH_LOG_SQL is
// set.
inline db::EngineOptions EngineOptionsFromEnv(int pool_size) {
  db::EngineOptions o;
  o.host = Env("CM_DB_HOST", "127.0.0.1");
  o.port = std::atoi(Env("CM_DB_PORT", "3306").c_str());
  o.user = Env("CM_DB_USER", "root");
  o.password = Env("CM_DB_PASSWORD", "");
  o.database = Env("CM_DB_NAME", "cm");
  o.pool_size = pool_size;
  o.log_statements = std::getenv("CM_BENCH_LOG_SQL") != nullptr;
  return o;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace cm::bench
