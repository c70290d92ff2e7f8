// Requests run as fibers on their connection's I/O thread: a request waiting for the database
// suspends only itself, the pool's waiters are served in order and time out, a connection broken
// in the middle of a statement is discarded, and a stop waits for suspended requests.
#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/fiber.h"
#include "conf/project.h"
#include "datasource/dbhelper.h"
#include "datasource/dsn.h"
#include "http/fiber_runner.h"
#include "http/router.h"
#include "http/server.h"
#include "support/http_client.h"
#include "support/sql_values.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace cm::http {
namespace {

using std::chrono::milliseconds;
using test::WaitUntil;

db::EngineOptions DbOptions(int pool_size, int timeout_seconds, int thread_shares = 0) {
  test::LoadTestSettings();
  auto parsed = db::ParseDsn(db::BuildDsn(conf::DbMaster()));
  EXPECT_FALSE(parsed.err) << parsed.err.Text();
  parsed.value.pool_size = pool_size;
  parsed.value.thread_shares = thread_shares;
  parsed.value.connect_timeout_seconds = timeout_seconds;
  parsed.value.read_timeout_seconds = timeout_seconds;
  parsed.value.write_timeout_seconds = timeout_seconds;
  parsed.value.log_statements = false;
  return parsed.value;
}

std::string Param(Context& ctx, std::string_view name) {
  for (const auto& [key, value] : ctx.QueryParams())
    if (key == name) return value;
  return {};
}

// Answers a statement's first cell, or its error with status 500.
void AnswerQuery(Context& ctx, db::Executor& ex, const std::string& sql,
                 const std::vector<db::Value>& args = {}) {
  auto rs = ex.Query(sql, args);
  if (rs.err) {
    ctx.SetStatus(500);
    return ctx.Write(rs.err.Text(), "text/plain");
  }
  ctx.Write(rs.value.rows.empty() || !rs.value.rows[0][0] ? "" : *rs.value.rows[0][0],
            "text/plain");
}

// A named database lock that the test holds on a connection of the test database, so that a
// statement waiting for it takes exactly as long as the test wants: until Release, or a minute
// (which only ends a hung test).
class HeldLock {
 public:
  HeldLock() : tx_(test::TestEngine().Begin()) {
    static std::atomic<int> serial{0};
    name_ = "cm-fiber-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    EXPECT_EQ(test::Scalar(tx_, "SELECT GET_LOCK('" + name_ + "', 0)"), "1");
  }
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  // A statement that waits for the lock, then lets it go at once and answers 7.
  std::string Waiting() const {
    return "SELECT GET_LOCK('" + name_ + "', 60) + RELEASE_LOCK('" + name_ + "') + 5";
  }
  // A statement that waits for the lock and keeps it (until its connection ends).
  std::string WaitingToKeep() const { return "DO GET_LOCK('" + name_ + "', 60)"; }
  // How many statements of the database server run the statement text now.
  static std::int64_t Running(const std::string& statement) {
    return test::ScalarInt("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = ?",
                           {statement});
  }
  void Release() {
    if (released_) return;
    released_ = true;
    test::Scalar(tx_, "SELECT RELEASE_LOCK('" + name_ + "')");
    EXPECT_FALSE(tx_.Commit());
  }

 private:
  db::Transaction tx_;
  std::string name_;
  bool released_ = false;
};

// An in-process server on one I/O thread (every request of the test shares it).
class OneThreadServer {
 public:
  explicit OneThreadServer(const Router& router) {
    ServerOptions options;
    options.address = "127.0.0.1";
    options.port = test::FreeLoopbackPort();
    options.io_threads = 1;
    options.worker_threads = 1;
    base = "http://127.0.0.1:" + std::to_string(options.port);
    server_ = std::make_unique<Server>(router, options);
    running_ = std::async(std::launch::async, [this] { return server_->Run(); });
    EXPECT_TRUE(WaitUntil([&] { return test::HttpRequestAt(base, "GET", "/ping").status == 200; }));
  }
  ~OneThreadServer() { Stop(); }
  Error Stop() {
    if (!running_.valid()) return {};
    server_->Stop();
    return running_.get();
  }
  // Whether the server still takes connections (a stop closes its listener first).
  bool Accepting() { return test::HttpRequestAt(base, "GET", "/ping").status != 0; }
  std::future<test::HttpResponse> Async(std::string target) {
    return std::async(std::launch::async,
                      [this, target] { return test::HttpRequestAt(base, "GET", target); });
  }
  std::string base;

