// The contract ledger on a throw-away database (CM_DB_HOST/PORT/USER/PASSWORD/NAME, loaded from
// db/schema.sql; the ledger tables named below are emptied):
//   bench-ledger                  the two heavy writes, median and 90th percentile of each: a
//                                 return recorded with its roll-up in a bid section with many
//                                 returns (the row, the contract, its section and the bid
//                                 section's node moved by the amount, and the history, in one
//                                 transaction under the bid section's lock row); moving a folder
//                                 with a large subtree (depths and paths rewritten, the paths in
//                                 one statement), back and forth
//   bench-ledger seed-http <project> <account>
//                                 replaces cm_tree, cm_bidsection and cm_contracts with the rows
//                                 bench/ledger_http.sh reads over HTTP: 100 folders holding 1000
//                                 bid sections; 10,000 contracts in bid section 1 and 1,000 in
//                                 each of bid sections 2-10; the account becomes an enabled admin
//                                 of the project
//   bench-ledger list-floor <project> <bidsection> <runs>
//                                 the contract list's two statements on the raw C API: the COUNT of
//                                 the bid section's contracts and the newest page of 20 -> "p50
//                                 <ms> p99 <ms>" of both together
//   bench-ledger tree-floor <project> <runs>
//                                 the SELECT of every column of the project's live cm_tree rows on
//                                 the raw C API (the rows the tree shows, whole) -> "p50 <ms> p99
//                                 <ms>"; tree-parts times the raw read of the route's own columns
//   bench-ledger tree-parts <project> <runs>
//                                 where GET /api/ledger/tree spends its time, each part's median:
//                                 the raw read of the columns it reads, the store's read of the
//                                 rows, the service's tree (read and nesting), the answer's JSON
//                                 and the ids' encryption in it (CM_SIGN_SECRET for the ids)
//   bench-ledger pay-floor <seconds> <bidsection>...
//                                 the floor of recording a payment (bench/payments.sh): one thread
//                                 per argument, each on the raw C API running transactions of one
//                                 insert into cm_contracts_paid and the three total updates
//                                 (contract, its section, the bid section's node) on the first
//                                 expenditure contract of its bid section, at the server's
//                                 isolation -> "rps <transactions per second> errors <n>"
//   bench-ledger contract-floor close|update|delete <seconds> <id>...
//   bench-ledger encrypt-ids      the floors of the contract writes (bench/contract_writes.sh) and
//                                 the ids it sends, bench/contract_floors.cpp
// The raw statements are the store's own text (same column lists, conditions and order; the tree's
// floor reads whole rows), prepared once, every cell bound as text and copied into a string.
#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_env.h"
#include "comm/allocator.h"
#include "conf/project.h"
#include "contract_floors.h"
#include "dao/ledger_dao.h"
#include "dao/ledger_money_dao.h"
#include "dao/tree_dao.h"
#include "datasource/dbhelper.h"
#include "models/cm_contracts.h"
#include "models/cm_tree.h"
#include "raw_api.h"
#include "services/ledger_service.h"
#include "web/utils/response.h"
#include "web/utils/utils.h"

