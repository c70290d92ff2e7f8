#include "datasource/connection.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <poll.h>

// The socket layer's declarations, which need mysql.h first.
#include <ma_pvio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "comm/datetime.h"
#include "comm/fiber.h"
#include "datasource/self_connect.h"
#include "datasource/socket_wait.h"
#include "datasource/statement_log.h"

namespace cm::db {
namespace {

// Statements kept prepared per connection; the server limits prepared statements per process
// (max_prepared_stmt_count), so a connection that collects more starts its cache afresh.
constexpr std::size_t kMaxCachedStatements = 256;
// First size of a result column's buffer; longer values are fetched again at their full size.
constexpr unsigned long kColumnBuffer = 256;
// Longer cells are read into a buffer of their column that is kept up to this size.
constexpr std::size_t kKeptLongCell = 64 * 1024;

bool IsLinkError(unsigned int errnum) {
  return errnum == CR_SERVER_GONE_ERROR || errnum == CR_SERVER_LOST ||
         errnum == CR_SERVER_LOST_EXTENDED;
}

std::string ErrorText(unsigned int errnum, std::string_view message) {
  std::string text = "Error " + std::to_string(errnum) + ": ";
  text += message;
  return text;
}

// "+08:00": the offset of the process's local time zone now, for the session's time_zone, so
// that CURRENT_TIMESTAMP and TIMESTAMP columns read back in local time.
std::string LocalOffset() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  long offset = tm.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  const int hours = static_cast<int>(offset / 3600 % 24);
  const int minutes = static_cast<int>(offset % 3600 / 60);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, hours, minutes);
  return buf;
}

// After sending a command, the client library reads at once, before the server can have
// answered: that receive finds nothing, and only then does the library ask to wait. A
// connection's socket methods are wrapped so that the first read after a send reports "nothing
// yet" without the system call; the wait then ends when the answer arrives and one receive takes
// it. Only the non-blocking calls use these two methods; a statement's send and its first read
// run in one go in one thread (no other fiber runs between them), so the thread remembers the
// socket it sent on last.
thread_local const MARIADB_PVIO* t_sent_on = nullptr;
const PVIO_METHODS* g_library_methods = nullptr;
PVIO_METHODS g_methods;  // the library's, with the two below in place
std::once_flag g_methods_made;

ssize_t WriteAndNote(MARIADB_PVIO* pvio, const uchar* buffer, size_t length) {
  const ssize_t sent = g_library_methods->async_write(pvio, buffer, length);
  if (sent > 0) t_sent_on = pvio;
  return sent;
}

ssize_t ReadAfterWait(MARIADB_PVIO* pvio, uchar* buffer, size_t length) {
  if (t_sent_on == pvio) {
    t_sent_on = nullptr;
    errno = EAGAIN;
    return -1;
  }
  return g_library_methods->async_read(pvio, buffer, length);
}

// Installs the methods above on a connected, unencrypted socket of the library's own kind.
void SkipReadRightAfterSend(MYSQL* mysql) {
  MARIADB_PVIO* pvio = mysql->net.pvio;
  if (!pvio || pvio->ctls || !pvio->methods || !pvio->methods->async_read ||
      !pvio->methods->async_write)
    return;
  std::call_once(g_methods_made, [pvio] {
    g_library_methods = pvio->methods;
    g_methods = *pvio->methods;
    g_methods.async_write = &WriteAndNote;
    g_methods.async_read = &ReadAfterWait;
  });
  if (pvio->methods == g_library_methods) pvio->methods = &g_methods;
}

// Waits for what a non-blocking call asked for: the socket's readiness and, with
// MYSQL_WAIT_TIMEOUT, at most the library's time-out (the read/write/connect time-outs).
// watch, when given, keeps the socket watched by the fiber's loop between waits.
int WaitFor(MYSQL* mysql, int status, std::unique_ptr<SocketWatch>* watch = nullptr) {
  const int timeout_ms =
      (status & MYSQL_WAIT_TIMEOUT) ? static_cast<int>(mysql_get_timeout_value_ms(mysql)) : -1;
  return WaitForSocket(mysql_get_socket(mysql), status & ~MYSQL_WAIT_TIMEOUT, timeout_ms, watch);
}