 private:
  std::unique_ptr<Server> server_;
  std::future<Error> running_;
};

void AddPing(Router& router) {
  router.Handle("GET", "/ping", {[](Context& ctx) { ctx.Write("pong", "text/plain"); }});
}

TEST(FiberRequestTest, ASlowStatementDoesNotHoldUpOtherRequestsOnItsThread) {
  db::Engine engine(DbOptions(4, 10));
  HeldLock lock;
  Router router;
  AddPing(router);
  router.Handle("GET", "/slow", {[&](Context& ctx) { AnswerQuery(ctx, engine, lock.Waiting()); }});
  router.Handle("GET", "/fast", {[&](Context& ctx) { AnswerQuery(ctx, engine, "SELECT 42"); }});
  OneThreadServer server(router);

  auto slow = server.Async("/slow");
  ASSERT_TRUE(WaitUntil([&] { return HeldLock::Running(lock.Waiting()) == 1; }));
  for (int i = 0; i < 10; ++i) {
    auto fast = test::HttpRequestAt(server.base, "GET", "/fast");
    EXPECT_EQ(fast.status, 200);
    EXPECT_EQ(fast.body, "42");
  }
  // Ten database round trips done while the slow one still waits on the same thread.
  EXPECT_EQ(slow.wait_for(milliseconds(0)), std::future_status::timeout);
  lock.Release();
  auto answer = slow.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "7");
}

// The same with the pool as one shared part and as the I/O thread's own share.
class PoolWaitTest : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(FiberRequestTest, PoolWaitTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "ThreadShare" : "Shared"; });

TEST_P(PoolWaitTest, WaitersAreServedInOrderAndTimeOut) {
  // One connection; a waiter gives up after connect + read time-out (6 s here).
  db::Engine engine(DbOptions(1, 3, GetParam()));
  std::mutex mutex;
  std::vector<std::string> served;
  std::atomic<bool> held{false}, release{false};
  Router router;
  AddPing(router);
  // Takes the only connection and keeps it until the test lets go.
  router.Handle("GET", "/hold", {[&](Context& ctx) {
                  db::Transaction tx = engine.Begin();
                  held = true;
                  EXPECT_TRUE(WaitUntil([&] { return release.load(); }));
                  AnswerQuery(ctx, tx, "SELECT 1");
                }});
  // Each waiter's statement takes `ms` (0: answered at once); the order is that of the answers.
  router.Handle("GET", "/order", {[&](Context& ctx) {
                  const std::string n = Param(ctx, "n");
                  const double seconds = std::stoi(Param(ctx, "ms")) / 1000.0;
                  AnswerQuery(ctx, engine, "SELECT ?, SLEEP(?)", {n, seconds});
                  std::lock_guard lock(mutex);
                  served.push_back(n);
                }});
  OneThreadServer server(router);
  auto hold = [&] {
    held = false;
    release = false;
    auto holder = server.Async("/hold");
    EXPECT_TRUE(WaitUntil([&] { return held.load(); }));
    return holder;
  };

  auto queue_four = [&](const std::string& ms) {
    served.clear();
    auto holder = hold();
    // Each waiter is in line before the next one is sent.
    std::vector<std::future<test::HttpResponse>> waiting;
    for (const char* n : {"1", "2", "3", "4"}) {
      waiting.push_back(server.Async(std::string("/order?ms=") + ms + "&n=" + n));
      const int in_line = static_cast<int>(waiting.size());
      EXPECT_TRUE(WaitUntil([&] { return engine.Stats().waiting == in_line; })) << n;
    }
    release = true;
    EXPECT_EQ(holder.get().status, 200);
    for (auto& w : waiting) EXPECT_EQ(w.get().status, 200);
    std::lock_guard lock(mutex);
    return served;
  };
  // The connection goes to the waiters in arrival order.
  EXPECT_EQ(queue_four("30"), (std::vector<std::string>{"1", "2", "3", "4"}));
  // A waiter handed the connection may finish before the request that gave it back goes on,
  // but no further: the giver is never held up by a chain of waiters.
  const std::vector<std::string> quick = queue_four("0");
  ASSERT_EQ(quick.size(), 4u);
  for (int place = 0; place < 4; ++place)
    EXPECT_LE(std::abs(std::stoi(quick[place]) - 1 - place), 1) << "answered " << quick[place];

  // Held longer than a waiter may wait: the waiter fails with the pool's error, and the thread
  // serves other requests while it waits.
  auto long_holder = hold();
  auto late = server.Async("/order?ms=0&n=5");
  EXPECT_TRUE(WaitUntil([&] { return engine.Stats().waiting == 1; }));
  EXPECT_EQ(test::HttpRequestAt(server.base, "GET", "/ping").body, "pong");
  EXPECT_EQ(late.wait_for(milliseconds(0)), std::future_status::timeout)
      << "the waiter ended before the request beside it was answered";
  auto failed = late.get();
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Error: no free database connection");
  release = true;
  EXPECT_EQ(long_holder.get().status, 200);

  const db::PoolStats stats = engine.Stats();
  EXPECT_EQ(stats.size, 1);
  EXPECT_EQ(stats.idle + stats.busy, 1);
  EXPECT_EQ(stats.waiting, 0);
  EXPECT_EQ(stats.waits, 9u);
  EXPECT_EQ(stats.wait_timeouts, 1u);
  // The one that gave up waited its whole time-out.
  EXPECT_GE(stats.wait_microseconds, 6000000u);
}

