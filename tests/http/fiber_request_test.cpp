// Requests run as fibers on their connection's I/O thread: a request waiting for the database
// suspends only itself, the pool's waiters are served in order and time out, a connection broken
// in the middle of a statement is discarded, and a stop waits for suspended requests.
#include <gtest/gtest.h>
#include <mysql.h>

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
#include "support/test_env.h"

namespace cm::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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
    for (int i = 0; i < 300 && test::HttpRequestAt(base, "GET", "/ping").status != 200; ++i)
      std::this_thread::sleep_for(milliseconds(10));
  }
  ~OneThreadServer() { Stop(); }
  Error Stop() {
    if (!running_.valid()) return {};
    server_->Stop();
    return running_.get();
  }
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
  Router router;
  AddPing(router);
  router.Handle("GET", "/sleep",
                {[&](Context& ctx) { AnswerQuery(ctx, engine, "SELECT SLEEP(1) + 7"); }});
  router.Handle("GET", "/fast", {[&](Context& ctx) { AnswerQuery(ctx, engine, "SELECT 42"); }});
  OneThreadServer server(router);

  const auto start = Clock::now();
  auto slow = server.Async("/sleep");
  std::this_thread::sleep_for(milliseconds(100));
  for (int i = 0; i < 10; ++i) {
    auto fast = test::HttpRequestAt(server.base, "GET", "/fast");
    EXPECT_EQ(fast.status, 200);
    EXPECT_EQ(fast.body, "42");
  }
  // Ten database round trips done while the slow one still waits on the same thread.
  EXPECT_LT(Clock::now() - start, milliseconds(800));
  auto answer = slow.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "7");
  EXPECT_GE(Clock::now() - start, milliseconds(1000));
}

// The same with the pool as one shared part and as the I/O thread's own share.
class PoolWaitTest : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(FiberRequestTest, PoolWaitTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "ThreadShare" : "Shared"; });