namespace {

using cm::bench::Env;
using cm::bench::Median;

using Clock = std::chrono::steady_clock;

cm::db::EngineOptions Options() {
  return cm::bench::EngineOptionsFromEnv(4);
}

void Must(cm::db::Engine& engine, const std::string& sql,
          const std::vector<cm::db::Value>& args = {}) {
  auto done = engine.Exec(sql, args);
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

int HeavyWrites() {
  cm::db::Engine engine(Options());
  for (const char* table : {"cm_tree", "cm_bidsection", "cm_contracts", "cm_tree_contracts",
                            "cm_contracts_return", "cm_ledger_history"})
    Must(engine, std::string("TRUNCATE TABLE ") + table);

  // Roll-up: 50 income contracts of one live bid section with 20 returns each (246.80 of 1000.00
  // received).
  Must(engine, "INSERT INTO cm_bidsection (id, name, project_id, isdelete) VALUES (5, 'b', 1, 0)");
  Must(engine,
       "INSERT INTO cm_contracts (id, tree_id, contracts_type, project_id, bidsection_id, name, "
       "price, returned) SELECT seq, seq, 1, 1, 5, CONCAT('c', seq), 1000.00, 246.80 FROM "
       "seq_1_to_50");
  Must(engine,
       "INSERT INTO cm_tree_contracts (id, tree_id, parent_id, name, depth, serial, sort, "
       "contract_id, contract_id2, project_id, bidsection_id, tree_type, contract_returned) "
       "SELECT seq, seq, 0, 's', 0, seq, 0, seq, 0, 1, 5, 1, 246.80 FROM seq_1_to_50");
  Must(engine,
       "INSERT INTO cm_tree (name, project_id, isfolder, bidsection_id, contracts_returned) "
       "VALUES ('b', 1, 0, 5, 12340.00)");
  Must(engine,
       "INSERT INTO cm_contracts_return (contracts_id, project_id, bidsection_id, tree_id, "
       "price) SELECT 1 + seq % 50, 1, 5, 1 + seq % 50, 12.34 FROM seq_1_to_1000");
  cm::dao::LedgerMoneyDao money(engine);
  cm::dao::MoneyWrite received;
  received.Kind = cm::dao::MoneyKind::kReturn;
  received.ProjectId = 1;
  received.BidsectionId = 5;
  received.Cents = 1234;
  received.Way = "转账";
  received.CreateUser = "bench";
  cm::dao::LedgerHistoryEntry history;
  history.Operation = "addReturn";
  Time("return with its roll-up, 1000 returns in the bid section", 50, [&](int i) {
    received.ContractId = 1 + i % 50;
    return money.Add(received, history).err;
  });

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

// ---- the HTTP benchmark's rows and the raw floors of its two reads

constexpr const char* kProgram = "bench-ledger";

// The store's column list of a record: `a`,`b`,...
template <class Record>
std::string SelectList() {
  std::string list;
  for (const auto& column : Record::Columns()) {
    if (!list.empty()) list += ',';
    list += '`';
    list += column.name;
    list += '`';
  }
  return list;
}

int SeedHttp(long long project, const std::string& account) {
  cm::db::Engine engine(Options());
  for (const char* table : {"cm_tree", "cm_bidsection", "cm_contracts"})
    Must(engine, std::string("TRUNCATE TABLE ") + table);
  const std::string p = std::to_string(project);
  // 100 top folders (serial = id), ten bid sections in each (paths "<folder>-").
  Must(engine,
       "INSERT INTO cm_tree (id, name, project_id, depth, serial, attribution, isfolder, "
       "parent_id, create_time) SELECT seq, CONCAT('目录', seq), " +
           p + ", 0, seq, '', 1, 0, NOW() FROM seq_1_to_100");
  Must(engine,
       "INSERT INTO cm_bidsection (id, name, project_id, create_time, isdelete) "
       "SELECT seq, CONCAT('标段', seq), " +
           p + ", NOW(), 0 FROM seq_1_to_1000");
  Must(engine,
       "INSERT INTO cm_tree (id, name, project_id, depth, serial, attribution, isfolder, "
       "bidsection_id, parent_id, create_time) SELECT 100 + seq, CONCAT('标段', seq), " +
           p +
           ", 1, 1 + (seq - 1) % 10, CONCAT(1 + (seq - 1) DIV 10, '-'), 0, seq, "
           "1 + (seq - 1) DIV 10, NOW() FROM seq_1_to_1000");
  // 19,000 contracts created in turn: ten of every 19 in bid section 1 (10,000), the others in
  // bid sections 2-10 (1,000 each).
  Must(engine,
       "INSERT INTO cm_contracts (tree_id, contracts_type, project_id, bidsection_id, name, "
       "content, code, party_a, party_a_signer, party_b, party_b_signer, signer_time, remarks, "
       "price, status, create_time) SELECT seq, 1 + seq % 2, " +
           p +
           ", IF(seq % 19 < 10, 1, seq % 19 - 8), CONCAT('路基土石方工程施工合同 ', seq), "
           "'路基土石方、排水及防护工程', CONCAT('HT-', LPAD(seq, 6, '0')), '建设单位', '张三', "
           "'施工单位', '李四', NOW() - INTERVAL seq HOUR, '', 100000.00 + seq, seq % 3, "
           "NOW() - INTERVAL seq MINUTE FROM seq_1_to_19000");
  Must(engine,
       "UPDATE cm_tree t SET contracts = (SELECT COUNT(*) FROM cm_contracts c WHERE "
       "c.project_id = t.project_id and c.bidsection_id = t.bidsection_id), contracts_income = "
       "(SELECT COALESCE(SUM(price), 0) FROM cm_contracts c WHERE c.project_id = t.project_id and "
       "c.bidsection_id = t.bidsection_id and c.contracts_type = 1), contracts_pay = (SELECT "
       "COALESCE(SUM(price), 0) FROM cm_contracts c WHERE c.project_id = t.project_id and "
       "c.bidsection_id = t.bidsection_id and c.contracts_type = 2) WHERE t.isfolder = 0");
  // Statistics of the new rows now, not whenever the background recount comes, so that the
  // plans are those of a settled table from the first request on.
  if (auto analyzed = engine.Query("ANALYZE TABLE cm_tree, cm_bidsection, cm_contracts", {});
      analyzed.err) {
    std::fprintf(stderr, "%s: ANALYZE TABLE: %s\n", kProgram, analyzed.err.Text().c_str());
    return 1;
  }
  const std::vector<cm::db::Value> whom{static_cast<std::int64_t>(project), account};
  Must(engine, "UPDATE cm_project_account SET project_id=?, is_admin=1, enable=1 WHERE account=?",
       whom);
  auto admin = engine.Query(
      "SELECT COUNT(*) FROM cm_project_account WHERE project_id=? and account=? and is_admin=1 "
      "and enable=1",
      whom);
  if (admin.err || admin.value.rows.empty() || admin.value.rows.front().front() != "1") {
    std::fprintf(stderr, "%s: no account %s to make an admin\n", kProgram, account.c_str());
    return 1;
  }
  std::printf("seeded 100 folders, 1000 bid sections, 19000 contracts (10000 in bid section 1)\n");
  return 0;
}

// A prepared SELECT with integer arguments; each run copies every cell into a string.
class RawSelect {
 public:
  RawSelect(MYSQL* db, const std::string& sql, std::vector<long long> args)
      : stmt_(cm::bench::RawPrepare(kProgram, db, sql)), args_(std::move(args)) {
    params_.assign(args_.size(), MYSQL_BIND{});
    for (std::size_t i = 0; i < args_.size(); ++i) {
      params_[i].buffer_type = MYSQL_TYPE_LONGLONG;
      params_[i].buffer = &args_[i];
    }
    if (mysql_stmt_bind_param(stmt_.get(), params_.data()) != 0 || !result_.Bind(stmt_.get(), 4096))
      cm::bench::RawFail(kProgram, "bind", mysql_stmt_error(stmt_.get()));
  }
  RawSelect(const RawSelect&) = delete;
  RawSelect& operator=(const RawSelect&) = delete;

  // Returns the number of rows.
  std::size_t Run(std::vector<std::string>& cells) {
    if (mysql_stmt_execute(stmt_.get()) != 0)
      cm::bench::RawFail(kProgram, "execute", mysql_stmt_error(stmt_.get()));
    const std::size_t columns = result_.binds.size();
    std::size_t rows = 0;
    while (mysql_stmt_fetch(stmt_.get()) != MYSQL_NO_DATA) {
      ++rows;
      for (std::size_t c = 0; c < columns; ++c)
        cells.emplace_back(result_.nulls[c] ? "" : result_.buffers[c].data(),
                           result_.nulls[c] ? 0 : result_.lengths[c]);
    }
    mysql_stmt_free_result(stmt_.get());
    return rows;
  }

 private:
  cm::bench::RawStatement stmt_;
  std::vector<long long> args_;
  std::vector<MYSQL_BIND> params_;
  cm::bench::TextResult result_;
};

// Times run() (which returns the rows it read) runs times; prints the median and the 99th
// percentile and, on standard error, the rows of the last run.
template <class Run>
int PrintTimes(const char* what, int runs, Run&& run) {
  std::vector<double> ms;
  std::size_t rows = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    rows = run();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (rows == 0) cm::bench::RawFail(kProgram, what, "no rows: seed first");
  std::sort(ms.begin(), ms.end());
  std::fprintf(stderr, "%s: %zu rows per run\n", what, rows);
  std::printf("p50 %.3f p99 %.3f\n", ms[ms.size() / 2], ms[ms.size() * 99 / 100]);
  return 0;
}

// The contract list's reads as the store sends them for page 1 of 20 without filters.
int ListFloor(long long project, long long bidsection, int runs) {
  cm::bench::RawConnection db = cm::bench::RawConnect(kProgram, cm::bench::EngineOptionsFromEnv(1));
  const std::string where = " FROM `cm_contracts` WHERE (project_id=? and bidsection_id=?)";
  RawSelect count(db.get(), "SELECT COUNT(*)" + where, {project, bidsection});
  RawSelect page(
      db.get(),
      "SELECT " + SelectList<cm::models::CmContracts>() + where + " ORDER BY id desc LIMIT ?",
      {project, bidsection, 20});
  std::vector<std::string> cells;
  return PrintTimes("list-floor", runs, [&] {
    cells.clear();
    count.Run(cells);
    return page.Run(cells);
  });
}

// The read of the project's live folders and bid sections, every column.
int TreeFloor(long long project, int runs) {
  cm::bench::RawConnection db = cm::bench::RawConnect(kProgram, cm::bench::EngineOptionsFromEnv(1));
  RawSelect rows(db.get(),
                 "SELECT " + SelectList<cm::models::CmTree>() +
                     " FROM `cm_tree` WHERE (project_id=? and isdelete=0) ORDER BY id",
                 {project});
  std::vector<std::string> cells;
  return PrintTimes("tree-floor", runs, [&] {
    cells.clear();
    return rows.Run(cells);
  });
}

// The tree route's parts, as the server runs them (allocator tuned, one engine), and the raw
// read of the columns the route reads.
int TreeParts(long long project, int runs) {
  cm::TuneAllocatorForLargeAnswers();
  if (cm::Error err = cm::conf::Load()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, err.Text().c_str());
    return 1;
  }
  cm::db::Engine engine(Options());
  cm::dao::LedgerDao store(engine);
  auto ledger = cm::services::NewLedgerService(engine);
  const cm::services::LedgerCaller admin{1, project, true, "bench"};
  cm::bench::RawConnection db = cm::bench::RawConnect(kProgram, cm::bench::EngineOptionsFromEnv(1));
  RawSelect narrow(db.get(),
                   "SELECT `id`,`parent_id`,`name`,`isfolder`,`bidsection_id`,`depth`,`serial`,"
                   "`accounts`,`contracts`,`contracts_income`,`contracts_pay`,`contracts_returned`,"
                   "`contracts_paid` FROM `cm_tree` WHERE project_id=? and isdelete=0 ORDER BY id",
                   {project});
  std::vector<std::string> cells;
  std::vector<double> raw, read, tree, json, ids;
  std::size_t rows = 0, bytes = 0;
  for (int i = 0; i < runs; ++i) {
    cells.clear();
    auto start = Clock::now();
    narrow.Run(cells);
    auto raw_end = Clock::now();
    rows = store.ReadTree(project).value.Rows.size();
    auto read_end = Clock::now();
    auto built = ledger->Tree(admin);
    auto tree_end = Clock::now();
    if (built.err) {
      std::fprintf(stderr, "%s: tree: %s\n", kProgram, built.err.Text().c_str());
      return 1;
    }
    const cm::viewmodels::LedgerTree& nodes = built.value;
    bytes = cm::web::RenderAnswerWith(0, "", "data", [&](cm::JsonWriter& w) {
              cm::viewmodels::WriteJson(w, nodes);
            }).size();
    auto json_end = Clock::now();
    // The part of the JSON that is the encryption of the three ids each node carries.
    std::string id_text;
    for (const auto& node : nodes.Nodes.Rows) {
      cm::web::AppendEncryptedId(id_text, node.Id);
      cm::web::AppendEncryptedId(id_text, node.ParentId);
      cm::web::AppendEncryptedId(id_text, node.BidsectionId);
    }
    auto ids_end = Clock::now();
    if (id_text.empty()) return 1;
    raw.push_back(std::chrono::duration<double, std::milli>(raw_end - start).count());
    read.push_back(std::chrono::duration<double, std::milli>(read_end - raw_end).count());
    tree.push_back(std::chrono::duration<double, std::milli>(tree_end - read_end).count());
    json.push_back(std::chrono::duration<double, std::milli>(json_end - tree_end).count());
    ids.push_back(std::chrono::duration<double, std::milli>(ids_end - json_end).count());
  }
  std::printf("raw read of the route's 13 columns %7.3f ms\n", Median(raw));
  std::printf("store read of %zu rows   %7.3f ms\n", rows, Median(read));
  std::printf("service tree (read+nest) %7.3f ms\n", Median(tree));
  std::printf("answer JSON (%zu bytes) %7.3f ms\n", bytes, Median(json));
  std::printf("  of which the ids' encryption (3 per node) %7.3f ms\n", Median(ids));
  return 0;
}

// ---- the floor of a payment write: BEGIN, one insert, three updates, COMMIT

// A prepared statement with integer and text arguments, run without a result.
class RawWrite {
 public:
  RawWrite(MYSQL* db, std::string_view sql, std::vector<long long> ints,
           std::vector<std::string> texts)
      : stmt_(cm::bench::RawPrepare(kProgram, db, sql)),
        ints_(std::move(ints)),
        texts_(std::move(texts)) {
    // Texts first, then integers: the statements below are written in that order.
    for (auto& text : texts_) {
      MYSQL_BIND bind{};
      bind.buffer_type = MYSQL_TYPE_STRING;
      bind.buffer = text.data();
      bind.buffer_length = text.size();
      params_.push_back(bind);
    }
    for (auto& value : ints_) {
      MYSQL_BIND bind{};
      bind.buffer_type = MYSQL_TYPE_LONGLONG;
      bind.buffer = &value;
      params_.push_back(bind);
    }
    if (mysql_stmt_bind_param(stmt_.get(), params_.data()) != 0)
      cm::bench::RawFail(kProgram, "bind", mysql_stmt_error(stmt_.get()));
  }
  RawWrite(const RawWrite&) = delete;
  RawWrite& operator=(const RawWrite&) = delete;

  bool Run() { return mysql_stmt_execute(stmt_.get()) == 0; }

 private:
  cm::bench::RawStatement stmt_;
  std::vector<long long> ints_;
  std::vector<std::string> texts_;
  std::vector<MYSQL_BIND> params_;
};

bool RawQuery(MYSQL* db, std::string_view sql) {
  return mysql_real_query(db, sql.data(), sql.size()) == 0;
}

int PayFloor(double seconds, const std::vector<long long>& bidsections) {
  std::atomic<long long> errors{0};
  const int threads = static_cast<int>(bidsections.size());
  const double rps = cm::bench::Throughput(threads, seconds, [&](int t, std::atomic<bool>& stop) {
    cm::bench::RawConnection db =
        cm::bench::RawConnect(kProgram, cm::bench::EngineOptionsFromEnv(1));
    const long long bid = bidsections[static_cast<std::size_t>(t)];
    RawSelect find(db.get(),
                   "SELECT id, project_id, tree_id FROM `cm_contracts` WHERE bidsection_id=? and "
                   "contracts_type=2 ORDER BY id LIMIT 1",
                   {bid});
    std::vector<std::string> cells;
    if (find.Run(cells) != 1) cm::bench::RawFail(kProgram, "pay-floor", "no expenditure contract");
    const long long contract = std::atoll(cells[0].c_str());
    const long long project = std::atoll(cells[1].c_str());
    const long long tree = std::atoll(cells[2].c_str());
    RawWrite insert(db.get(),
                    "INSERT INTO `cm_contracts_paid` (time, price, way, create_user, remarks, "
                    "create_time, contracts_id, project_id, bidsection_id, tree_id, account_id, "
                    "annexes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)",
                    {contract, project, bid, tree, 1},
                    {"2026-05-01 00:00:00", "1.00", "转账", "floor", "", "2026-05-01 00:00:00"});
    RawWrite contractTotal(db.get(),
                           "UPDATE `cm_contracts` SET `paid`=`paid`+?, status=0, locking=0 WHERE "
                           "id=?",
                           {contract}, {"1.00"});
    RawWrite sectionTotal(db.get(),
                          "UPDATE `cm_tree_contracts` SET `contracts_paid`=`contracts_paid`+?, "
                          "contract_status=0, contract_locking=0 WHERE project_id=? and "
                          "bidsection_id=? and contract_id=?",
                          {project, bid, contract}, {"1.00"});
    RawWrite nodeTotal(db.get(),
                       "UPDATE `cm_tree` SET `contracts_paid`=`contracts_paid`+? WHERE "
                       "project_id=? and bidsection_id=?",
                       {project, bid}, {"1.00"});
    std::uint64_t done = 0;
    while (!stop) {
      const bool ok = RawQuery(db.get(), "BEGIN") && insert.Run() && contractTotal.Run() &&
                      sectionTotal.Run() && nodeTotal.Run() && RawQuery(db.get(), "COMMIT");
      if (ok) {
        ++done;
      } else {
        ++errors;
        RawQuery(db.get(), "ROLLBACK");
      }
    }
    return done;
  });
  if (errors != 0)
    std::fprintf(stderr, "%s: pay-floor: %lld failed transactions\n", kProgram, errors.load());
  std::printf("rps %.1f errors %lld\n", rps, errors.load());
  return errors != 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 1) return HeavyWrites();
  if (mode == "seed-http" && argc == 4) return SeedHttp(std::atoll(argv[2]), argv[3]);
  if (mode == "list-floor" && argc == 5)
    return ListFloor(std::atoll(argv[2]), std::atoll(argv[3]), std::max(1, std::atoi(argv[4])));
  if (mode == "tree-floor" && argc == 4)
    return TreeFloor(std::atoll(argv[2]), std::max(1, std::atoi(argv[3])));
  if (mode == "tree-parts" && argc == 4)
    return TreeParts(std::atoll(argv[2]), std::max(1, std::atoi(argv[3])));
  if (mode == "pay-floor" && argc >= 4) {
    std::vector<long long> bidsections;
    for (int i = 3; i < argc; ++i) bidsections.push_back(std::atoll(argv[i]));
    return PayFloor(std::atof(argv[2]), bidsections);
  }
  if (mode == "contract-floor") return cm::bench::ContractFloor(argc, argv);
  if (mode == "encrypt-ids" && argc == 2) return cm::bench::EncryptIds();
  std::fprintf(stderr,
               "usage: bench-ledger\n"
               "       bench-ledger seed-http <project> <account>\n"
               "       bench-ledger list-floor <project> <bidsection> <runs>\n"
               "       bench-ledger tree-floor|tree-parts <project> <runs>\n"
               "       bench-ledger pay-floor <seconds> <bidsection>...\n"
               "       bench-ledger contract-floor close|update|delete <seconds> <id>...\n"
               "       bench-ledger encrypt-ids < ids\n");
  return 2;
}