// An I/O thread with its own share of the pool: a connection never goes to another thread, so
// a request waits for its thread's connection even while the other thread's one is idle.
TEST(FiberRequestTest, EachIoThreadKeepsItsOwnConnections) {
  db::Engine engine(DbOptions(2, 10, 2));
  auto connection_id = [](db::Executor& ex) { return test::Scalar(ex, "SELECT CONNECTION_ID()"); };
  std::promise<void> holding;
  std::atomic<bool> release{false};
  bool held_to_the_cap = false;
  std::string held_id, waiter_id, other_id;
  // Thread a holds its connection until thread b has been served.
  std::thread a([&] {
    boost::asio::io_context ioc(1);
    FiberRunner runner(ioc);
    SetThreadFiberScheduler(&runner);
    runner.Spawn([&] {
      db::Transaction tx = engine.Begin();
      held_id = connection_id(tx);
      runner.Spawn([&] { waiter_id = connection_id(engine); });
      holding.set_value();
      held_to_the_cap = !WaitUntil([&] { return release.load(); });
      EXPECT_FALSE(tx.Commit());
    });
    ioc.run();
    SetThreadFiberScheduler(nullptr);
  });
  holding.get_future().wait();
  std::thread b([&] {
    boost::asio::io_context ioc(1);
    FiberRunner runner(ioc);
    SetThreadFiberScheduler(&runner);
    runner.Spawn([&] { other_id = connection_id(engine); });
    ioc.run();
    SetThreadFiberScheduler(nullptr);
  });
  b.join();
  release = true;
  a.join();
  EXPECT_FALSE(held_to_the_cap) << "the other thread waited for the held connection";
  EXPECT_NE(held_id, test::kNoRow);
  EXPECT_EQ(waiter_id, held_id);  // waited for its own thread's connection
  EXPECT_NE(other_id, held_id);
  const db::PoolStats stats = engine.Stats();
  EXPECT_EQ(stats.idle, 2);
  EXPECT_EQ(stats.busy, 0);
  EXPECT_EQ(stats.waits, 1u);
}

// Runs body as a fiber on a fresh I/O thread of its own, to its end.
void RunOnOwnIoThread(const std::function<void()>& body) {
  std::thread thread([&] {
    boost::asio::io_context ioc(1);
    FiberRunner runner(ioc);
    SetThreadFiberScheduler(&runner);
    runner.Spawn(body);
    ioc.run();
    SetThreadFiberScheduler(nullptr);
  });
  thread.join();
}

// A connection's socket stays watched by its thread's loop between statements; a statement
// past the read time-out still fails in time, and a connection whose thread has ended serves
// the next thread that takes its share.
TEST(FiberRequestTest, WatchedConnectionsTimeOutAndOutliveTheirThread) {
  db::Engine engine(DbOptions(1, 1, 1));
  std::string first_id, second_id;
  Error timed_out;
  {
    // A statement that would wait a minute for the lock: only the read time-out ends it sooner.
    HeldLock lock;
    RunOnOwnIoThread([&] {
      EXPECT_NE(test::Scalar(engine, "SELECT CONNECTION_ID()"), test::kNoRow);
      timed_out = engine.Exec(lock.WaitingToKeep(), {}).err;
    });
  }
  EXPECT_TRUE(timed_out) << "a statement past the read time-out reported success";
  RunOnOwnIoThread([&] { first_id = test::Scalar(engine, "SELECT CONNECTION_ID()"); });
  RunOnOwnIoThread([&] { second_id = test::Scalar(engine, "SELECT CONNECTION_ID()"); });
  EXPECT_NE(first_id, test::kNoRow);
  EXPECT_EQ(second_id, first_id);  // the same connection, now watched by another loop
}

