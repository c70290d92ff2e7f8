#pragma once
// What every database benchmark reads from its environment: the server (CM_DB_*), the median of
// repeated timings, and throughput on several threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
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

// The tree view's SELECT of its rows, as the store sends it (with the limit written out).
constexpr const char* kTreeViewSelect =
    "SELECT `tree_id`,`parent_id`,`name`,`code`,`code2`,`depth`,`serial`,`attribution`,"
    "`contract_id`,`create_time` FROM `cm_tree_contracts` ORDER BY id LIMIT 5000";

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs work(thread index, stop flag) on n threads for the given time; each returns how many
// operations it did. Returns operations per second.
template <class Work>
double Throughput(int threads, double seconds, Work work) {
  std::atomic<bool> stop{false};
  std::vector<std::uint64_t> counts(static_cast<std::size_t>(threads), 0);
  std::vector<std::thread> pool;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { counts[t] = work(t, stop); });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& th : pool) th.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::uint64_t total = 0;
  for (auto c : counts) total += c;
  return static_cast<double>(total) / elapsed;
}

}  // namespace cm::bench
