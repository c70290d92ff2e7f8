// Moving a section whose subtree holds 1000 descendants, through the section store (what the
// server spends on POST /api/contract/section/depth and /serial/update), next to its floor: one
// raw UPDATE of the same 1000 rows by id list through the C API. A second reference line writes
// what a raise writes to those rows (attribution, code and depth) as one raw UPDATE, to tell the
// store's own cost from the cost of the writes themselves (two secondary indexes change).
// (The lines without history avoid the operation names, which bench/run.sh picks lines by.)
// Each move is timed twice: through the store as it runs in the server (every move appends its
// history entry, with the map of old -> new codes of all 1000 rows, in its transaction) and
// through a store that writes no history, to price the history write (target: at most 20%).
// Every run times each line once, one after the other, so the machine's load falls on all lines
// alike, each after a short pause (moves are single user actions on an otherwise idle tree); each
// line is the median of its runs.
// Reads the database from CM_DB_HOST/PORT/USER/PASSWORD/NAME; its cm_tree_contracts is REPLACED.
//   bench-moves [repetitions, default 30]
#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

using cm::bench::BenchSection;

// Two top-level sections; section 3 = 1-1 with 10 children of 99 children each (1000 rows).
std::vector<std::int64_t> Seed(cm::db::Engine& engine) {
  Must(engine.Exec("DELETE FROM cm_tree_contracts", {}).err, "clear");
  std::vector<CmTreeContracts> rows = {BenchSection(1, 0, 0, 1, ""), BenchSection(2, 0, 0, 2, ""),
                                       BenchSection(kSection, 1, 1, 1, "1-")};
  std::vector<std::int64_t> descendants;
  std::int64_t next = 10;
  for (std::int64_t child = 1; child <= 10; ++child) {
    std::int64_t child_id = next++;
    rows.push_back(BenchSection(child_id, kSection, 2, child, "1-1-"));
    descendants.push_back(child_id);
    for (std::int64_t grandchild = 1; grandchild <= 99; ++grandchild) {
      rows.push_back(
          BenchSection(next, child_id, 3, grandchild, "1-1-" + std::to_string(child) + "-"));
      descendants.push_back(next++);
    }
  }
  Must(cm::db::InsertMulti(engine, rows), "seed");
  return descendants;
}

