// Moving a section whose subtree holds 1000 descendants, through the section store (what the
// server spends on POST /api/contract/section/depth and /serial/update), next to its floor: one
// raw UPDATE of the same 1000 rows by id list through the C API. Medians of repeated runs.
// Reads the database from CM_DB_HOST/PORT/USER/PASSWORD/NAME; its cm_tree_contracts is REPLACED.
//   bench-moves [repetitions, default 30]
#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_env.h"
#include "dao/tree_contract_dao.h"
#include "datasource/store.h"

namespace {

using cm::bench::Env;
using cm::bench::Median;

using cm::models::CmTreeContracts;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kSection = 3;  // tree id of the moved section

cm::db::EngineOptions Options() {
  return cm::bench::EngineOptionsFromEnv(4);
}

void Must(const cm::Error& err, const char* what) {
  if (err) {
    std::fprintf(stderr, "bench-moves: %s: %s\n", what, err.Text().c_str());
    std::exit(1);
  }
}

CmTreeContracts Section(std::int64_t id, std::int64_t parent, std::int64_t depth,
                        std::int64_t serial, std::string attribution) {
  CmTreeContracts s;
  s.Id = s.TreeId = id;
  s.ParentId = parent;
  s.Depth = depth;
  s.Serial = serial;
  s.Code = attribution + std::to_string(serial);
  s.Attribution = std::move(attribution);
  s.Name = "bench section " + std::to_string(id);
  s.CreateTime = cm::DateTime::Now();
  return s;
}

// Two top-level sections; section 3 = 1-1 with 10 children of 99 children each (1000 rows).
std::vector<std::int64_t> Seed(cm::db::Engine& engine) {
  Must(engine.Exec("DELETE FROM cm_tree_contracts", {}).err, "clear");
  std::vector<CmTreeContracts> rows = {Section(1, 0, 0, 1, ""), Section(2, 0, 0, 2, ""),
                                       Section(kSection, 1, 1, 1, "1-")};
  std::vector<std::int64_t> descendants;
  std::int64_t next = 10;
  for (std::int64_t child = 1; child <= 10; ++child) {
    std::int64_t child_id = next++;
    rows.push_back(Section(child_id, kSection, 2, child, "1-1-"));
    descendants.push_back(child_id);
    for (std::int64_t grandchild = 1; grandchild <= 99; ++grandchild) {
      rows.push_back(Section(next, child_id, 3, grandchild, "1-1-" + std::to_string(child) + "-"));
      descendants.push_back(next++);
    }
  }
  Must(cm::db::InsertMulti(engine, rows), "seed");
  return descendants;
}

template <class Body>
double MedianMs(int repetitions, Body body) {
  std::vector<double> ms;
  for (int i = 0; i < repetitions; ++i) {
    auto start = Clock::now();
    body(i);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return Median(ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  cm::db::Engine engine(Options());
  cm::dao::TreeContractDao dao(engine);
  const std::vector<std::int64_t> ids = Seed(engine);

  // Raising and lowering alternate so every run moves the same 1000 descendants.
  std::vector<double> raise_ms, lower_ms;
  for (int i = 0; i < repetitions; ++i) {
    auto start = Clock::now();
    Must(dao.MoveDepth(dao.Get(kSection), {}, "upDepth"), "upDepth");
    raise_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    Must(dao.MoveDepth(dao.Get(kSection), {}, "downDepth"), "downDepth");
    lower_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  double serial_ms = MedianMs(repetitions, [&](int i) {
    Must(dao.UpdateSerial(dao.Get(kSection), i % 2 ? 1 : 7), "UpdateSerial");
  });

  MYSQL* raw = mysql_init(nullptr);
  auto o = Options();
  if (!mysql_real_connect(raw, o.host.c_str(), o.user.c_str(), o.password.c_str(),
                          o.database.c_str(), static_cast<unsigned>(o.port), nullptr, 0)) {
    std::fprintf(stderr, "bench-moves: %s\n", mysql_error(raw));
    return 1;
  }
  std::string update = "UPDATE cm_tree_contracts SET sort = 1 - sort WHERE id IN (";
  for (std::size_t i = 0; i < ids.size(); ++i) update += (i ? "," : "") + std::to_string(ids[i]);
  update += ")";
  double floor_ms = MedianMs(repetitions, [&](int) {
    if (mysql_real_query(raw, update.data(), update.size()) != 0) {
      std::fprintf(stderr, "bench-moves: %s\n", mysql_error(raw));
      std::exit(1);
    }
  });
  mysql_close(raw);

  std::printf("moving a section with %zu descendants, median of %d runs:\n", ids.size(),
              repetitions);
  std::printf("  floor: one raw UPDATE of %zu rows by id list  %7.2f ms\n", ids.size(), floor_ms);
  std::printf("  upDepth (store)                              %7.2f ms  (%.2fx floor)\n",
              Median(raise_ms), Median(raise_ms) / floor_ms);
  std::printf("  downDepth (store)                            %7.2f ms  (%.2fx floor)\n",
              Median(lower_ms), Median(lower_ms) / floor_ms);
  std::printf("  UpdateSerial (store)                         %7.2f ms  (%.2fx floor)\n", serial_ms,
              serial_ms / floor_ms);
  return 0;
}