// Runs one call of the non-blocking API to its end: start() begins it and cont(ready) goes on
// once the socket is ready; both return what the call waits for next, 0 when it is done. Inside
// a request's fiber only the fiber waits, elsewhere the thread.
template <class Start, class Cont>
void RunToEnd(MYSQL* mysql, std::unique_ptr<SocketWatch>& watch, Start start, Cont cont) {
  int status = start();
  while (status != 0) status = cont(WaitFor(mysql, status, &watch));
}

int StmtFetch(MYSQL* mysql, std::unique_ptr<SocketWatch>& watch, MYSQL_STMT* stmt) {
  int rc = 0;
  RunToEnd(
      mysql, watch, [&] { return mysql_stmt_fetch_start(&rc, stmt); },
      [&](int ready) { return mysql_stmt_fetch_cont(&rc, stmt, ready); });
  return rc;
}

// Reads away what is left of a result (the server may still be sending rows).
void StmtFreeResult(MYSQL* mysql, std::unique_ptr<SocketWatch>& watch, MYSQL_STMT* stmt) {
  my_bool rc = 0;
  RunToEnd(
      mysql, watch, [&] { return mysql_stmt_free_result_start(&rc, stmt); },
      [&](int ready) { return mysql_stmt_free_result_cont(&rc, stmt, ready); });
}

}  // namespace

struct Connection::Prepared {
  MYSQL_STMT* stmt = nullptr;
  unsigned long param_count = 0;
  // Result columns: names and reusable fetch buffers (kept between executions).
  // A new list whenever the layout changes, so result sets handed out keep theirs.
  std::shared_ptr<const std::vector<std::string>> names =
      std::make_shared<const std::vector<std::string>>();
  std::size_t column_count = 0;
  std::vector<MYSQL_BIND> result_binds;
  std::vector<std::string> buffers;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
  // DATETIME and TIMESTAMP columns without fractions are fetched as MYSQL_TIME (their bind's
  // buffer type says so) and written as text here: the library's own conversion goes through
  // sprintf for every cell.
  std::vector<MYSQL_TIME> times;
  // The row handed to a visitor: views into the buffers above, into the time texts, or into
  // the full texts of cells longer than their buffer.
  std::vector<std::optional<std::string_view>> cells;
  std::vector<std::array<char, DateTime::kSqlSize>> time_texts;
  std::vector<std::string> long_cells;

  ~Prepared() {
    if (stmt) mysql_stmt_close(stmt);
  }

  // Reads the result layout and binds every column to be read as text.
  bool BindResult() {
    column_count = 0;
    names = std::make_shared<const std::vector<std::string>>();
    const unsigned int n = mysql_stmt_field_count(stmt);
    if (n == 0) return true;
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> meta(mysql_stmt_result_metadata(stmt),
                                                                  &mysql_free_result);
    if (!meta) return false;
    MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
    auto columns = std::make_shared<std::vector<std::string>>();
    for (unsigned int i = 0; i < n; ++i)
      columns->emplace_back(fields[i].name ? std::string_view(fields[i].name, fields[i].name_length)
                                           : std::string_view());
    names = std::move(columns);
    column_count = n;
    result_binds.assign(n, MYSQL_BIND{});
    buffers.assign(n, std::string(kColumnBuffer, '\0'));
    lengths.assign(n, 0);
    nulls.assign(n, 0);
    times.assign(n, MYSQL_TIME{});
    cells.assign(n, std::nullopt);
    time_texts.assign(n, {});
    long_cells.assign(n, {});
    for (unsigned int i = 0; i < n; ++i) {
      MYSQL_BIND& b = result_binds[i];
      const bool is_time =
          (fields[i].type == MYSQL_TYPE_DATETIME || fields[i].type == MYSQL_TYPE_TIMESTAMP) &&
          fields[i].decimals == 0;
      b.buffer_type = is_time ? MYSQL_TYPE_DATETIME : MYSQL_TYPE_STRING;
      b.buffer = is_time ? static_cast<void*>(&times[i]) : buffers[i].data();
      b.buffer_length = is_time ? sizeof(MYSQL_TIME) : kColumnBuffer;
      b.length = &lengths[i];
      b.is_null = &nulls[i];
    }
    DropColumnTexts();
    return mysql_stmt_bind_result(stmt, result_binds.data()) == 0;
  }

