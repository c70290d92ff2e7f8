#include "datasource/dbhelper.h"

#include <mysql.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "comm/fiber.h"
#include "conf/db.h"
#include "conf/project.h"
#include "datasource/connection.h"
#include "datasource/dsn.h"
#include "datasource/statement_log.h"
#include "metrics/metrics.h"

namespace cm::db {

int ResultSet::ColumnIndex(std::string_view name) const {
  if (!columns) return -1;
  for (std::size_t i = 0; i < columns->size(); ++i) {
    const std::string& c = (*columns)[i];
    if (c.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < c.size() && same; ++k) {
      same = std::tolower(static_cast<unsigned char>(c[k])) ==
             std::tolower(static_cast<unsigned char>(name[k]));
    }
    if (same) return static_cast<int>(i);
  }
  return -1;
}

// ---- pool

namespace {
// A request waiting for a connection when all of its part's are in use. Waiters are served in
// arrival order: a released connection (or, when it broke, the right to open one) is handed to
// the first waiter directly.
struct Waiter {
  FiberScheduler::Ticket ticket;  // a fiber's; none for a plain thread
  bool granted = false;
  std::unique_ptr<Connection> conn;  // null when granted the right to open one
};

// The serial numbers of engines, so that a thread's claims never mistake a new engine for an
// ended one at the same address.
std::atomic<std::uint64_t> g_engine_serial{0};
}  // namespace

// A part of the pool. Each I/O thread claims one share on its first request and is then its
// only user: taking and giving back a connection needs no lock and never wakes another thread,
// and a connection stays with one thread. Plain threads (start-up, tools, tests, the blocking
// pool) and I/O threads beyond the shares use the shared part, behind its mutex.
struct Engine::Part {
  Part(int index, int limit) : index(index), limit(limit) {}

  // Hands a connection (or the right to open one) to the first waiter; false when none waits.
  // Called with the part's lock held.
  bool HandOver(std::unique_ptr<Connection>& conn) {
    if (waiters.empty()) return false;
    Waiter* next = waiters.front();
    waiters.pop_front();
    next->granted = true;
    const bool has_connection = conn != nullptr;
    next->conn = std::move(conn);
    FiberScheduler* waiter_loop = next->ticket.scheduler;
    if (!waiter_loop) {
      released.notify_all();
    } else if (has_connection && index >= 0 && waiter_loop == RunningFiberScheduler()) {
      // A connection given back on its own thread's share (no lock held) goes to work at once:
      // the first waiter takes it and sends its statement before the giver goes on, not after
      // all the loop's other ready work, so the connection idles less between statements and
      // the hand-over costs no trip through the loop's queue.
      waiter_loop->WakeNow(next->ticket.id);
    } else {
      waiter_loop->Wake(next->ticket.id);
    }
    return true;
  }
  // The lock to take: the shared part's mutex; none for a share, which only its thread touches.
  std::mutex* Mutex() { return index < 0 ? &mutex : nullptr; }
  // Copies the sizes for Stats, which may read them from any thread.
  void Publish() {
    idle_count.store(static_cast<int>(idle.size()), std::memory_order_relaxed);
    open_count.store(open, std::memory_order_relaxed);
    waiting_count.store(static_cast<int>(waiters.size()), std::memory_order_relaxed);
  }

