#pragma once
// The one database engine of the process: a pool of MariaDB connections with server-side
// prepared statements, the statement log, and RAII transactions. Data access objects hold a
// reference to it and nothing else; SQL lives only in dao.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "comm/datetime.h"
#include "comm/error.h"

namespace cm::db {

// A value bound to a "?" placeholder. Masked is written as "***" in the statement log (passwords).
struct Null {};
struct Masked {
  std::string text;
};
using Value = std::variant<Null, std::int64_t, double, std::string, DateTime, Masked>;

// One result row; a NULL cell is nullopt. Every column is read as its text (DECIMAL as "0.00",
// DATETIME as "YYYY-MM-DD HH:MM:SS").
using Row = std::vector<std::optional<std::string>>;

struct ResultSet {
  // Column names, shared with the prepared statement that produced them (not copied per query).
  std::shared_ptr<const std::vector<std::string>> columns;
  std::vector<Row> rows;
  // Index of a column by name (as the statement names or aliases it), -1 when absent.
  int ColumnIndex(std::string_view name) const;
};

// One result row as it is read, valid only inside the call that receives it; a NULL cell is
// nullopt. Texts as in Row.
using RowView = std::span<const std::optional<std::string_view>>;
using RowVisitor = std::function<void(RowView)>;

struct ExecResult {
  std::uint64_t affected_rows =
      0;  // rows changed (MySQL counts rows set to equal values as unchanged)
  std::uint64_t last_insert_id = 0;
};

// Runs statements: the engine (each statement on a pooled connection) or a transaction.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual Result<ResultSet> Query(std::string_view sql, const std::vector<Value>& args) = 0;
  virtual Result<ExecResult> Exec(std::string_view sql, const std::vector<Value>& args) = 0;
  // Hands each result row to visit as it is read instead of collecting a result set (for
  // thousands of rows, where a string per cell costs more than the read); value is the number
  // of rows. visit must not run statements itself. After a failure visit may have seen some rows.
  virtual Result<std::size_t> Scan(std::string_view sql, const std::vector<Value>& args,
                                   const RowVisitor& visit) = 0;
};

class Engine;
class Connection;

// "Deadlock found": also how a cluster node reports that another node's commit won the race
// for a row the transaction wrote, and how a transaction the node lost is reported.
inline constexpr unsigned int kErrDeadlock = 1213;

// A transaction on one pooled connection. Commit is explicit; every other way out (Rollback,
// destruction) rolls back. Statements after a failed one keep failing until the end.
class Transaction final : public Executor {
 public:
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() override;

  // Error when BEGIN failed; no statement runs then.
  const Error& BeginError() const { return begin_error_; }
  Result<ResultSet> Query(std::string_view sql, const std::vector<Value>& args) override;
  Result<ExecResult> Exec(std::string_view sql, const std::vector<Value>& args) override;
  Result<std::size_t> Scan(std::string_view sql, const std::vector<Value>& args,
                           const RowVisitor& visit) override;
  Error Commit();
  void Rollback();
  // MySQL error number of the last failure in this transaction (e.g. 1213 deadlock), 0 if none.
  unsigned int LastErrno() const { return last_errno_; }
  // On a cluster node: whether the node has already rolled this open transaction back without
  // telling the client. It then ends as lost to a deadlock (LastErrno 1213): what its work
  // decided on the rows read after the loss is no answer, and the caller retries.
  bool RolledBackUnannounced();

 private:
  friend class Engine;
  Transaction(Engine& engine, std::unique_ptr<Connection> conn, Error begin_error,
              bool marked = false);
  // Runs statement(connection) unless the transaction has ended; a failure ends it.
  template <class Statement>
  std::invoke_result_t<Statement&, Connection&> RunStatement(Statement&& statement);
  // Records that the server lost the transaction; the error to answer.
  Error Lost(std::string_view text);
  Engine* engine_;
  std::unique_ptr<Connection> conn_;
  Error begin_error_;
  bool finished_ = false;
  bool marked_ = false;  // checks at its commit that the server still holds it (cluster nodes)
  unsigned int last_errno_ = 0;
};

struct EngineOptions {
  std::string host;
  int port = 3306;
  std::string user;
  std::string password;  // never logged
  std::string database;
  int pool_size = 16;
  // Parts of the pool owned by one I/O thread each (all but one of pool_size split evenly, the
  // rest shared by every other caller); 0: one part shared by all.
  int thread_shares = 0;
  int connect_timeout_seconds = 3;
  int read_timeout_seconds = 10;
  int write_timeout_seconds = 10;
  bool log_statements = true;  // every statement with its arguments to standard output
};

// A cheap read-out of the pool, e.g. for metrics.
struct PoolStats {
  int size = 0;                         // the most connections the pool opens
  int idle = 0;                         // open and free
  int busy = 0;                         // open and in use (or being opened)
  int waiting = 0;                      // requests waiting for a free connection now
  std::uint64_t waits = 0;              // acquisitions that had to wait, since start
  std::uint64_t wait_microseconds = 0;  // their total waiting time
  std::uint64_t wait_timeouts = 0;      // waits that ended without a connection
};

class Engine final : public Executor {
 public:
  explicit Engine(EngineOptions options);
  ~Engine() override;

  // One statement on a pooled connection; retried once on a fresh connection when the connection
  // turned out to be broken (server gone away / lost).
  Result<ResultSet> Query(std::string_view sql, const std::vector<Value>& args) override;
  Result<ExecResult> Exec(std::string_view sql, const std::vector<Value>& args) override;
  // Retried like Query, but only while no row has been handed out.
  Result<std::size_t> Scan(std::string_view sql, const std::vector<Value>& args,
                           const RowVisitor& visit) override;
  Transaction Begin();
  // A read-only transaction whose snapshot is taken at its start, so that every read in it sees
  // the same committed state (START TRANSACTION WITH CONSISTENT SNAPSHOT).
  Transaction BeginSnapshot();

  const EngineOptions& Options() const { return options_; }
  PoolStats Stats() const;

 private:
  friend class Transaction;
  std::unique_ptr<Connection> Acquire(Error& err);
  // Opens a connection whose place in the pool is already counted.
  struct Part;
  std::unique_ptr<Connection> OpenCounted(Part& part, Error& err);
  // The caller's part: its I/O thread's share (claimed on first use) or the shared part.
  Part& PartForCaller();
  Transaction BeginWith(const char* statement, bool writes);
  void Release(std::unique_ptr<Connection> conn);
  struct Pool;
  EngineOptions options_;
  std::unique_ptr<Pool> pool_;
};

// The process's engine, created on first demand from the active database profile (double-checked
// under the database mutex). Ends the process with status 1 when the engine cannot be created.
Engine& InstanceDbMaster();
// Builds the engine from the active profile; called only by InstanceDbMaster.
std::unique_ptr<Engine> NewDbMaster();

}  // namespace cm::db
