// The floors of the ledger's contract writes (bench/contract_writes.sh), modes of bench-ledger:
//   bench-ledger contract-floor close|update|delete <seconds> <id>...
//       one thread per id, each on the raw C API at the server's isolation running, prepared once
//       and in the same order, the statements the store runs for the write
//       (src/dao/contract_dao.cpp, src/dao/locked_transaction.cpp):
//         every write: BEGIN; the bid section's lock row (INSERT .. ON DUPLICATE KEY UPDATE);
//           the locking read of the contract joined to its live bid section; ...; the history
//           row; COMMIT
//         close:  ... status and locking on the contract and on its section row ... -- closing
//                 and unlocking contract <id> in turn
//         update: ... the edit's UPDATE of the contract, the locking read again, status and
//                 locking on both rows, name and price on the section row, the bid section's
//                 figures refreshed ... -- on contract <id>, two edits (name and price) in turn
//         delete: ... the count of its returns and payments, DELETE of the contract, its section
//                 row and its files, the figures refreshed ...; then, after the commit, the section
//                 tree's version moved -- on the contracts of bid section <id> in id order, all
//                 but the first (the model bench/contract_writes.sh copies), each once
//       A transaction that loses a deadlock is rolled back and run again after the store's short
//       random pause. -> "rps <transactions per second> retries <n> errors <n>"
//   bench-ledger encrypt-ids
//       each id read on standard input (one a line) encrypted as the service writes it in its
//       answers and reads it in requests (CM_SIGN_SECRET)
// Not in a floor: what the route reads before the write (its caller and rights, the contract's
// bid section), as the payment's floor.
#include "contract_floors.h"

#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_env.h"
#include "conf/project.h"
#include "raw_api.h"
#include "web/utils/utils.h"

namespace cm::bench {

namespace {

constexpr const char* kProgram = "bench-ledger";
constexpr unsigned int kDeadlock = 1213;
constexpr int kAttempts = 10;  // the store's kLockAttempts
constexpr const char* kNow = "2026-05-01 00:00:00";

// A statement argument: an integer, a text or NULL.
struct Arg {
  enum Kind { kInt, kText, kNull } kind = kInt;
  long long i = 0;
  std::string s;
};
Arg Int(long long v) {
  return {Arg::kInt, v, {}};
}
Arg Text(std::string v) {
  return {Arg::kText, 0, std::move(v)};
}
Arg Null() {
  return {Arg::kNull, 0, {}};
}

// A prepared statement with its arguments bound; a result's cells are copied into strings.
class Stmt {
 public:
  Stmt(MYSQL* db, std::string_view sql, std::vector<Arg> args)
      : stmt_(RawPrepare(kProgram, db, sql)), args_(std::move(args)) {
    if (mysql_stmt_param_count(stmt_.get()) != args_.size())
      RawFail(kProgram, "prepare", std::string(sql).c_str());
    Bind();
    if (mysql_stmt_field_count(stmt_.get()) > 0 && !result_.Bind(stmt_.get(), 1024))
      RawFail(kProgram, "bind result", mysql_stmt_error(stmt_.get()));
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  void SetInt(std::size_t i, long long v) { args_[i].i = v; }
  void SetText(std::size_t i, std::string v) {
    args_[i].s = std::move(v);
    Bind();
  }

  // Runs it (fetching the rows of a result); false with errno set on a failure.
  bool Run() {
    errno_ = 0;
    if (mysql_stmt_execute(stmt_.get()) != 0) return Failed();
    if (result_.binds.empty()) return true;
    cells_.clear();
    rows_ = 0;
    int fetched;
    while ((fetched = mysql_stmt_fetch(stmt_.get())) == 0) {
      ++rows_;
      for (std::size_t c = 0; c < result_.binds.size(); ++c)
        cells_.emplace_back(result_.nulls[c] ? "" : result_.buffers[c].data(),
                            result_.nulls[c] ? 0 : result_.lengths[c]);
    }
    if (fetched != MYSQL_NO_DATA) Failed();
    mysql_stmt_free_result(stmt_.get());
    return errno_ == 0;
  }
  std::size_t Rows() const { return rows_; }
  const std::string& Cell(std::size_t i) const { return cells_[i]; }
  unsigned int Errno() const { return errno_; }
  const char* Message() { return mysql_stmt_error(stmt_.get()); }

 private:
  bool Failed() {
    errno_ = mysql_stmt_errno(stmt_.get());
    if (errno_ == 0) errno_ = 1;
    return false;
  }
  void Bind() {
    params_.assign(args_.size(), MYSQL_BIND{});
    for (std::size_t i = 0; i < args_.size(); ++i) {
      MYSQL_BIND& b = params_[i];
      if (args_[i].kind == Arg::kInt) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &args_[i].i;
      } else if (args_[i].kind == Arg::kText) {
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = args_[i].s.data();
        b.buffer_length = args_[i].s.size();
      } else {
        b.buffer_type = MYSQL_TYPE_NULL;
      }
    }
    if (!params_.empty() && mysql_stmt_bind_param(stmt_.get(), params_.data()) != 0)
      RawFail(kProgram, "bind", mysql_stmt_error(stmt_.get()));
  }

