// Database floors measured on the raw MariaDB C API, each printed as one line for bench/run.sh:
//   bench-floors point-read <connections> <seconds>   prepared SELECT of a cm_project_account row
//                                                     by primary key -> "rps <reads/s>"
//   bench-floors select-all <runs>                    the tree view's prepared SELECT of the
//                                                     cm_tree_contracts rows -> "p50 <ms> p99 <ms>"
//   bench-floors select-after-edit <runs>             the same SELECT, each run right after an
//                                                     (untimed) rename of one row, as the view is
//                                                     read right after an edit -> "p50 .. p99 .."
//   bench-floors insert-tx <connections> <seconds>    prepared INSERT of one section row in its own
//                                                     transaction, into a scratch copy of
//                                                     cm_tree_contracts -> "rps <commits/s>"
// The database comes from CM_DB_HOST/PORT/USER/PASSWORD/NAME.
#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_env.h"
#include "raw_api.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = "bench-floors";

[[noreturn]] void Fail(const char* what, const char* message) {
  cm::bench::RawFail(kProgram, what, message);
}

using Connection = cm::bench::RawConnection;
using Statement = cm::bench::RawStatement;

Connection Connect() {
  return cm::bench::RawConnect(kProgram, cm::bench::EngineOptionsFromEnv(1));
}

void Exec(MYSQL* db, const std::string& sql) {
  if (mysql_real_query(db, sql.data(), sql.size()) != 0) Fail(sql.c_str(), mysql_error(db));
  if (MYSQL_RES* res = mysql_store_result(db)) mysql_free_result(res);
}

Statement Prepare(MYSQL* db, const std::string& sql) {
  return cm::bench::RawPrepare(kProgram, db, sql);
}

std::vector<long long> AccountIds() {
  Connection db = Connect();
  const std::string sql = "SELECT id FROM cm_project_account";
  if (mysql_real_query(db.get(), sql.data(), sql.size()) != 0) Fail("ids", mysql_error(db.get()));
  MYSQL_RES* res = mysql_store_result(db.get());
  std::vector<long long> ids;
  while (MYSQL_ROW row = mysql_fetch_row(res)) ids.push_back(std::atoll(row[0]));
  mysql_free_result(res);
  if (ids.empty()) Fail("point-read", "cm_project_account is empty");
  return ids;
}

// Every column bound as text into fixed buffers, as a store that copies each cell would.
std::uint64_t PointReads(const std::vector<long long>& ids, int seed,
                         const std::atomic<bool>& stop) {
  Connection db = Connect();
  Statement stmt = Prepare(db.get(), "SELECT * FROM cm_project_account WHERE id = ? LIMIT 1");
  cm::bench::TextResult result;
  if (!result.Bind(stmt.get(), 4096)) Fail("bind", mysql_stmt_error(stmt.get()));
  long long id = 0;
  MYSQL_BIND param;
  std::memset(&param, 0, sizeof param);
  param.buffer_type = MYSQL_TYPE_LONGLONG;
  param.buffer = &id;
  mysql_stmt_bind_param(stmt.get(), &param);

  std::mt19937 rng(static_cast<unsigned>(seed));
  std::uint64_t n = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    id = ids[rng() % ids.size()];
    if (mysql_stmt_execute(stmt.get()) != 0) Fail("execute", mysql_stmt_error(stmt.get()));
    while (mysql_stmt_fetch(stmt.get()) != MYSQL_NO_DATA) {
    }
    mysql_stmt_free_result(stmt.get());
    ++n;
  }
  return n;
}