// A pause before each timed statement or move (CM_BENCH_PAUSE_MS, default 100; 0: none) lets the
// database purge what the previous one left, so each line times its own work alone.
void Pause() {
  static const int ms = std::atoi(cm::bench::Env("CM_BENCH_PAUSE_MS", "100").c_str());
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// One connection of the bare C API for the reference statements.
class RawConnection {
 public:
  explicit RawConnection(const cm::db::EngineOptions& o) {
    if (!mysql_real_connect(mysql_.get(), o.host.c_str(), o.user.c_str(), o.password.c_str(),
                            o.database.c_str(), static_cast<unsigned>(o.port), nullptr, 0))
      Fail();
  }
  // Runs sql and returns its time in ms.
  double Run(const std::string& sql) {
    Pause();
    auto start = Clock::now();
    if (mysql_real_query(mysql_.get(), sql.data(), sql.size()) != 0) Fail();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

 private:
  [[noreturn]] void Fail() {
    std::fprintf(stderr, "bench-moves: %s\n", mysql_error(mysql_.get()));
    std::exit(1);
  }
  std::unique_ptr<MYSQL, decltype(&mysql_close)> mysql_{mysql_init(nullptr), &mysql_close};
};

template <class Body>
double TimeMs(Body body) {
  Pause();
  auto start = Clock::now();
  body();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  cm::db::Engine engine(Options());
  cm::dao::TreeContractDao dao(engine);
  cm::dao::TreeContractDao no_history(engine, /*recordHistory=*/false);
  const std::vector<std::int64_t> ids = Seed(engine);
  RawConnection raw(Options());

  std::string id_list;
  for (std::size_t i = 0; i < ids.size(); ++i) id_list += (i ? "," : "") + std::to_string(ids[i]);
  const std::string floor_sql =
      "UPDATE cm_tree_contracts SET sort = 1 - sort WHERE id IN (" + id_list + ")";
  // The descendants' writes of a raise of section 2-7 (to 9) and of its way back.
  auto relabel_sql = [&](std::string_view from_code, std::string_view to_code, int depth_shift) {
    return "UPDATE cm_tree_contracts SET attribution = CONCAT('" + std::string(to_code) +
           "-', SUBSTRING(attribution, " + std::to_string(from_code.size() + 2) +
           ")), code = CONCAT('" + std::string(to_code) + "', SUBSTRING(code, " +
           std::to_string(from_code.size() + 1) + ")), depth = depth + " +
           std::to_string(depth_shift) + " WHERE id IN (" + id_list + ")";
  };
  const std::string raw_raise = relabel_sql("2-7", "9", -1);
  const std::string raw_back = relabel_sql("9", "2-7", +1);

  // Each run: raise (section 3 becomes top-level 3), lower (under section 2, as 2-1), renumber
  // (2-1 -> 2-7), the raw raise and its way back, the floor. Every run leaves the same tree.
  std::vector<double> floor_ms, raw_ms, raise_ms, lower_ms, serial_ms;
  std::vector<double> bare_raise_ms, bare_lower_ms, bare_serial_ms;
  for (int i = 0; i < repetitions; ++i) {
    raise_ms.push_back(
        TimeMs([&] { Must(dao.MoveDepth(dao.Get(kSection), {}, "upDepth"), "upDepth"); }));
    lower_ms.push_back(
        TimeMs([&] { Must(dao.MoveDepth(dao.Get(kSection), {}, "downDepth"), "downDepth"); }));
    serial_ms.push_back(
        TimeMs([&] { Must(dao.UpdateSerial(dao.Get(kSection), 7), "UpdateSerial"); }));
    bare_raise_ms.push_back(
        TimeMs([&] { Must(no_history.MoveDepth(dao.Get(kSection), {}, "upDepth"), "upDepth"); }));
    bare_lower_ms.push_back(TimeMs(
        [&] { Must(no_history.MoveDepth(dao.Get(kSection), {}, "downDepth"), "downDepth"); }));
    bare_serial_ms.push_back(
        TimeMs([&] { Must(no_history.UpdateSerial(dao.Get(kSection), 7), "UpdateSerial"); }));
    raw_ms.push_back(raw.Run(raw_raise));
    raw.Run(raw_back);
    floor_ms.push_back(raw.Run(floor_sql));
  }

  const double floor = Median(floor_ms);
  auto line = [&](const char* name, const std::vector<double>& ms) {
    std::printf("  %-45s %7.2f ms  (%.2fx floor)\n", name, Median(ms), Median(ms) / floor);
  };
  std::printf("moving a section with %zu descendants, median of %d runs:\n", ids.size(),
              repetitions);
  std::printf("  floor: one raw UPDATE of %zu rows by id list  %7.2f ms\n", ids.size(), floor);
  line("raw UPDATE of attribution, code, depth", raw_ms);
  line("upDepth (store)", raise_ms);
  line("downDepth (store)", lower_ms);
  line("UpdateSerial (store)", serial_ms);
  line("raise, store without history", bare_raise_ms);
  line("lower, store without history", bare_lower_ms);
  line("renumber, store without history", bare_serial_ms);
  auto cost = [&](const char* name, const std::vector<double>& with,
                  const std::vector<double>& without) {
    std::printf("  history write, %-32s %+6.1f%%  (target: at most +20%%)\n", name,
                100.0 * (Median(with) / Median(without) - 1.0));
  };
  cost("raise", raise_ms, bare_raise_ms);
  cost("lower", lower_ms, bare_lower_ms);
  cost("renumber", serial_ms, bare_serial_ms);
  return 0;
}
