// The section tree view, measured three ways:
//   bench-tree-view seed [rows]  replaces cm_tree_contracts of CM_DB_* with a 5-level tree
//                                (fan-out 6, default 5000 rows)
//   bench-tree-view floor        median time of the tree's SELECT of those rows on the raw C API
//   bench-tree-view store        median time of the store's read for the view (the version and
//                                the rows, packed, in one transaction)
//   bench-tree-view build        median time of building the view from packed rows and writing
//                                its JSON, in memory, for 5000 and 10000 rows (linearity)
// Secrets for the ids come from CM_SIGN_SECRET / CM_COOKIE_SECRET.
#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_env.h"
#include "comm/allocator.h"
#include "comm/section_view.h"
#include "conf/project.h"
#include "dao/tree_contract_dao.h"
#include "datasource/store.h"
#include "models/cm_tree_contracts.h"
#include "tree_rows.h"

namespace {

using cm::bench::Env;
using cm::bench::Median;

using cm::models::CmTreeContracts;
using Clock = std::chrono::steady_clock;

int Seed(std::size_t count) {
  cm::db::Engine engine(cm::bench::EngineOptionsFromEnv(16));
  if (auto done = engine.Exec("DELETE FROM cm_tree_contracts", {}); done.err) {
    std::fprintf(stderr, "seed: %s\n", done.err.Text().c_str());
    return 1;
  }
  auto rows = cm::bench::TreeRows(count);
  for (std::size_t at = 0; at < rows.size(); at += 1000) {
    std::vector<CmTreeContracts> chunk(rows.begin() + at,
                                       rows.begin() + std::min(rows.size(), at + 1000));
    if (auto err = cm::db::InsertMulti(engine, chunk)) {
      std::fprintf(stderr, "seed: %s\n", err.Text().c_str());
      return 1;
    }
  }
  std::printf("seeded %zu sections\n", rows.size());
  return 0;
}

using cm::bench::kTreeViewSelect;

// The tree's SELECT on the raw C API: text protocol, every cell copied into a string.
int Floor() {
  MYSQL* db = mysql_init(nullptr);
  if (!mysql_real_connect(
          db, Env("CM_DB_HOST", "127.0.0.1").c_str(), Env("CM_DB_USER", "root").c_str(),
          Env("CM_DB_PASSWORD", "").c_str(), Env("CM_DB_NAME", "cm").c_str(),
          static_cast<unsigned>(std::atoi(Env("CM_DB_PORT", "3306").c_str())), nullptr, 0)) {
    std::fprintf(stderr, "floor: %s\n", mysql_error(db));
    return 1;
  }
  std::vector<double> ms;
  std::size_t rows = 0;
  for (int round = 0; round < 200; ++round) {
    auto start = Clock::now();
    if (mysql_query(db, kTreeViewSelect) != 0) {
      std::fprintf(stderr, "floor: %s\n", mysql_error(db));
      return 1;
    }
    MYSQL_RES* res = mysql_store_result(db);
    std::vector<std::string> cells;
    cells.reserve(15 * 5000);
    unsigned columns = mysql_num_fields(res);
    rows = 0;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      unsigned long* lengths = mysql_fetch_lengths(res);
      for (unsigned c = 0; c < columns; ++c) cells.emplace_back(row[c] ? row[c] : "", lengths[c]);
      ++rows;
    }
    mysql_free_result(res);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  mysql_close(db);
  std::printf("floor: SELECT of %zu rows on the raw C API, median %.2f ms\n", rows, Median(ms));
  return 0;
}

int Store() {
  cm::db::Engine engine(cm::bench::EngineOptionsFromEnv(1));
  cm::dao::TreeContractDao dao(engine);
  std::vector<double> ms;
  std::size_t rows = 0;
  for (int round = 0; round < 200; ++round) {
    auto start = Clock::now();
    auto read = dao.GetAllVersioned(false);
    if (read.err) {
      std::fprintf(stderr, "store: %s\n", read.err.Text().c_str());
      return 1;
    }
    rows = read.value.Rows.Rows.size();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf(
      "store: the view's read of %zu rows (version and rows in one transaction), median %.2f ms\n",
      rows, Median(ms));
  return 0;
}

int Build() {
  for (std::size_t count : {std::size_t{5000}, std::size_t{10000}}) {
    auto rows = cm::bench::TreeRows(count);
    std::vector<double> ms;
    std::size_t bytes = 0;
    for (int round = 0; round < 30; ++round) {
      // The rows as the store packs them while reading (that copy belongs to the read).
      auto packed = cm::models::TreeViewRows::FromRecords(rows);
      auto start = Clock::now();
      {
        // As the endpoint does it, freeing included.
        auto tree = cm::comm::MakeSectionTree(std::move(packed));
        cm::JsonWriter w;
        w.StartArray();
        cm::viewmodels::WriteJson(w, tree);
        w.EndArray();
        bytes = w.Take().size();
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("view + JSON of %zu rows (%zu bytes): median %.2f ms\n", count, bytes, Median(ms));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "build";
  if (mode == "seed") return Seed(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5000);
  if (mode == "floor") return Floor();
  // As the server runs it: freed answers stay with the process instead of faulting in again.
  cm::TuneAllocatorForLargeAnswers();
  if (mode == "store") return Store();
  if (auto err = cm::conf::Load()) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  return Build();
}