  // The server does not resend a prepared statement's result layout with each execution, and
  // the client library then copies the statement's column descriptions for every execution: six
  // names per column (a fifth of the instructions of a request that reads one 32-column row).
  // The names are read once above; what an execution reads of a column is its type, length and
  // flags, so the statement's own descriptions keep only those.
  void DropColumnTexts() {
    for (unsigned int i = 0; i < stmt->field_count; ++i) {
      MYSQL_FIELD& field = stmt->fields[i];
      field.name = field.org_name = field.table = field.org_table = nullptr;
      field.db = field.catalog = field.def = nullptr;
      field.name_length = field.org_name_length = field.table_length = 0;
      field.org_table_length = field.db_length = field.catalog_length = field.def_length = 0;
    }
  }
};

std::unique_ptr<Connection> Connection::Open(const EngineOptions& options, const StatementLog* log,
                                             Error& err) {
  MYSQL* mysql = mysql_init(nullptr);
  if (!mysql) {
    err = Error::Of("Error: out of memory for a database connection");
    return nullptr;
  }
  const unsigned int connect_timeout = static_cast<unsigned int>(options.connect_timeout_seconds);
  const unsigned int read_timeout = static_cast<unsigned int>(options.read_timeout_seconds);
  const unsigned int write_timeout = static_cast<unsigned int>(options.write_timeout_seconds);
  // TCP even for "localhost", so that the configured port is the one used.
  const unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
  mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // Every call may then wait without blocking the thread (see RunToEnd).
  mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr);
  MYSQL* connected = nullptr;
  int status = mysql_real_connect_start(
      &connected, mysql, options.host.c_str(), options.user.c_str(), options.password.c_str(),
      options.database.c_str(), static_cast<unsigned int>(options.port), nullptr, 0);
  while (status != 0) {
    // With nothing listening on the database's port, the attempt can connect to itself; that
    // socket would hold the port the database needs to start again.
    if (ConnectedToItself(mysql_get_socket(mysql))) {
      err = Error::Of(ErrorText(CR_CONN_HOST_ERROR, "Can't connect to server on '" + options.host +
                                                        "' (the connection reached itself)"));
      mysql_close(mysql);
      return nullptr;
    }
    status = mysql_real_connect_cont(&connected, mysql, WaitFor(mysql, status));
  }
  if (!connected) {
    err = Error::Of(ErrorText(mysql_errno(mysql), mysql_error(mysql)));
    mysql_close(mysql);
    return nullptr;
  }
  SkipReadRightAfterSend(mysql);
  auto conn = std::make_unique<Connection>(mysql, log);
  // Strict mode: an over-long or malformed value fails instead of being cut or zeroed.
  err = conn->Simple("SET time_zone = '" + LocalOffset() +
                     "', sql_mode = 'STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,"
                     "NO_ENGINE_SUBSTITUTION'");
  if (err) return nullptr;
  err = conn->DetectCluster();
  if (err) return nullptr;
  return conn;
}

Error Connection::DetectCluster() {
  auto wsrep = Query("SELECT @@wsrep_on", {});
  // A server built without cluster support does not know the variable.
  if (wsrep.err) return last_errno_ == ER_UNKNOWN_SYSTEM_VARIABLE ? Error{} : wsrep.err;
  const auto& rows = wsrep.value.rows;
  clustered_ = !rows.empty() && rows.front().front() && *rows.front().front() == "1";
  if (!clustered_) return {};
  // A temporary table: private to the session, never replicated, and its rows are undone with
  // the transaction that wrote them.
  return Simple(
      "CREATE TEMPORARY TABLE cm_txn_mark (id TINYINT NOT NULL PRIMARY KEY, "
      "v TINYINT NOT NULL) ENGINE=InnoDB");
}