  const int index;  // of the share, -1 for the shared part
  const int limit;
  std::atomic<bool> claimed{false};  // a share: some I/O thread owns it
  std::mutex mutex;                  // the shared part only
  std::condition_variable released;  // the shared part's plain-thread waiters
  std::vector<std::unique_ptr<Connection>> idle;
  std::deque<Waiter*> waiters;
  int open = 0;  // connections in use or idle, and rights to open one handed to a waiter
  std::atomic<int> idle_count{0};
  std::atomic<int> open_count{0};
  std::atomic<int> waiting_count{0};
  std::atomic<std::uint64_t> waits{0};
  std::atomic<std::uint64_t> wait_microseconds{0};
  std::atomic<std::uint64_t> wait_timeouts{0};
};

struct Engine::Pool {
  std::uint64_t serial = ++g_engine_serial;
  std::unique_ptr<Part> shared;
  std::vector<std::shared_ptr<Part>> shares;
  std::unique_ptr<StatementLog> log;
};

Engine::Engine(EngineOptions options)
    : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  // The client library must be set up once before threads open connections.
  static std::once_flag library_ready;
  std::call_once(library_ready, [] { mysql_library_init(0, nullptr, nullptr); });
  if (options_.pool_size < 1) options_.pool_size = 1;
  if (options_.thread_shares < 0) options_.thread_shares = 0;
  // Each I/O thread gets an even share of all but one; the shared part keeps what is left, at
  // least one (so the pool opens pool_size connections at most, or one per part when smaller).
  const int share_size =
      options_.thread_shares ? std::max(1, (options_.pool_size - 1) / options_.thread_shares) : 0;
  for (int i = 0; i < options_.thread_shares; ++i)
    pool_->shares.push_back(std::make_shared<Part>(i, share_size));
  pool_->shared = std::make_unique<Part>(
      -1, std::max(1, options_.pool_size - share_size * options_.thread_shares));
  if (options_.log_statements) pool_->log = std::make_unique<StatementLog>();
}

Engine::~Engine() = default;

Engine::Part& Engine::PartForCaller() {
  if (pool_->shares.empty() || !RunningFiberScheduler()) return *pool_->shared;
  // The shares this thread holds, handed back when it ends (its fibers have ended by then).
  struct Claim {
    std::uint64_t engine;
    std::weak_ptr<Part> share;  // empty: every share was taken, the shared part serves
  };
  struct Claims {
    Claims() = default;
    Claims(const Claims&) = delete;
    Claims& operator=(const Claims&) = delete;
    ~Claims() {
      for (const Claim& claim : list)
        if (auto share = claim.share.lock()) share->claimed.store(false);
    }
    std::vector<Claim> list;
  };
  thread_local Claims claims;
  for (const Claim& claim : claims.list) {
    if (claim.engine != pool_->serial) continue;
    if (auto share = claim.share.lock()) return *share;
    return *pool_->shared;
  }
  std::erase_if(claims.list, [](const Claim& claim) { return claim.share.expired(); });
  Claim claim{pool_->serial, {}};
  for (const auto& share : pool_->shares) {
    bool free = false;
    if (share->claimed.compare_exchange_strong(free, true)) {
      claim.share = share;
      break;
    }
  }
  claims.list.push_back(claim);
  if (auto share = claim.share.lock()) return *share;
  return *pool_->shared;
}

namespace {
// The connection this thread used last (compared, never dereferenced). Taking it again keeps
// each thread talking to the same server thread, which the scheduler then keeps on one core:
// handing connections round between threads costs cross-core wake-ups on every statement.
thread_local const Connection* t_last_connection = nullptr;

// Records how long Acquire waited for a connection, on every way out.
class PoolWaitTimer {
 public:
  PoolWaitTimer() {
    if (metrics::Enabled()) started_ = std::chrono::steady_clock::now();
  }
  ~PoolWaitTimer() {
    if (started_ != std::chrono::steady_clock::time_point{})
      metrics::PoolWait(std::chrono::steady_clock::now() - started_);
  }
  PoolWaitTimer(const PoolWaitTimer&) = delete;
  PoolWaitTimer& operator=(const PoolWaitTimer&) = delete;

 private:
  std::chrono::steady_clock::time_point started_;
};

// The shared part's mutex; nothing for a share, which only its own thread touches.
class PartLock {
 public:
  explicit PartLock(std::mutex* mutex) : mutex_(mutex) { lock(); }
  ~PartLock() { unlock(); }
  PartLock(const PartLock&) = delete;
  PartLock& operator=(const PartLock&) = delete;
  void lock() {
    if (mutex_ && !held_) mutex_->lock();
    held_ = true;
  }
  void unlock() {
    if (mutex_ && held_) mutex_->unlock();
    held_ = false;
  }
  std::mutex* mutex() const { return mutex_; }