TEST_P(PoolWaitTest, WaitersAreServedInOrderAndTimeOut) {
  // One connection; a waiter gives up after connect + read time-out (2 s here).
  db::Engine engine(DbOptions(1, 1, GetParam()));
  std::mutex mutex;
  std::vector<std::string> served;
  Router router;
  AddPing(router);
  router.Handle("GET", "/hold", {[&](Context& ctx) {
                  db::Transaction tx = engine.Begin();
                  SleepFor(milliseconds(std::stoi(Param(ctx, "ms"))));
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

  auto queue_four = [&](const std::string& ms) {
    served.clear();
    auto holder = server.Async("/hold?ms=600");
    std::this_thread::sleep_for(milliseconds(150));
    std::vector<std::future<test::HttpResponse>> waiting;
    for (const char* n : {"1", "2", "3", "4"}) {
      waiting.push_back(server.Async(std::string("/order?ms=") + ms + "&n=" + n));
      std::this_thread::sleep_for(milliseconds(60));
    }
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
  // serves other requests meanwhile.
  auto long_holder = server.Async("/hold?ms=3000");
  std::this_thread::sleep_for(milliseconds(150));
  const auto start = Clock::now();
  auto late = server.Async("/order?ms=0&n=5");
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(test::HttpRequestAt(server.base, "GET", "/ping").body, "pong");
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  auto failed = late.get();
  const auto waited = Clock::now() - start;
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Error: no free database connection");
  EXPECT_GE(waited, milliseconds(1800));
  EXPECT_LT(waited, milliseconds(2900));
  EXPECT_EQ(long_holder.get().status, 200);

  const db::PoolStats stats = engine.Stats();
  EXPECT_EQ(stats.size, 1);
  EXPECT_EQ(stats.idle + stats.busy, 1);
  EXPECT_EQ(stats.waiting, 0);
  EXPECT_EQ(stats.waits, 9u);
  EXPECT_EQ(stats.wait_timeouts, 1u);
  EXPECT_GE(stats.wait_microseconds, 1800000u);
}

// An I/O thread with its own share of the pool: a connection never goes to another thread, so
// a request waits for its thread's connection even while the other thread's one is idle.
TEST(FiberRequestTest, EachIoThreadKeepsItsOwnConnections) {
  db::Engine engine(DbOptions(2, 10, 2));
  auto connection_id = [&engine](db::Executor& ex) {
    auto rs = ex.Query("SELECT CONNECTION_ID()", {});
    EXPECT_FALSE(rs.err) << rs.err.Text();
    return rs.err ? std::string() : *rs.value.rows.at(0).at(0);
  };
  std::promise<void> holding;
  std::string held_id, waiter_id, other_id;
  Clock::duration other_took{};
  std::thread a([&] {
    boost::asio::io_context ioc(1);
    FiberRunner runner(ioc);
    SetThreadFiberScheduler(&runner);
    runner.Spawn([&] {
      db::Transaction tx = engine.Begin();
      held_id = connection_id(tx);
      runner.Spawn([&] { waiter_id = connection_id(engine); });
      holding.set_value();
      SleepFor(milliseconds(800));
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
    runner.Spawn([&] {
      const auto start = Clock::now();
      other_id = connection_id(engine);
      other_took = Clock::now() - start;
    });
    ioc.run();
    SetThreadFiberScheduler(nullptr);
  });
  b.join();
  a.join();
  EXPECT_LT(other_took, milliseconds(500));  // the other thread did not wait for the held one
  EXPECT_FALSE(held_id.empty());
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
  Clock::duration took{};
  RunOnOwnIoThread([&] {
    auto rs = engine.Query("SELECT CONNECTION_ID()", {});
    ASSERT_FALSE(rs.err) << rs.err.Text();
    const auto start = Clock::now();
    timed_out = engine.Exec("DO SLEEP(4)", {}).err;
    took = Clock::now() - start;
  });
  EXPECT_TRUE(timed_out) << "a statement past the read time-out reported success";
  EXPECT_LT(took, milliseconds(3900));
  RunOnOwnIoThread(
      [&] { first_id = *engine.Query("SELECT CONNECTION_ID()", {}).value.rows.at(0).at(0); });
  RunOnOwnIoThread([&] {
    auto rs = engine.Query("SELECT CONNECTION_ID()", {});
    ASSERT_FALSE(rs.err) << rs.err.Text();
    second_id = *rs.value.rows.at(0).at(0);
  });
  EXPECT_FALSE(first_id.empty());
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
  db::Engine killer(DbOptions(1, 10));
  boost::asio::io_context ioc(1);
  FiberRunner runner(ioc);
  SetThreadFiberScheduler(&runner);
  std::string before, after;
  Error killed;
  runner.Spawn([&] {
    before = *engine.Query("SELECT CONNECTION_ID()", {}).value.rows.at(0).at(0);
    // A write is not repeated after a broken link: the failure comes back.
    killed = engine.Exec("DO SLEEP(5)", {}).err;
    after = *engine.Query("SELECT CONNECTION_ID()", {}).value.rows.at(0).at(0);
  });
  const db::EngineOptions o = DbOptions(1, 10);
  std::thread kill([&] {
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(milliseconds(50));
      auto rs = killer.Query(
          "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO = 'DO SLEEP(5)'", {});
      if (!rs.err && !rs.value.rows.empty()) {
        // KILL over the text protocol, as an administrator would type it.
        MYSQL* admin = mysql_init(nullptr);
        const unsigned int tcp = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(admin, MYSQL_OPT_PROTOCOL, &tcp);
        ASSERT_TRUE(mysql_real_connect(admin, o.host.c_str(), o.user.c_str(), o.password.c_str(),
                                       o.database.c_str(), static_cast<unsigned>(o.port), nullptr,
                                       0))
            << mysql_error(admin);
        const std::string kill_sql = "KILL " + *rs.value.rows[0][0];
        EXPECT_EQ(mysql_query(admin, kill_sql.c_str()), 0) << mysql_error(admin);
        mysql_close(admin);
        return;
      }
    }
    ADD_FAILURE() << "the statement never showed up";
  });
  const auto start = Clock::now();
  ioc.run();
  kill.join();
  SetThreadFiberScheduler(nullptr);
  EXPECT_LT(Clock::now() - start, milliseconds(4000));
  EXPECT_TRUE(killed) << "the killed statement reported success";
  EXPECT_FALSE(before.empty());
  EXPECT_FALSE(after.empty());
  EXPECT_NE(before, after);  // a fresh connection replaced the broken one
}

TEST(FiberRequestTest, StopWaitsForRequestsSuspendedOnTheDatabase) {
  db::Engine engine(DbOptions(2, 10));
  Router router;
  AddPing(router);
  router.Handle("GET", "/sleep",
                {[&](Context& ctx) { AnswerQuery(ctx, engine, "SELECT SLEEP(1) + 7"); }});
  OneThreadServer server(router);
  auto first = server.Async("/sleep");
  auto second = server.Async("/sleep");
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(server.Stop());
  for (auto* pending : {&first, &second}) {
    auto answer = pending->get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "7");
  }
}

}  // namespace
}  // namespace cm::http