Connection::Connection(MYSQL* mysql, const StatementLog* log) : mysql_(mysql), log_(log) {}

Connection::~Connection() {
  statements_.clear();  // statements close before their connection
  watch_.reset();       // the loop lets go of the socket before it closes
  mysql_close(mysql_);
}

bool Connection::Alive() const {
  if (broken_) return false;
  if (std::chrono::steady_clock::now() - last_used_ < std::chrono::milliseconds(500)) return true;
  // An idle connection has nothing to read; a readable socket means the server closed it.
  pollfd pfd{};
  pfd.fd = mysql_get_socket(mysql_);
  pfd.events = POLLIN | POLLRDHUP;
  return pfd.fd >= 0 && ::poll(&pfd, 1, 0) == 0;
}

Error Connection::Fail(unsigned int errnum, std::string_view message, bool may_have_run) {
  last_errno_ = errnum;
  last_may_have_run_ = may_have_run;
  if (IsLinkError(errnum)) broken_ = true;
  return Error::Of(errnum ? ErrorText(errnum, message) : "Error: " + std::string(message));
}

Error Connection::Simple(std::string_view sql) {
  const auto start = std::chrono::steady_clock::now();
  int rc = 0;
  RunToEnd(
      mysql_, watch_, [&] { return mysql_real_query_start(&rc, mysql_, sql.data(), sql.size()); },
      [&](int ready) { return mysql_real_query_cont(&rc, mysql_, ready); });
  if (log_) log_->Write(sql, {}, std::chrono::steady_clock::now() - start);
  if (rc != 0) return Fail(mysql_errno(mysql_), mysql_error(mysql_), true);
  last_errno_ = 0;
  return {};
}

Connection::Prepared* Connection::Prepare(std::string_view sql, Error& err) {
  if (auto it = statements_.find(sql); it != statements_.end()) return it->second.get();
  if (statements_.size() >= kMaxCachedStatements) statements_.clear();
  auto prepared = std::make_unique<Prepared>();
  prepared->stmt = mysql_stmt_init(mysql_);
  if (!prepared->stmt) {
    err = Fail(mysql_errno(mysql_), mysql_error(mysql_), false);
    return nullptr;
  }
  int rc = 0;
  MYSQL_STMT* stmt = prepared->stmt;
  RunToEnd(
      mysql_, watch_, [&] { return mysql_stmt_prepare_start(&rc, stmt, sql.data(), sql.size()); },
      [&](int ready) { return mysql_stmt_prepare_cont(&rc, stmt, ready); });
  if (rc != 0) {
    err = Fail(mysql_stmt_errno(prepared->stmt), mysql_stmt_error(prepared->stmt), false);
    return nullptr;
  }
  prepared->param_count = mysql_stmt_param_count(prepared->stmt);
  if (!prepared->BindResult()) {
    err = Fail(mysql_stmt_errno(prepared->stmt), mysql_stmt_error(prepared->stmt), false);
    return nullptr;
  }
  Prepared* raw = prepared.get();
  statements_.emplace(std::string(sql), std::move(prepared));
  return raw;
}