 private:
  std::mutex* mutex_;
  bool held_ = false;
};

void CountFailure(const Error& err, const Connection& conn) {
  if (err) metrics::StatementError(conn.LastErrno());
}
}  // namespace

std::unique_ptr<Connection> Engine::Acquire(Error& err) {
  PoolWaitTimer timer;
  Part& part = PartForCaller();
  PartLock lock(part.Mutex());
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::seconds(options_.connect_timeout_seconds + options_.read_timeout_seconds);
  for (;;) {
    auto& idle = part.idle;
    if (!idle.empty() && idle.back().get() != t_last_connection) {
      auto mine = std::find_if(idle.begin(), idle.end(),
                               [](const auto& c) { return c.get() == t_last_connection; });
      if (mine != idle.end()) std::iter_swap(mine, idle.end() - 1);
    }
    while (!idle.empty()) {
      std::unique_ptr<Connection> conn = std::move(idle.back());
      idle.pop_back();
      if (conn->Alive()) {
        part.Publish();
        t_last_connection = conn.get();
        return conn;
      }
      --part.open;  // closed by the server while idle
    }
    if (part.open < part.limit) {
      ++part.open;
      part.Publish();
      lock.unlock();
      return OpenCounted(part, err);
    }
    // All in use: wait in line. A fiber is suspended (its thread serves other requests), a
    // plain thread blocks.
    Waiter waiter;
    const auto wait_start = std::chrono::steady_clock::now();
    FiberScheduler* fiber = RunningFiberScheduler();
    if (fiber) waiter.ticket = fiber->NextTicket();
    part.waiters.push_back(&waiter);
    part.Publish();
    if (fiber) {
      lock.unlock();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      fiber->Suspend(std::max(left, std::chrono::milliseconds(0)));
      lock.lock();
    } else {
      std::unique_lock plain(*lock.mutex(), std::adopt_lock);
      part.released.wait_until(plain, deadline, [&] { return waiter.granted; });
      plain.release();
    }
    part.waits.fetch_add(1, std::memory_order_relaxed);
    part.wait_microseconds.fetch_add(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - wait_start)
                                       .count()),
        std::memory_order_relaxed);
    if (!waiter.granted) {
      part.wait_timeouts.fetch_add(1, std::memory_order_relaxed);
      part.waiters.erase(std::find(part.waiters.begin(), part.waiters.end(), &waiter));
      part.Publish();
      err = Error::Of("Error: no free database connection");
      return nullptr;
    }
    if (waiter.conn) {
      t_last_connection = waiter.conn.get();
      return std::move(waiter.conn);
    }
    lock.unlock();
    return OpenCounted(part, err);  // granted the place of a connection that broke
  }
}

std::unique_ptr<Connection> Engine::OpenCounted(Part& part, Error& err) {
  auto conn = Connection::Open(options_, pool_->log.get(), err);
  t_last_connection = conn.get();
  if (!conn) {
    PartLock lock(part.Mutex());
    // The place goes to the next waiter, who tries to open one in turn.
    std::unique_ptr<Connection> none;
    if (!part.HandOver(none)) --part.open;
    part.Publish();
    return conn;
  }
  conn->SetPoolPart(part.index);
  return conn;
}

void Engine::Release(std::unique_ptr<Connection> conn) {
  if (!conn) return;
  Part& part = conn->PoolPart() < 0 ? *pool_->shared
                                    : *pool_->shares[static_cast<std::size_t>(conn->PoolPart())];
  std::unique_ptr<Connection> broken;
  if (conn->Broken())
    broken = std::move(conn);  // closed outside the lock
  else
    conn->Touch();
  PartLock lock(part.Mutex());
  if (!part.HandOver(conn)) {
    if (broken)
      --part.open;
    else
      part.idle.push_back(std::move(conn));
  }
  part.Publish();
}