  RawStatement stmt_;
  std::vector<Arg> args_;
  std::vector<MYSQL_BIND> params_;
  TextResult result_;
  std::vector<std::string> cells_;
  std::size_t rows_ = 0;
  unsigned int errno_ = 0;
};

// The statements every contract write runs: the lock row, the locking read of the contract
// (columns as ReadLiveContract reads them), the history row.
struct Common {
  Common(MYSQL* db, long long project, long long bid, long long contract, const char* operation)
      : lock(db,
             "INSERT INTO cm_ledger_lock (scope, lock_key, v) VALUES (?, ?, 1) ON DUPLICATE KEY "
             "UPDATE v = v + 1",
             {Int(2), Int(bid)}),
        read(db,
             "SELECT c.id, c.tree_id, c.contracts_type, c.project_id, c.bidsection_id, c.name, "
             "c.code, c.price, c.returned, c.paid, c.status, c.locking FROM `cm_contracts` c JOIN "
             "`cm_bidsection` b ON b.id=c.bidsection_id and b.project_id=c.project_id and "
             "COALESCE(b.isdelete, 0)=0 WHERE c.id=? and c.project_id=? and c.bidsection_id=? "
             "FOR UPDATE",
             {Int(contract), Int(project), Int(bid)}),
        history(db,
                "INSERT INTO `cm_ledger_history` (create_time, project_id, bidsection_id, "
                "contract_id, node_id, account_id, operation, before_data, after_data) VALUES (?, "
                "?, ?, ?, ?, ?, ?, ?, ?)",
                {Text(kNow), Int(project), Int(bid), Int(contract), Int(0), Int(1), Text(operation),
                 Null(), Null()}) {}

  // The history's picture of the contract read last (the service's ContractJson), with the
  // status and locking given.
  std::string Picture(long long status, long long locking) const {
    std::string out = "{\"code\":\"" + read.Cell(6) + "\",\"name\":\"" + read.Cell(5) +
                      "\",\"price\":\"" + read.Cell(7) + "\",\"contractsType\":" + read.Cell(2);
    out += ",\"status\":" + std::to_string(status) + ",\"locking\":" + std::to_string(locking);
    out += ",\"treeId\":" + read.Cell(1) + "}";
    return out;
  }
  // The locked read found the contract.
  bool Read() { return read.Run() && read.Rows() == 1; }
  unsigned int Errno() const {
    for (const Stmt* s : {&lock, &read, &history})
      if (s->Errno() != 0) return s->Errno();
    return 0;
  }

