// The two heavy operations of the contract ledger, timed on a throw-away database:
//  - the roll-up of returns of a bid section with many returns (one read, three writes);
//  - moving a folder with a large subtree (depths and paths rewritten, the paths in one
//    statement), back and forth.
// Usage: CM_DB_HOST/PORT/USER/PASSWORD/NAME name a database loaded from db/schema.sql whose
// ledger tables may be emptied. Prints the median and the 90th percentile of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_env.h"
#include "dao/contract_return_dao.h"
#include "dao/tree_dao.h"
#include "datasource/dbhelper.h"

namespace {

using cm::bench::Env;
using cm::bench::Median;

using Clock = std::chrono::steady_clock;

cm::db::EngineOptions Options() {
  return cm::bench::EngineOptionsFromEnv(4);
}

void Must(cm::db::Engine& engine, const std::string& sql) {
  auto done = engine.Exec(sql, {});
  if (done.err) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), done.err.Text().c_str());
    std::exit(1);
  }
}

template <class Run>
void Time(const char* title, int rounds, Run&& run) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    if (cm::Error err = run(i)) {
      std::fprintf(stderr, "%s failed: %s\n", title, err.Text().c_str());
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-48s median %7.2f ms   p90 %7.2f ms   (%d rounds)\n", title, ms[ms.size() / 2],
              ms[ms.size() * 9 / 10], rounds);
}

}  // namespace

int main() {
  cm::db::Engine engine(Options());
  for (const char* table : {"cm_tree", "cm_contracts", "cm_tree_contracts", "cm_contracts_return"})
    Must(engine, std::string("TRUNCATE TABLE ") + table);

  // Roll-up: 50 contracts of one bid section with 20 returns each.
  Must(engine,
       "INSERT INTO cm_contracts (id, tree_id, project_id, bidsection_id, name, price) "
       "SELECT seq, seq, 1, 5, CONCAT('c', seq), 1000.00 FROM seq_1_to_50");
  Must(engine,
       "INSERT INTO cm_tree_contracts (id, tree_id, parent_id, name, depth, serial, sort, "
       "contract_id, contract_id2, project_id, bidsection_id, tree_type) "
       "SELECT seq, seq, 0, 's', 0, seq, 0, seq, 0, 1, 5, 1 FROM seq_1_to_50");
  Must(engine,
       "INSERT INTO cm_tree (name, project_id, isfolder, bidsection_id) VALUES ('b', 1, 0, 5)");
  Must(engine,
       "INSERT INTO cm_contracts_return (contracts_id, project_id, bidsection_id, price) "
       "SELECT 1 + seq % 50, 1, 5, 12.34 FROM seq_1_to_1000");
  cm::dao::ContractReturnDao returns(engine);
  Time("roll-up of returns, 1000 returns in the bid section", 50,
       [&](int i) { return returns.UpdateTotalPrice(1, 5, 1 + i % 50); });

  // Move: folder X (serial 1) with 10 folders of 50 bid sections each, between two top folders.
  Must(engine, "TRUNCATE TABLE cm_tree");
  Must(engine,
       "INSERT INTO cm_tree (id, name, project_id, depth, serial, attribution, isfolder, "
       "parent_id) VALUES (1, 'A', 1, 0, 1, '', 1, 0), (2, 'B', 1, 0, 2, '', 1, 0), "
       "(3, 'X', 1, 1, 1, '1-', 1, 1)");
  Must(engine,
       "INSERT INTO cm_tree (id, name, project_id, depth, serial, attribution, isfolder, "
       "parent_id) SELECT 3 + seq, 'F', 1, 2, seq, '1-1-', 1, 3 FROM seq_1_to_10");
  Must(engine,
       "INSERT INTO cm_tree (name, project_id, depth, serial, attribution, isfolder, parent_id, "
       "bidsection_id) SELECT 'S', 1, 3, 1 + seq % 50, CONCAT('1-1-', 1 + seq DIV 50, '-'), 0, "
       "4 + seq DIV 50, seq FROM seq_0_to_499");
  cm::dao::TreeDao tree(engine);
  Time("move of a folder with 510 descendants", 20,
       [&](int i) { return tree.Move(tree.Get(3, 1), tree.Get(i % 2 == 0 ? 2 : 1, 1)); });
  return 0;
}