PoolStats Engine::Stats() const {
  PoolStats stats;
  stats.size = options_.pool_size;
  auto add = [&stats](const Part& part) {
    const int idle = part.idle_count.load(std::memory_order_relaxed);
    stats.idle += idle;
    stats.busy += part.open_count.load(std::memory_order_relaxed) - idle;
    stats.waiting += part.waiting_count.load(std::memory_order_relaxed);
    stats.waits += part.waits.load(std::memory_order_relaxed);
    stats.wait_microseconds += part.wait_microseconds.load(std::memory_order_relaxed);
    stats.wait_timeouts += part.wait_timeouts.load(std::memory_order_relaxed);
  };
  add(*pool_->shared);
  for (const auto& share : pool_->shares) add(*share);
  return stats;
}

// ---- statements outside a transaction

Result<ResultSet> Engine::Query(std::string_view sql, const std::vector<Value>& args) {
  for (int attempt = 0;; ++attempt) {
    Error err;
    auto conn = Acquire(err);
    if (!conn) return {{}, err};
    auto res = conn->Query(sql, args);
    CountFailure(res.err, *conn);
    // A read is safe to repeat on a fresh connection when the link broke.
    const bool retry = res.err && conn->Broken() && attempt == 0;
    Release(std::move(conn));
    if (!retry) return res;
  }
}

Result<std::size_t> Engine::Scan(std::string_view sql, const std::vector<Value>& args,
                                 const RowVisitor& visit) {
  for (int attempt = 0;; ++attempt) {
    Error err;
    auto conn = Acquire(err);
    if (!conn) return {0, err};
    auto res = conn->Scan(sql, args, visit);
    CountFailure(res.err, *conn);
    // Repeating a read whose rows were partly handed out would hand them out twice.
    const bool retry = res.err && conn->Broken() && res.value == 0 && attempt == 0;
    Release(std::move(conn));
    if (!retry) return res;
  }
}

Result<ExecResult> Engine::Exec(std::string_view sql, const std::vector<Value>& args) {
  for (int attempt = 0;; ++attempt) {
    Error err;
    auto conn = Acquire(err);
    if (!conn) return {{}, err};
    auto res = conn->Exec(sql, args);
    CountFailure(res.err, *conn);
    // A write is repeated only when it cannot have reached the server: repeating one that ran
    // would apply it twice.
    const bool retry = res.err && conn->Broken() && !conn->LastMayHaveRun() && attempt == 0;
    Release(std::move(conn));
    if (!retry) return res;
  }
}

// ---- transactions

// On a cluster node a writing transaction runs with autocommit off and marks itself in the
// session's marker table: should the node roll it back unannounced, the statements after that
// run in a new transaction that is never committed, and the missing mark tells.
namespace {
// The transaction starts with the node caught up with the cluster (START TRANSACTION waits
// for that under the sessions' wsrep_sync_wait=1), so that it sees what other nodes committed
// before it began, e.g. a contract created a moment ago through another instance. After that
// no read waits: a node that must apply another node's write to a row this transaction locked
// would wait for the read, and the read for it. The lock row taken first, certification and the
// node's rollback of the loser keep the decisions sound. Switching autocommit off inside the
// transaction does not end it.
constexpr std::string_view kMarkedStart = "START TRANSACTION";
constexpr std::string_view kMarkedBegin = "SET autocommit = 0, wsrep_sync_wait = 0";
constexpr std::string_view kMark = "INSERT INTO cm_txn_mark (id, v) VALUES (1, 1)";
constexpr std::string_view kStillMarked = "UPDATE cm_txn_mark SET v = 2 WHERE id = 1 AND v = 1";
constexpr std::string_view kReadMark = "SELECT v FROM cm_txn_mark WHERE id = 1";
constexpr std::string_view kRolledBack = "Error 1213: the cluster rolled the transaction back";
constexpr std::string_view kMarkCommitted = "DELETE FROM cm_txn_mark WHERE id = 1 AND v = 2";
// Also commits the delete of the mark.
constexpr std::string_view kMarkedEnd = "SET autocommit = 1, wsrep_sync_wait = DEFAULT";

Error BeginMarked(Connection& conn) {
  if (Error err = conn.Simple(kMarkedStart)) return err;
  if (Error err = conn.Simple(kMarkedBegin)) return err;
  auto marked = conn.Exec(kMark, {});
  // A session whose mark is left from before cannot be checked: it is closed.
  if (marked.err && !conn.Broken()) conn.MarkBroken();
  return marked.err;
}
}  // namespace