  Stmt lock, read, history;
};

// The section row of a contract: by project, bid section and contract.
constexpr std::string_view kSectionWhere = "project_id=? and bidsection_id=? and contract_id=?";

struct StateWrite {
  StateWrite(MYSQL* db, long long project, long long bid, long long contract)
      : contract(db, "UPDATE `cm_contracts` SET status=?, locking=? WHERE id=?",
                 {Int(0), Int(0), Int(contract)}),
        section(db,
                "UPDATE `cm_tree_contracts` SET contract_status=?, contract_locking=? WHERE " +
                    std::string(kSectionWhere),
                {Int(0), Int(0), Int(project), Int(bid), Int(contract)}) {}
  bool Run(long long status, long long locking) {
    this->contract.SetInt(0, status);
    this->contract.SetInt(1, locking);
    section.SetInt(0, status);
    section.SetInt(1, locking);
    return this->contract.Run() && section.Run();
  }
  unsigned int Errno() const { return contract.Errno() ? contract.Errno() : section.Errno(); }
  Stmt contract, section;
};

// RefreshBidFigures.
Stmt Refresh(MYSQL* db, long long project, long long bid) {
  return Stmt(
      db,
      "UPDATE `cm_tree` SET contracts = (SELECT COUNT(*) FROM `cm_contracts` WHERE "
      "project_id=? and bidsection_id=?), contracts_income = (SELECT COALESCE(SUM(price), "
      "0) FROM `cm_contracts` WHERE project_id=? and bidsection_id=? and contracts_type=1), "
      "contracts_pay = (SELECT COALESCE(SUM(price), 0) FROM `cm_contracts` WHERE "
      "project_id=? and bidsection_id=? and contracts_type=2) WHERE project_id=? and "
      "bidsection_id=?",
      {Int(project), Int(bid), Int(project), Int(bid), Int(project), Int(bid), Int(project),
       Int(bid)});
}

bool Query(MYSQL* db, std::string_view sql) {
  return mysql_real_query(db, sql.data(), sql.size()) == 0;
}

// Where a thread writes: the contract's project, bid section and id.
struct Place {
  long long project = 0, bid = 0, contract = 0;
};

Place PlaceOf(MYSQL* db, long long contract) {
  Stmt find(db, "SELECT project_id, bidsection_id FROM `cm_contracts` WHERE id=?", {Int(contract)});
  if (!find.Run() || find.Rows() != 1) RawFail(kProgram, "contract-floor", "no such contract");
  return {std::atoll(find.Cell(0).c_str()), std::atoll(find.Cell(1).c_str()), contract};
}

// Runs body (which returns the failed statement's errno, 0 when it did its work) in one
// transaction as InRetriedTransaction does: a lost deadlock is rolled back and retried after a
// short random pause. False when the transaction failed.
template <class Body>
bool InTransaction(MYSQL* db, Body&& body, long long& retries) {
  thread_local std::mt19937 random{std::random_device{}()};
  for (int attempt = 1;; ++attempt) {
    unsigned int failed = Query(db, "BEGIN") ? body() : mysql_errno(db);
    if (failed == 0) {
      if (Query(db, "COMMIT")) return true;
      failed = mysql_errno(db);
    }
    Query(db, "ROLLBACK");
    if (failed != kDeadlock || attempt == kAttempts) {
      std::fprintf(stderr, "%s: contract-floor: transaction failed (error %u: %s)\n", kProgram,
                   failed, mysql_error(db));
      return false;
    }
    ++retries;
    std::uniform_int_distribution<int> jitter_ms(1, std::min(4 << attempt, 250));
    std::this_thread::sleep_for(std::chrono::milliseconds(jitter_ms(random)));
  }
}

// The errno of a step that failed, or 1 when it ran but found nothing.
unsigned int Or1(unsigned int err) {
  return err ? err : 1;
}

// ---- the three writes: each returns how many it did before stop

std::uint64_t CloseLoop(MYSQL* db, long long id, std::atomic<bool>& stop, long long& retries,
                        long long& errors) {
  const Place at = PlaceOf(db, id);
  Common common(db, at.project, at.bid, at.contract, "closeContract");
  StateWrite state(db, at.project, at.bid, at.contract);
  std::uint64_t done = 0;
  while (!stop) {
    const bool closing = done % 2 == 0;
    common.history.SetText(6, closing ? "closeContract" : "unlockContract");
    const bool ok = InTransaction(
        db,
        [&]() -> unsigned int {
          if (!common.lock.Run() || !common.Read()) return Or1(common.Errno());
          // Close: status 2, locked; unlock: the status the money gives (0 below the price).
          const long long status = closing ? 2 : 0, locking = closing ? 1 : 0;
          common.history.SetText(7, common.Picture(std::atoll(common.read.Cell(10).c_str()),
                                                   std::atoll(common.read.Cell(11).c_str())));
          common.history.SetText(8, common.Picture(status, locking));
          if (!state.Run(status, locking)) return Or1(state.Errno());
          return common.history.Run() ? 0 : Or1(common.history.Errno());
        },
        retries);
    if (!ok) {
      ++errors;
      break;
    }
    ++done;
  }
  return done;
}

std::uint64_t UpdateLoop(MYSQL* db, long long id, std::atomic<bool>& stop, long long& retries,
                         long long& errors) {
  const Place at = PlaceOf(db, id);
  Common common(db, at.project, at.bid, at.contract, "updateContract");
  StateWrite state(db, at.project, at.bid, at.contract);
  // The edit as the store writes it: the request's non-empty fields, remarks and update_time.
  Stmt edit(db,
            "UPDATE `cm_contracts` SET `name` = ?,`content` = ?,`party_a` = ?,`party_a_signer` = "
            "?,`party_b` = ?,`party_b_signer` = ?,`signer_time` = ?,`remarks` = ?,`price` = "
            "?,`update_time` = ? WHERE (id=?)",
            {Text(""), Text("路基土石方工程"), Text("建设单位"), Text("张三"), Text("施工单位"),
             Text("李四"), Text("2026-05-01 00:00:00"), Text("压测"), Text(""), Text(kNow),
             Int(at.contract)});
  Stmt section(db,
               "UPDATE `cm_tree_contracts` SET contract_name=?, contract_price=? WHERE " +
                   std::string(kSectionWhere),
               {Text(""), Text(""), Int(at.project), Int(at.bid), Int(at.contract)});
  Stmt refresh = Refresh(db, at.project, at.bid);
  std::uint64_t done = 0;
  while (!stop) {
    const bool a = done % 2 == 0;
    const std::string name = a ? "压测合同编辑A" : "压测合同编辑B";
    const std::string price = a ? "1000000.00" : "1000001.00";
    edit.SetText(0, name);
    edit.SetText(8, price);
    const bool ok = InTransaction(
        db,
        [&]() -> unsigned int {
          if (!common.lock.Run() || !common.Read()) return Or1(common.Errno());
          common.history.SetText(7, common.Picture(std::atoll(common.read.Cell(10).c_str()),
                                                   std::atoll(common.read.Cell(11).c_str())));
          if (!edit.Run()) return Or1(edit.Errno());
          if (!common.Read()) return Or1(common.Errno());
          // The status the money gives: 0 while paid is below the price.
          if (!state.Run(0, std::atoll(common.read.Cell(11).c_str()))) return Or1(state.Errno());
          section.SetText(0, common.read.Cell(5));
          section.SetText(1, common.read.Cell(7));
          if (!section.Run()) return Or1(section.Errno());
          if (!refresh.Run()) return Or1(refresh.Errno());
          common.history.SetText(8, common.Picture(0, std::atoll(common.read.Cell(11).c_str())));
          return common.history.Run() ? 0 : Or1(common.history.Errno());
        },
        retries);
    if (!ok) {
      ++errors;
      break;
    }
    ++done;
  }
  return done;
}

std::uint64_t DeleteLoop(MYSQL* db, long long bid, std::atomic<bool>& stop, long long& retries,
                         long long& errors) {
  // The bid section's contracts but the first, in id order.
  std::vector<long long> supply;
  {
    Stmt list(db, "SELECT id, project_id FROM `cm_contracts` WHERE bidsection_id=? ORDER BY id",
              {Int(bid)});
    if (!list.Run() || list.Rows() < 2)
      RawFail(kProgram, "contract-floor", "no contracts to delete");
    for (std::size_t r = 1; r < list.Rows(); ++r)
      supply.push_back(std::atoll(list.Cell(2 * r).c_str()));
  }
  const Place at = PlaceOf(db, supply.front());
  Common common(db, at.project, at.bid, at.contract, "deleteContract");
  Stmt money(db,
             "SELECT (SELECT COUNT(*) FROM `cm_contracts_return` WHERE contracts_id=?) + (SELECT "
             "COUNT(*) FROM `cm_contracts_paid` WHERE contracts_id=?)",
             {Int(at.contract), Int(at.contract)});
  Stmt contract(db, "DELETE FROM `cm_contracts` WHERE id=?", {Int(at.contract)});
  Stmt section(db, "DELETE FROM `cm_tree_contracts` WHERE " + std::string(kSectionWhere),
               {Int(at.project), Int(at.bid), Int(at.contract)});
  Stmt files(db, "DELETE FROM `cm_annex` WHERE data_type=? and data_id=?",
             {Int(6), Int(at.contract)});  // an expenditure contract's files
  Stmt refresh = Refresh(db, at.project, at.bid);
  Stmt treeVersion(
      db, "INSERT INTO cm_tree_edit_lock (id, v) VALUES (1, 1) ON DUPLICATE KEY UPDATE v = v + 1",
      {});
  std::uint64_t done = 0;
  while (!stop) {
    if (done == supply.size()) {
      std::fprintf(stderr, "%s: contract-floor: the %zu contracts of bid section %lld are gone\n",
                   kProgram, supply.size(), bid);
      ++errors;
      break;
    }
    const long long id = supply[done];
    common.read.SetInt(0, id);
    common.history.SetInt(3, id);
    money.SetInt(0, id);
    money.SetInt(1, id);
    contract.SetInt(0, id);
    section.SetInt(2, id);
    files.SetInt(1, id);
    const bool ok = InTransaction(
        db,
        [&]() -> unsigned int {
          if (!common.lock.Run() || !common.Read()) return Or1(common.Errno());
          if (!money.Run() || money.Cell(0) != "0") return Or1(money.Errno());
          if (!contract.Run()) return Or1(contract.Errno());
          if (!section.Run()) return Or1(section.Errno());
          if (!files.Run()) return Or1(files.Errno());
          if (!refresh.Run()) return Or1(refresh.Errno());
          common.history.SetText(7, common.Picture(std::atoll(common.read.Cell(10).c_str()),
                                                   std::atoll(common.read.Cell(11).c_str())));
          return common.history.Run() ? 0 : Or1(common.history.Errno());
        },
        retries);
    if (!ok || !treeVersion.Run()) {
      ++errors;
      break;
    }
    ++done;
  }
  return done;
}

}  // namespace

int ContractFloor(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[2] : "";
  if (argc < 5 || (mode != "close" && mode != "update" && mode != "delete")) {
    std::fprintf(stderr,
                 "usage: bench-ledger contract-floor close|update|delete <seconds> <id>...\n");
    return 2;
  }
  const double seconds = std::atof(argv[3]);
  std::vector<long long> ids;
  for (int i = 4; i < argc; ++i) ids.push_back(std::atoll(argv[i]));
  std::atomic<long long> retries{0}, errors{0};
  const int threads = static_cast<int>(ids.size());
  const double rps = Throughput(threads, seconds, [&](int t, std::atomic<bool>& stop) {
    RawConnection db = RawConnect(kProgram, EngineOptionsFromEnv(1));
    long long mine = 0, failed = 0;
    const long long id = ids[static_cast<std::size_t>(t)];
    std::uint64_t done = 0;
    if (mode == "close") done = CloseLoop(db.get(), id, stop, mine, failed);
    if (mode == "update") done = UpdateLoop(db.get(), id, stop, mine, failed);
    if (mode == "delete") done = DeleteLoop(db.get(), id, stop, mine, failed);
    retries += mine;
    errors += failed;
    return done;
  });
  std::printf("rps %.1f retries %lld errors %lld\n", rps, retries.load(), errors.load());
  return errors != 0 ? 1 : 0;
}

int EncryptIds() {
  if (Error err = conf::Load()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, err.Text().c_str());
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line))
    if (!line.empty()) std::printf("%s\n", web::EncryptId(std::atoll(line.c_str())).c_str());
  return 0;
}

}  // namespace cm::bench
