#pragma once
// One MariaDB connection of the engine's pool, with its cache of server-side prepared statements.
// Private to the datasource layer.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "datasource/dbhelper.h"

struct st_mysql;

namespace cm {
class SocketWatch;
}

namespace cm::db {

class StatementLog;

class Connection {
 public:
  // Connects and prepares the session (utf8mb4, strict SQL mode, the process's time zone).
  // log may be null (statement log switched off); it must outlive the connection.
  static std::unique_ptr<Connection> Open(const EngineOptions& options, const StatementLog* log,
                                          Error& err);
  // Takes ownership of an open connection handle.
  Connection(st_mysql* mysql, const StatementLog* log);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement as a prepared statement; every result column is read as text.
  Result<ResultSet> Query(std::string_view sql, const std::vector<Value>& args);
  Result<ExecResult> Exec(std::string_view sql, const std::vector<Value>& args);
  // Runs one statement and hands each result row to visit as it is read; value is the number
  // of rows. visit must not use the connection.
  Result<std::size_t> Scan(std::string_view sql, const std::vector<Value>& args,
                           const RowVisitor& visit);
  // A statement without arguments or result over the text protocol (BEGIN, COMMIT, ROLLBACK).
  Error Simple(std::string_view sql);

  // Error number of the last failure (0 after a success).
  unsigned int LastErrno() const { return last_errno_; }
  // Whether the last failed statement may have reached the server (and so may have run).
  bool LastMayHaveRun() const { return last_may_have_run_; }
  // The server went away or the link broke: the connection must not be reused.
  bool Broken() const { return broken_; }
  void MarkBroken() { broken_ = true; }
  // Check before reusing an idle connection: the server has not closed it meanwhile. A
  // connection used within the last half second is taken as alive without a system call.
  bool Alive() const;
  // Records the end of a use (for Alive).
  void Touch() { last_used_ = std::chrono::steady_clock::now(); }
  // The server is a node of a multi-writer (Galera) cluster. Such a node may roll back an open
  // transaction for another node's commit without telling the next statement, which then runs
  // on its own; transactions on it check that they are still the one they began (see
  // Transaction). The session then holds the marker table those checks use.
  bool Clustered() const { return clustered_; }
  // The part of the engine's pool it belongs to (an I/O thread's share, or -1: the shared part).
  int PoolPart() const { return pool_part_; }
  void SetPoolPart(int part) { pool_part_ = part; }

 private:
  struct Prepared;
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  Prepared* Prepare(std::string_view sql, Error& err);
  using ColumnNames = std::shared_ptr<const std::vector<std::string>>;
  Error Run(std::string_view sql, const std::vector<Value>& args, const RowVisitor* visit,
            ExecResult* exec, ColumnNames* names);
  Error RunOnce(std::string_view sql, const std::vector<Value>& args, const RowVisitor* visit,
                ExecResult* exec, ColumnNames* names);
  // Points the statement's row view at the cells of the row just fetched.
  Error ReadCells(Prepared& p);
  Error Fail(unsigned int errnum, std::string_view message, bool may_have_run);
  // Finds whether the server is a cluster node, and prepares the session for it.
  Error DetectCluster();

  st_mysql* mysql_;
  // The socket's standing watch by the loop of the I/O thread that uses the connection.
  std::unique_ptr<SocketWatch> watch_;
  const StatementLog* log_;
  std::unordered_map<std::string, std::unique_ptr<Prepared>, StringHash, std::equal_to<>>
      statements_;
  unsigned int last_errno_ = 0;
  bool last_may_have_run_ = false;
  bool broken_ = false;
  bool clustered_ = false;
  int pool_part_ = -1;
  std::chrono::steady_clock::time_point last_used_ = std::chrono::steady_clock::now();
};

}  // namespace cm::db