Transaction Engine::Begin() {
  return BeginWith("BEGIN", true);
}

Transaction Engine::BeginSnapshot() {
  return BeginWith("START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY", false);
}

Transaction Engine::BeginWith(const char* statement, bool writes) {
  for (int attempt = 0;; ++attempt) {
    Error err;
    auto conn = Acquire(err);
    if (!conn) return Transaction(*this, nullptr, err);
    const bool marked = writes && conn->Clustered();
    err = marked ? BeginMarked(*conn) : conn->Simple(statement);
    if (!err) return Transaction(*this, std::move(conn), {}, marked);
    const bool retry = conn->Broken() && attempt == 0;
    // A marked begin that failed halfway leaves nothing open on the pooled connection.
    if (marked && !conn->Broken() && (conn->Simple("ROLLBACK") || conn->Simple(kMarkedEnd)))
      conn->MarkBroken();
    Release(std::move(conn));
    if (!retry) return Transaction(*this, nullptr, err);
  }
}

Transaction::Transaction(Engine& engine, std::unique_ptr<Connection> conn, Error begin_error,
                         bool marked)
    : engine_(&engine),
      conn_(std::move(conn)),
      begin_error_(std::move(begin_error)),
      marked_(marked) {
  finished_ = static_cast<bool>(begin_error_);
}

Transaction::Transaction(Transaction&& other) noexcept
    : engine_(other.engine_),
      conn_(std::move(other.conn_)),
      begin_error_(std::move(other.begin_error_)),
      finished_(other.finished_),
      marked_(other.marked_),
      last_errno_(other.last_errno_) {
  other.finished_ = true;
}

Transaction::~Transaction() {
  Rollback();
}

namespace {
Error Finished(const Error& begin_error) {
  if (begin_error) return begin_error;
  return Error::Of("Error: the transaction has already ended");
}
}  // namespace

template <class Statement>
std::invoke_result_t<Statement&, Connection&> Transaction::RunStatement(Statement&& statement) {
  if (finished_ || !conn_) return {{}, Finished(begin_error_)};
  auto res = statement(*conn_);
  CountFailure(res.err, *conn_);
  if (res.err) {
    // A failed statement ends the transaction: what ran before it is undone now, and later
    // statements fail.
    last_errno_ = conn_->LastErrno();
    Rollback();
  }
  return res;
}

Result<ResultSet> Transaction::Query(std::string_view sql, const std::vector<Value>& args) {
  return RunStatement([&](Connection& conn) { return conn.Query(sql, args); });
}

Result<std::size_t> Transaction::Scan(std::string_view sql, const std::vector<Value>& args,
                                      const RowVisitor& visit) {
  return RunStatement([&](Connection& conn) { return conn.Scan(sql, args, visit); });
}

Result<ExecResult> Transaction::Exec(std::string_view sql, const std::vector<Value>& args) {
  return RunStatement([&](Connection& conn) { return conn.Exec(sql, args); });
}

