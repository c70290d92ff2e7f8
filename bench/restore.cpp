// Restoring a deleted subtree of 1000 rows through the section store (what the server spends on
// POST /api/contract/section/restore) next to deleting it (DELETE /api/contract/section), which
// keeps the image the restore reads: target, a restore costs at most 2x the deletion. A reference
// line deletes the same rows through a store that writes no history (and so keeps no image), to
// price keeping it. Every run deletes the subtree, restores it, deletes it without history and
// stores it again, each timed step after a short pause (CM_BENCH_PAUSE_MS, 100), so the machine's
// load falls on all lines alike; each line is the median of its runs.
// Reads the database from CM_DB_HOST/PORT/USER/PASSWORD/NAME; its cm_tree_contracts is REPLACED.
//   bench-restore [repetitions, default 30]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_env.h"
#include "dao/tree_contract_dao.h"
#include "datasource/store.h"
#include "tree_rows.h"

namespace {

using cm::bench::Median;
using cm::models::CmTreeContracts;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kSection = 3;  // tree id of the deleted and restored section

void Must(const cm::Error& err, const char* what) {
  if (err) {
    std::fprintf(stderr, "bench-restore: %s: %s\n", what, err.Text().c_str());
    std::exit(1);
  }
}

using cm::bench::BenchSection;

// Section 3 = 1-1 with 9 children of 110 children each: 1000 rows.
std::vector<CmTreeContracts> Subtree() {
  std::vector<CmTreeContracts> rows = {BenchSection(kSection, 1, 1, 1, "1-")};
  std::int64_t next = 10;
  for (std::int64_t child = 1; child <= 9; ++child) {
    std::int64_t child_id = next++;
    rows.push_back(BenchSection(child_id, kSection, 2, child, "1-1-"));
    for (std::int64_t grandchild = 1; grandchild <= 110; ++grandchild)
      rows.push_back(
          BenchSection(next++, child_id, 3, grandchild, "1-1-" + std::to_string(child) + "-"));
  }
  return rows;
}

// Two top-level sections and the subtree under the first.
std::size_t Seed(cm::db::Engine& engine) {
  Must(engine.Exec("DELETE FROM cm_tree_contracts", {}).err, "clear");
  Must(cm::db::InsertMulti(engine,
                           std::vector{BenchSection(1, 0, 0, 1, ""), BenchSection(2, 0, 0, 2, "")}),
       "seed");
  const auto rows = Subtree();
  Must(cm::db::InsertMulti(engine, rows), "seed");
  return rows.size();
}

template <class Body>
double TimeMs(Body body) {
  static const int pause_ms = std::atoi(cm::bench::Env("CM_BENCH_PAUSE_MS", "100").c_str());
  if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  auto start = Clock::now();
  body();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  cm::db::Engine engine(cm::bench::EngineOptionsFromEnv(4));
  cm::dao::TreeContractDao dao(engine);
  cm::dao::TreeContractDao no_history(engine, /*recordHistory=*/false);
  const std::size_t subtree = Seed(engine);
  const auto rows = Subtree();

  std::vector<double> delete_ms, restore_ms, bare_delete_ms;
  for (int i = 0; i < repetitions; ++i) {
    delete_ms.push_back(TimeMs([&] { Must(dao.DeleteSubtree(dao.Get(kSection)), "delete"); }));
    auto entry = engine.Query("SELECT MAX(id) FROM cm_tree_history WHERE operation = 'delete'", {});
    Must(entry.err, "history");
    const std::int64_t history_id = std::stoll(entry.value.rows.front()[0].value_or("0"));
    restore_ms.push_back(TimeMs([&] { Must(dao.RestoreDeleted(history_id).err, "restore"); }));
    bare_delete_ms.push_back(
        TimeMs([&] { Must(no_history.DeleteSubtree(dao.Get(kSection)), "delete"); }));
    Must(cm::db::InsertMulti(engine, rows), "store again");
  }
  const double deleted = Median(delete_ms);
  const double restored = Median(restore_ms);
  std::printf("deleting and restoring a subtree of %zu rows, median of %d runs:\n", subtree,
              repetitions);
  std::printf("  floor: DeleteSubtree (store, with the image kept)  %7.2f ms\n", deleted);
  std::printf(
      "  RestoreDeleted (store)                            %7.2f ms  (%.2fx the delete; "
      "target: at most 2x)\n",
      restored, restored / deleted);
  std::printf(
      "  delete, store without history (no image kept)    %7.2f ms  (keeping the image: "
      "%+.0f%%)\n",
      Median(bare_delete_ms), 100.0 * (deleted / Median(bare_delete_ms) - 1.0));
  return 0;
}