std::uint64_t InsertTransactions(int seed, const std::atomic<bool>& stop) {
  Connection db = Connect();
  Statement stmt = Prepare(
      db.get(),
      "INSERT INTO bench_floor_insert (tree_id, parent_id, name, code, code2, depth, serial, "
      "attribution, sort, contract_id, contract_id2, create_time) "
      "VALUES (?, 0, 'bench', '9', 'b', 0, ?, '', 0, 0, 0, NOW())");
  long long values[2] = {0, 0};
  MYSQL_BIND params[2];
  std::memset(params, 0, sizeof params);
  for (int i = 0; i < 2; ++i) {
    params[i].buffer_type = MYSQL_TYPE_LONGLONG;
    params[i].buffer = &values[i];
  }
  mysql_stmt_bind_param(stmt.get(), params);
  std::uint64_t n = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    values[0] = seed * 10000000LL + static_cast<long long>(n);
    values[1] = static_cast<long long>(n);
    if (mysql_autocommit(db.get(), 0) != 0) Fail("begin", mysql_error(db.get()));
    if (mysql_stmt_execute(stmt.get()) != 0) Fail("insert", mysql_stmt_error(stmt.get()));
    if (mysql_commit(db.get()) != 0) Fail("commit", mysql_error(db.get()));
    ++n;
  }
  mysql_autocommit(db.get(), 1);
  return n;
}

// The tree view's SELECT of every row, prepared once, every cell bound as text and copied into a
// string: the statement the store sends, without the store.
// after_edit: each SELECT follows an UPDATE of one row's name: InnoDB then reads the changed page
// and its purge works beside the read (measured: 3.5-7 ms instead of 2.6-2.9 ms server-side).
std::vector<double> SelectAllMs(int runs, bool after_edit) {
  Connection db = Connect();
  Statement stmt = Prepare(db.get(), cm::bench::kTreeViewSelect);
  cm::bench::TextResult result;
  if (!result.Bind(stmt.get(), 1024)) Fail("bind", mysql_stmt_error(stmt.get()));
  const auto columns = static_cast<unsigned int>(result.binds.size());
  std::vector<double> ms;
  std::vector<std::string> cells;
  for (int run = 0; run < runs; ++run) {
    if (after_edit) {
      Exec(db.get(), "UPDATE cm_tree_contracts SET name = '" + std::string(run % 2 ? "a" : "b") +
                         "' ORDER BY id LIMIT 1");
    }
    const auto start = Clock::now();
    if (mysql_stmt_execute(stmt.get()) != 0) Fail("select-all", mysql_stmt_error(stmt.get()));
    cells.clear();
    while (mysql_stmt_fetch(stmt.get()) != MYSQL_NO_DATA) {
      for (unsigned c = 0; c < columns; ++c)
        cells.emplace_back(result.nulls[c] ? "" : result.buffers[c].data(),
                           result.nulls[c] ? 0 : result.lengths[c]);
    }
    mysql_stmt_free_result(stmt.get());
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  mysql_library_init(0, nullptr, nullptr);
  if (mode == "point-read" && argc == 4) {
    const auto ids = AccountIds();
    double rps = cm::bench::Throughput(
        std::atoi(argv[2]), std::atof(argv[3]),
        [&](int t, const std::atomic<bool>& stop) { return PointReads(ids, t + 1, stop); });
    std::printf("rps %.0f\n", rps);
  } else if (mode == "insert-tx" && argc == 4) {
    {
      Connection db = Connect();
      Exec(db.get(), "DROP TABLE IF EXISTS bench_floor_insert");
      Exec(db.get(), "CREATE TABLE bench_floor_insert LIKE cm_tree_contracts");
    }
    double rps = cm::bench::Throughput(
        std::atoi(argv[2]), std::atof(argv[3]),
        [](int t, const std::atomic<bool>& stop) { return InsertTransactions(t + 1, stop); });
    Exec(Connect().get(), "DROP TABLE bench_floor_insert");
    std::printf("rps %.0f\n", rps);
  } else if ((mode == "select-all" || mode == "select-after-edit") && argc == 3) {
    auto ms = SelectAllMs(std::max(1, std::atoi(argv[2])), mode == "select-after-edit");
    std::printf("p50 %.2f p99 %.2f\n", ms[ms.size() / 2], ms[ms.size() * 99 / 100]);
  } else {
    std::fprintf(stderr,
                 "usage: bench-floors point-read|insert-tx <connections> <seconds>\n"
                 "       bench-floors select-all|select-after-edit <runs>\n");
    return 2;
  }
  mysql_library_end();
  return 0;
}