Error Transaction::Commit() {
  if (finished_ || !conn_) return Finished(begin_error_);
  if (marked_) {
    auto still = Exec(kStillMarked, {});
    if (still.err) return still.err;
    if (still.value.affected_rows != 1) {
      Rollback();  // also undoes what ran after the loss
      return Lost(kRolledBack);
    }
  }
  Error err = conn_->Simple("COMMIT");
  if (err) {
    last_errno_ = conn_->LastErrno();
    Rollback();
    return err;
  }
  finished_ = true;
  if (marked_) {
    // The mark checked above is committed only if the transaction was, up to its COMMIT.
    auto committed = conn_->Exec(kMarkCommitted, {});
    if (committed.err || conn_->Simple(kMarkedEnd)) {
      conn_->MarkBroken();
      last_errno_ = conn_->LastErrno();
      engine_->Release(std::move(conn_));
      return committed.err ? committed.err : Error::Of("Error: the session could not be restored");
    }
    if (committed.value.affected_rows != 1) {
      engine_->Release(std::move(conn_));
      return Lost("Error 1213: the cluster rolled the transaction back before its commit");
    }
  }
  engine_->Release(std::move(conn_));
  return {};
}

bool Transaction::RolledBackUnannounced() {
  if (!marked_ || finished_ || !conn_) return false;
  auto mark = Query(kReadMark, {});
  if (mark.err) return last_errno_ == kErrDeadlock;
  if (!mark.value.rows.empty()) return false;
  Rollback();  // also undoes what ran after the loss
  Lost(kRolledBack);
  return true;
}

// A lost transaction is reported as the deadlock it was, so that callers retry it.
Error Transaction::Lost(std::string_view text) {
  last_errno_ = kErrDeadlock;
  metrics::StatementError(kErrDeadlock);
  return Error::Of(std::string(text));
}

void Transaction::Rollback() {
  if (finished_ || !conn_) return;
  finished_ = true;
  // A connection whose rollback failed is in an unknown state: it is closed, not reused.
  if (conn_->Simple("ROLLBACK") || (marked_ && conn_->Simple(kMarkedEnd))) conn_->MarkBroken();
  engine_->Release(std::move(conn_));
}

// ---- the process's engine

namespace {
std::atomic<Engine*> g_engine{nullptr};
std::mutex g_db_mutex;

[[noreturn]] void ExitNoEngine(const Error& err) {
  spdlog::logger log("dbhelper", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  log.set_pattern("%Y/%m/%d %H:%M:%S %v");
  log.error("dbhelper.NewDbMaster NewEngine error " + err.Text());
  log.flush();
  std::exit(1);
}
}  // namespace

std::unique_ptr<Engine> NewDbMaster() {
  // The engine is described by the connection text of the active profile; creating it checks
  // the text and sets up the pool without connecting.
  auto parsed = ParseDsn(BuildDsn(conf::DbMaster()));
  if (parsed.err) ExitNoEngine(parsed.err);
  EngineOptions options = std::move(parsed.value);
  const conf::Settings& settings = conf::Get();
  options.pool_size = settings.db_pool_size;
  options.thread_shares = settings.io_threads;
  options.connect_timeout_seconds = settings.db_timeout_seconds;
  options.read_timeout_seconds = settings.db_timeout_seconds;
  options.write_timeout_seconds = settings.db_timeout_seconds;
  options.log_statements = settings.log_sql;
  return std::make_unique<Engine>(std::move(options));
}

Engine& InstanceDbMaster() {
  if (Engine* engine = g_engine.load(std::memory_order_acquire)) return *engine;
  std::lock_guard lock(g_db_mutex);
  if (Engine* engine = g_engine.load(std::memory_order_relaxed)) return *engine;
  // The engine lives until the process ends and is never destroyed: request threads may still
  // use it while static objects are torn down at exit.
  Engine* engine = NewDbMaster().release();
  g_engine.store(engine, std::memory_order_release);
  metrics::SetPoolReadout([engine] {
    const PoolStats stats = engine->Stats();
    return metrics::PoolState{stats.idle, stats.busy};
  });
  return *engine;
}

}  // namespace cm::db