Error Connection::ReadCells(Prepared& p) {
  for (std::size_t i = 0; i < p.column_count; ++i) {
    std::optional<std::string_view>& cell = p.cells[i];
    if (p.nulls[i]) {
      cell.reset();
    } else if (p.result_binds[i].buffer_type == MYSQL_TYPE_DATETIME) {
      const MYSQL_TIME& t = p.times[i];
      const DateTime time{static_cast<int>(t.year),   static_cast<int>(t.month),
                          static_cast<int>(t.day),    static_cast<int>(t.hour),
                          static_cast<int>(t.minute), static_cast<int>(t.second)};
      auto& text = p.time_texts[i];
      if (time.WriteSql(text.data())) {
        cell.emplace(text.data(), text.size());
      } else {
        cell.emplace(p.long_cells[i] = time.ToSql());
      }
    } else if (p.lengths[i] <= kColumnBuffer) {
      cell.emplace(p.buffers[i].data(), p.lengths[i]);
    } else {
      // Longer than the buffer: fetch this column again at its full length.
      std::string& full_text = p.long_cells[i];
      full_text.resize(p.lengths[i]);
      MYSQL_BIND full{};
      unsigned long length = 0;
      full.buffer_type = MYSQL_TYPE_STRING;
      full.buffer = full_text.data();
      full.buffer_length = full_text.size();
      full.length = &length;
      if (mysql_stmt_fetch_column(p.stmt, &full, static_cast<unsigned int>(i), 0) != 0) {
        const unsigned int errnum = mysql_stmt_errno(p.stmt);
        std::string message = mysql_stmt_error(p.stmt);
        StmtFreeResult(mysql_, watch_, p.stmt);
        return Fail(errnum, message, true);
      }
      cell.emplace(full_text);
    }
  }
  return {};
}

Error Connection::Run(std::string_view sql, const std::vector<Value>& args, const RowVisitor* visit,
                      ExecResult* exec, ColumnNames* names) {
  Error err = RunOnce(sql, args, visit, exec, names);
  if (!err || last_errno_ != CR_NEW_STMT_METADATA) return err;
  // Columns were added to or dropped from the statement's tables since it was prepared, and the
  // library refuses rows of another width: prepare it afresh and read again (only statements
  // with rows meet this, and no row has been handed out yet).
  if (auto it = statements_.find(sql); it != statements_.end()) statements_.erase(it);
  return RunOnce(sql, args, visit, exec, names);
}