// A statement larger than the socket's send buffer has its fiber wait for writing; the
// connection's reads, watched all along, go on answering every statement after it.
TEST(FiberRequestTest, StatementsLargerThanTheSendBufferAreSentAndAnswered) {
  db::Engine engine(DbOptions(1, 10, 1));
  std::vector<std::string> answers;
  RunOnOwnIoThread([&] {
    const std::string big(4 << 20, 'x');
    for (int round = 0; round < 3; ++round) {
      for (const auto& [sql, args] : std::vector<std::pair<std::string, std::vector<db::Value>>>{
               {"SELECT LENGTH(?)", {big}}, {"SELECT ?", {std::int64_t{round}}}}) {
        auto rs = engine.Query(sql, args);
        ASSERT_FALSE(rs.err) << rs.err.Text();
        answers.push_back(rs.value.rows.at(0).at(0).value_or("NULL"));
      }
    }
  });
  EXPECT_EQ(answers, (std::vector<std::string>{"4194304", "0", "4194304", "1", "4194304", "2"}));
}

TEST(FiberRequestTest, AConnectionKilledMidStatementIsDiscarded) {
  db::Engine engine(DbOptions(1, 10));
  HeldLock lock;
  const std::string statement = lock.WaitingToKeep();  // ended by the kill, not by the lock
  boost::asio::io_context ioc(1);
  FiberRunner runner(ioc);
  SetThreadFiberScheduler(&runner);
  std::string before, after;
  Error killed;
  runner.Spawn([&] {
    before = test::Scalar(engine, "SELECT CONNECTION_ID()");
    // A write is not repeated after a broken link: the failure comes back.
    killed = engine.Exec(statement, {}).err;
    after = test::Scalar(engine, "SELECT CONNECTION_ID()");
  });
  const db::EngineOptions o = DbOptions(1, 10);
  std::thread kill([&] {
    std::string id;
    ASSERT_TRUE(WaitUntil([&] {
      id =
          test::Scalar("SELECT ID FROM information_schema.PROCESSLIST WHERE INFO = ?", {statement});
      return id != test::kNoRow;
    })) << "the statement never showed up";
    // KILL over the text protocol, as an administrator would type it.
    MYSQL* admin = mysql_init(nullptr);
    const unsigned int tcp = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(admin, MYSQL_OPT_PROTOCOL, &tcp);
    ASSERT_TRUE(mysql_real_connect(admin, o.host.c_str(), o.user.c_str(), o.password.c_str(),
                                   o.database.c_str(), static_cast<unsigned>(o.port), nullptr, 0))
        << mysql_error(admin);
    const std::string kill_sql = "KILL " + id;
    EXPECT_EQ(mysql_query(admin, kill_sql.c_str()), 0) << mysql_error(admin);
    mysql_close(admin);
  });
  ioc.run();
  kill.join();
  SetThreadFiberScheduler(nullptr);
  EXPECT_TRUE(killed) << "the killed statement reported success";
  EXPECT_NE(before, test::kNoRow);
  EXPECT_NE(after, test::kNoRow);
  EXPECT_NE(before, after);  // a fresh connection replaced the broken one
}

TEST(FiberRequestTest, StopWaitsForRequestsSuspendedOnTheDatabase) {
  db::Engine engine(DbOptions(2, 10));
  HeldLock lock;
  Router router;
  AddPing(router);
  router.Handle("GET", "/slow", {[&](Context& ctx) { AnswerQuery(ctx, engine, lock.Waiting()); }});
  OneThreadServer server(router);
  auto first = server.Async("/slow");
  auto second = server.Async("/slow");
  ASSERT_TRUE(WaitUntil([&] { return HeldLock::Running(lock.Waiting()) == 2; }));
  // The stop has taken effect (no new connection is taken) while both still wait.
  std::future<Error> stopped = std::async(std::launch::async, [&] { return server.Stop(); });
  EXPECT_TRUE(WaitUntil([&] { return !server.Accepting(); }));
  lock.Release();
  for (auto* pending : {&first, &second}) {
    auto answer = pending->get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "7");
  }
  EXPECT_FALSE(stopped.get());
}

}  // namespace
}  // namespace cm::http
