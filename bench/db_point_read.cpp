// Point reads by primary key of cm_tree_contracts: through the store layer (db::Get on the
// engine's pool) and through the same prepared statement on the raw C API, with 1 and 8 threads,
// side by side in one run. Reads the database from CM_DB_HOST/PORT/USER/PASSWORD/NAME; adds
// sample rows only when the table holds fewer than 1000.
//   bench-db [seconds per round, default 1]
#include <mysql.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_env.h"
#include "datasource/store.h"
#include "models/cm_tree_contracts.h"
#include "raw_api.h"

namespace {

using cm::bench::Median;

using cm::models::CmTreeContracts;

cm::db::EngineOptions Options() {
  return cm::bench::EngineOptionsFromEnv(8);
}

std::vector<std::int64_t> SampleIds(cm::db::Engine& engine) {
  auto count = cm::db::Count<CmTreeContracts>(engine, {});
  if (count.err) {
    std::fprintf(stderr, "bench-db: %s\n", count.err.Text().c_str());
    std::exit(1);
  }
  if (count.value < 1000) {
    std::vector<CmTreeContracts> rows(1000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rows[i].TreeId = 900000 + static_cast<std::int64_t>(i);
      rows[i].Name = "bench section " + std::to_string(i);
      rows[i].Code = "9-" + std::to_string(i);
      rows[i].Attribution = "9-";
      rows[i].Serial = static_cast<std::int64_t>(i);
      rows[i].CreateTime = cm::DateTime::Now();
    }
    if (auto err = cm::db::InsertMulti(engine, rows)) {
      std::fprintf(stderr, "bench-db: %s\n", err.Text().c_str());
      std::exit(1);
    }
  }
  std::vector<std::int64_t> ids;
  auto rows = cm::db::Find<CmTreeContracts>(engine, {}, {"id", 1000, 0});
  for (const auto& r : rows.value) ids.push_back(r.Id);
  return ids;
}

std::uint64_t StoreReads(cm::db::Engine& engine, const std::vector<std::int64_t>& ids, int seed,
                         const std::atomic<bool>& stop) {
  std::mt19937 rng(seed);
  std::uint64_t n = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    CmTreeContracts rec;
    rec.Id = ids[rng() % ids.size()];
    auto res = cm::db::Get(engine, rec, {});
    if (res.err || !res.value) {
      std::fprintf(stderr, "bench-db: store read failed: %s\n", res.err.Text().c_str());
      std::exit(1);
    }
    ++n;
  }
  return n;
}

// The same statement text the store sends, prepared once per connection, results bound to
// fixed buffers: the ceiling the store layer is measured against.
std::uint64_t RawReads(const cm::db::EngineOptions& o, const std::string& sql,
                       const std::vector<std::int64_t>& ids, int seed,
                       const std::atomic<bool>& stop) {
  constexpr const char* kProgram = "bench-db";
  cm::bench::RawConnection mysql = cm::bench::RawConnect(kProgram, o);
  cm::bench::RawStatement statement = cm::bench::RawPrepare(kProgram, mysql.get(), sql);
  MYSQL_STMT* stmt = statement.get();
  cm::bench::TextResult result;
  if (!result.Bind(stmt, 256)) cm::bench::RawFail(kProgram, "bind", mysql_stmt_error(stmt));
  long long id = 0;
  MYSQL_BIND param;
  std::memset(&param, 0, sizeof param);
  param.buffer_type = MYSQL_TYPE_LONGLONG;
  param.buffer = &id;
  mysql_stmt_bind_param(stmt, &param);

  std::mt19937 rng(seed);
  std::uint64_t n = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    id = ids[rng() % ids.size()];
    if (mysql_stmt_execute(stmt) != 0)
      cm::bench::RawFail(kProgram, "execute", mysql_stmt_error(stmt));
    int rows = 0;
    while (mysql_stmt_fetch(stmt) != MYSQL_NO_DATA) ++rows;
    mysql_stmt_free_result(stmt);
    if (rows != 1) std::exit(1);
    ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const cm::db::EngineOptions options = Options();
  cm::db::Engine engine(options);
  const std::vector<std::int64_t> ids = SampleIds(engine);
  if (ids.empty()) return 1;
  mysql_library_init(0, nullptr, nullptr);

  const auto& info = cm::db::detail::InfoOf<CmTreeContracts>();
  const std::string sql = "SELECT " + info.select_list + " FROM `" + std::string(info.table) +
                          "` WHERE `id` = ? LIMIT 1";

  // The machine is shared: raw and store runs alternate in short rounds so that both see the
  // same background load.
  constexpr int kRounds = 3;
  std::printf("point read by primary key, cm_tree_contracts, %d alternating rounds of %.1f s\n",
              kRounds, seconds);
  std::printf("%8s %14s %14s %10s\n", "threads", "raw C API q/s", "store q/s", "store/raw");
  for (int threads : {1, 8}) {
    double raw = 0, store = 0;
    for (int round = 0; round < kRounds; ++round) {
      raw += cm::bench::Throughput(threads, seconds, [&](int t, const std::atomic<bool>& stop) {
        return RawReads(options, sql, ids, t + 1, stop);
      });
      store += cm::bench::Throughput(threads, seconds, [&](int t, const std::atomic<bool>& stop) {
        return StoreReads(engine, ids, t + 1, stop);
      });
    }
    std::printf("%8d %14.0f %14.0f %9.1f%%\n", threads, raw / kRounds, store / kRounds,
                100.0 * store / raw);
  }
  return 0;
}