Error Connection::RunOnce(std::string_view sql, const std::vector<Value>& args,
                          const RowVisitor* visit, ExecResult* exec, ColumnNames* names) {
  // The clock is read only for the statement log.
  const auto start =
      log_ ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  Error err;
  Prepared* p = Prepare(sql, err);
  if (!p) {
    if (log_) log_->Write(sql, args, std::chrono::steady_clock::now() - start);
    return err;
  }
  if (p->param_count != args.size()) {
    return Fail(0,
                "statement takes " + std::to_string(p->param_count) + " arguments, " +
                    std::to_string(args.size()) + " given",
                false);
  }

  // Parameters point into args (the library only reads them) or into local copies.
  // Most statements bind a few values: those binds live on the stack.
  constexpr std::size_t kInlineBinds = 8;
  std::array<MYSQL_BIND, kInlineBinds> inline_binds{};
  std::vector<MYSQL_BIND> heap_binds;
  if (args.size() > kInlineBinds) heap_binds.assign(args.size(), MYSQL_BIND{});
  MYSQL_BIND* binds = args.size() > kInlineBinds ? heap_binds.data() : inline_binds.data();
  std::vector<std::string> times;  // text of DateTime arguments; never reallocated once bound
  if (std::any_of(args.begin(), args.end(),
                  [](const Value& v) { return std::holds_alternative<DateTime>(v); })) {
    times.reserve(args.size());
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    MYSQL_BIND& b = binds[i];
    const Value& v = args[i];
    auto bind_text = [&b](const std::string& text) {
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = const_cast<char*>(text.data());
      b.buffer_length = text.size();
    };
    if (std::holds_alternative<Null>(v)) {
      b.buffer_type = MYSQL_TYPE_NULL;
    } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = const_cast<std::int64_t*>(n);
    } else if (const auto* d = std::get_if<double>(&v)) {
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = const_cast<double*>(d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      bind_text(*s);
    } else if (const auto* t = std::get_if<DateTime>(&v)) {
      bind_text(times.emplace_back(t->ToSql()));
    } else {
      bind_text(std::get<Masked>(v).text);
    }
  }
  if (!args.empty() && mysql_stmt_bind_param(p->stmt, binds) != 0) {
    return Fail(mysql_stmt_errno(p->stmt), mysql_stmt_error(p->stmt), false);
  }

  int rc = 0;
  RunToEnd(
      mysql_, watch_, [&] { return mysql_stmt_execute_start(&rc, p->stmt); },
      [&](int ready) { return mysql_stmt_execute_cont(&rc, p->stmt, ready); });
  if (rc != 0) {
    const unsigned int errnum = mysql_stmt_errno(p->stmt);
    if (log_) log_->Write(sql, args, std::chrono::steady_clock::now() - start);
    // The rows of a refused layout are still on their way: read them away, or the connection's
    // next statement finds them.
    if (errnum == CR_NEW_STMT_METADATA) StmtFreeResult(mysql_, watch_, p->stmt);
    // "Gone away" is reported when the statement could not be sent at all.
    return Fail(errnum, mysql_stmt_error(p->stmt), errnum != CR_SERVER_GONE_ERROR);
  }

  // The server re-prepares a statement whose tables changed; follow a changed result layout.
  if (mysql_stmt_field_count(p->stmt) != p->column_count && !p->BindResult()) {
    StmtFreeResult(mysql_, watch_, p->stmt);
    return Fail(mysql_stmt_errno(p->stmt), mysql_stmt_error(p->stmt), true);
  }
  if (p->column_count != 0) {
    if (names) *names = p->names;
    for (;;) {
      const int f = StmtFetch(mysql_, watch_, p->stmt);
      if (f == MYSQL_NO_DATA) break;
      if (f == 1) {
        unsigned int errnum = mysql_stmt_errno(p->stmt);
        std::string message = mysql_stmt_error(p->stmt);
        // An error that ends a result midway (e.g. a cluster aborting the transaction, 1213)
        // is recorded on the connection, not on the statement.
        if (errnum == 0) {
          errnum = mysql_errno(mysql_);
          message = mysql_error(mysql_);
        }
        StmtFreeResult(mysql_, watch_, p->stmt);
        return Fail(errnum, message, true);
      }
      if (!visit) continue;
      if (Error err = ReadCells(*p)) return err;
      (*visit)(p->cells);
    }
    StmtFreeResult(mysql_, watch_, p->stmt);
    // A statement stays prepared for the connection's life: it does not keep a large text's
    // buffer after the rows that needed it.
    for (std::string& text : p->long_cells)
      if (text.capacity() > kKeptLongCell) std::string().swap(text);
  }
  if (exec) {
    exec->affected_rows = mysql_stmt_affected_rows(p->stmt);
    exec->last_insert_id = mysql_stmt_insert_id(p->stmt);
  }
  if (log_) log_->Write(sql, args, std::chrono::steady_clock::now() - start);
  last_errno_ = 0;
  return {};
}

Result<ResultSet> Connection::Query(std::string_view sql, const std::vector<Value>& args) {
  Result<ResultSet> out;
  ResultSet& rs = out.value;
  const RowVisitor collect = [&rs](RowView cells) {
    Row& row = rs.rows.emplace_back(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (cells[i]) row[i].emplace(*cells[i]);
  };
  out.err = Run(sql, args, &collect, nullptr, &rs.columns);
  if (out.err) out.value = {};
  return out;
}

Result<std::size_t> Connection::Scan(std::string_view sql, const std::vector<Value>& args,
                                     const RowVisitor& visit) {
  Result<std::size_t> out{0, {}};
  const RowVisitor count_and_visit = [&](RowView cells) {
    ++out.value;
    visit(cells);
  };
  out.err = Run(sql, args, &count_and_visit, nullptr, nullptr);
  return out;
}

Result<ExecResult> Connection::Exec(std::string_view sql, const std::vector<Value>& args) {
  Result<ExecResult> out;
  out.err = Run(sql, args, nullptr, &out.value, nullptr);
  return out;
}

}  // namespace cm::db
