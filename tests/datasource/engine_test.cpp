// The engine: session settings, broken connections, the process engine, the connection text and
// the statement log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "conf/project.h"
#include "datasource/dbhelper.h"
#include "datasource/dsn.h"
#include "datasource/statement_log.h"
#include "datasource/store.h"
#include "models/cm_project_account.h"
#include "support/sql_values.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace cm {
namespace {

// Builds the connection text from the master profile and parses it back, so every engine made here
// also passes through BuildDsn and ParseDsn. A parse error is reported with EXPECT, which does not
// stop the test, and the options are returned anyway. The result is a copy that callers may alter.
// A pool of two lets a transaction hold one connection while the engine still has room for
// another.
db::EngineOptions TestOptions() {
  test::LoadTestSettings();
  auto parsed = db::ParseDsn(db::BuildDsn(conf::DbMaster()));
  EXPECT_FALSE(parsed.err) << parsed.err.Text();
  parsed.value.pool_size = 2;
  parsed.value.log_statements = false;
  return parsed.value;
}

// Takes the Executor base, so the same helper reads through an engine or through an open
// transaction.
std::string One(db::Executor& ex, const std::string& sql) {
  return test::Scalar(ex, sql);
}

TEST(EngineTest, SessionIsUtf8mb4StrictAndInLocalTime) {
  db::Engine engine(TestOptions());
  EXPECT_EQ(One(engine, "SELECT @@character_set_connection"), "utf8mb4");
  // sql_mode is one comma-separated list, so the flag is searched for rather than compared. With
  // it, a value that does not fit its column is an error instead of being cut short with a
  // warning.
  EXPECT_NE(One(engine, "SELECT @@sql_mode").find("STRICT_TRANS_TABLES"), std::string::npos);
  // NOW() in the session equals the process's local time.
  const auto now = DateTime::Parse(One(engine, "SELECT NOW()"));
  ASSERT_TRUE(now);
  // The two clocks are read one after the other, so minutes and seconds are left out of the
  // comparison; a session left in a zone some hours away would still show in the hour.
  const DateTime local = DateTime::Now();
  EXPECT_EQ(now->year, local.year);
  EXPECT_EQ(now->day, local.day);
  EXPECT_EQ(now->hour, local.hour);
}

TEST(EngineTest, ReadsEveryColumnAsText) {
  db::Engine engine(TestOptions());
  // Three cells come from SQL expressions and three from bound arguments, so both directions are
  // covered: the DECIMAL(12,2) cast turns 1.5 into "1.50", and the integer and the DateTime go in
  // typed and come back as text.
  auto rs = engine.Query(
      "SELECT CAST(1.5 AS DECIMAL(12,2)), CAST('2024-03-01 08:09:10' AS DATETIME), NULL, ?, ?, ?",
      {std::int64_t{-7}, std::string("text"), DateTime{2023, 12, 31, 23, 59, 58}});
  ASSERT_FALSE(rs.err) << rs.err.Text();
  ASSERT_EQ(rs.value.rows.size(), 1u);
  const db::Row expected = {"1.50", "2024-03-01 08:09:10", std::nullopt, "-7",
                            "text", "2023-12-31 23:59:58"};
  EXPECT_EQ(rs.value.rows[0], expected);
}

// Times of every kind read back as the text the database writes, whichever way the cells are
// fetched (as times, or as text when they carry fractions).
TEST(EngineTest, ReadsTimesAsTheirText) {
  db::Engine engine(TestOptions());
  struct Case {
    std::string expression;
    // nullopt stands for SQL NULL, which keeps it distinct from an empty string.
    std::optional<std::string> text;
  };
  // The number of fraction digits follows the declared precision, not the value: .5 in a
  // DATETIME(3) reads as .500, and a whole second in a DATETIME(6) still carries .000000. The
  // years 0999 and 9999 check the leading zero and the upper end of the type's range.
  const Case cases[] = {
      {"CAST('2024-03-01 08:09:10' AS DATETIME)", "2024-03-01 08:09:10"},
      {"CAST('0999-01-02 03:04:05' AS DATETIME)", "0999-01-02 03:04:05"},
      {"CAST('9999-12-31 23:59:59' AS DATETIME)", "9999-12-31 23:59:59"},
      {"CAST('2024-03-01 08:09:10.5' AS DATETIME(3))", "2024-03-01 08:09:10.500"},
      {"CAST('2024-03-01 08:09:10' AS DATETIME(6))", "2024-03-01 08:09:10.000000"},
      {"CAST('2024-03-01' AS DATE)", "2024-03-01"},
      {"CAST('08:09:10' AS TIME)", "08:09:10"},
      {"CAST(NULL AS DATETIME)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto rs = engine.Query("SELECT " + c.expression, {});
    ASSERT_FALSE(rs.err) << c.expression << ": " << rs.err.Text();
    ASSERT_EQ(rs.value.rows.size(), 1u) << c.expression;
    EXPECT_EQ(rs.value.rows[0][0], c.text) << c.expression;
  }

  // A TIMESTAMP column, in a temporary table of the transaction's connection.
  db::Transaction tx = engine.Begin();
  ASSERT_FALSE(tx.BeginError()) << tx.BeginError().Text();
  // A temporary table exists only in the session that created it, so creating, filling and reading
  // it must all go through tx; a statement sent through the engine could land on another
  // connection and not find it.
  ASSERT_FALSE(tx.Exec("CREATE TEMPORARY TABLE times_read (t TIMESTAMP NULL)", {}).err);
  ASSERT_FALSE(tx.Exec("INSERT INTO times_read VALUES ('2021-07-08 09:10:11'), (NULL)", {}).err);
  // "t IS NULL" is 0 for the time and 1 for the NULL, which puts the NULL row last and makes the
  // order fixed.
  auto rs = tx.Query("SELECT t FROM times_read ORDER BY t IS NULL", {});
  ASSERT_FALSE(rs.err) << rs.err.Text();
  const std::vector<db::Row> expected = {{"2021-07-08 09:10:11"}, {std::nullopt}};
  EXPECT_EQ(rs.value.rows, expected);
}

// A scan hands out the rows a query collects, cell for cell, in order; a statement that fails
// midway reports its error after the rows that came before it, and ends its transaction.
TEST(EngineTest, ScanHandsOutTheRowsAQueryCollects) {
  db::Engine engine(TestOptions());
  // seq_1_to_6 is a MariaDB sequence table holding 1 to 6; the bound 5 cuts it to five rows. Even
  // rows have a NULL second cell and odd rows a text that grows with seq, so short, long and
  // missing cells alternate within one result.
  const std::string sql =
      "SELECT seq, IF(seq % 2 = 0, NULL, REPEAT('长', seq * 50)), "
      "CAST('2024-03-01 08:09:10' AS DATETIME) + INTERVAL seq DAY, CAST(seq / 4 AS DECIMAL(12,2)) "
      "FROM seq_1_to_6 WHERE seq <= ?";
  const std::vector<db::Value> args = {std::int64_t{5}};
  auto collected = engine.Query(sql, args);
  ASSERT_FALSE(collected.err) << collected.err.Text();
  ASSERT_EQ(collected.value.rows.size(), 5u);
  // Row index 4 is seq 5: 5 * 50 = 250 repetitions of a character that takes three bytes in UTF-8,
  // hence 750, since size() counts bytes.
  EXPECT_EQ(collected.value.rows[4][1]->size(), 750u);  // longer than a fetch buffer
  // Copies each cell into a string of its own and keeps NULL as nullopt, so the rows can be
  // compared with the collected ones after the scan is over. It appends to rows without clearing
  // them.
  auto scan_into = [&](db::Executor& ex, std::vector<db::Row>& rows) {
    return ex.Scan(sql, args, [&](db::RowView cells) {
      db::Row& row = rows.emplace_back();
      for (const auto& cell : cells)
        row.emplace_back(cell ? std::optional<std::string>(*cell) : std::nullopt);
    });
  };
  std::vector<db::Row> scanned;
  auto count = scan_into(engine, scanned);
  ASSERT_FALSE(count.err) << count.err.Text();
  EXPECT_EQ(count.value, 5u);
  EXPECT_EQ(scanned, collected.value.rows);

  // A connection the server killed fails before any row: the scan runs again on a fresh one.
  db::Engine killer(TestOptions());
  ASSERT_FALSE(killer.Exec("KILL " + One(engine, "SELECT CONNECTION_ID()"), {}).err);
  // Emptied because scan_into appends; rows handed out twice by a repeated scan would then show up
  // as a difference below.
  scanned.clear();
  count = scan_into(engine, scanned);
  ASSERT_FALSE(count.err) << count.err.Text();
  EXPECT_EQ(scanned, collected.value.rows);

  db::Transaction tx = engine.Begin();
  ASSERT_FALSE(tx.BeginError());
  std::vector<db::Row> in_tx;
  ASSERT_FALSE(scan_into(tx, in_tx).err);
  EXPECT_EQ(in_tx, collected.value.rows);
  std::vector<std::int64_t> seen;
  // For seq 3 the subquery yields two rows where one value is needed, which the server reports as
  // error 1242. The statement is valid when it starts and fails only while rows are being
  // produced.
  auto failed =
      tx.Scan("SELECT IF(seq = 3, (SELECT 1 UNION SELECT 2), seq) FROM seq_1_to_5", {},
              [&](db::RowView cells) { seen.push_back(std::stoll(std::string(*cells[0]))); });
  EXPECT_TRUE(failed.err);
  EXPECT_NE(failed.err.Text().find("1242"), std::string::npos) << failed.err.Text();
  // Even on failure the count tells how many rows the callback was given.
  EXPECT_EQ(failed.value, seen.size());
  // Only 1 and 2 come before the failing row. How many of them arrive before the error is left
  // open, so this is an upper bound.
  EXPECT_LT(seen.size(), 3u);
  EXPECT_TRUE(tx.Query("SELECT 1", {}).err);  // the failure ended the transaction
}

// A statement kept prepared reads its columns' names and cells the same every time, and follows
// its table when columns are added or dropped under it; the connection stays usable throughout.
TEST(EngineTest, KeptStatementFollowsItsTablesLayout) {
  db::EngineOptions options = TestOptions();
  options.pool_size = 1;  // one connection: every statement below meets the kept ones
  db::Engine engine(options);
  // Clears a table left behind by a run that stopped before its final DROP.
  ASSERT_FALSE(engine.Exec("DROP TABLE IF EXISTS engine_layout", {}).err);
  ASSERT_FALSE(
      engine.Exec("CREATE TABLE engine_layout (id INT PRIMARY KEY, label VARCHAR(20))", {}).err);
  ASSERT_FALSE(engine.Exec("INSERT INTO engine_layout VALUES (1, 'one')", {}).err);
  using Cells = std::vector<std::string>;
  // Renders the single row as "name=value" texts, so one comparison checks column names, order,
  // number and values. A failed query, missing columns or a row count other than one gives an
  // empty list, which matches none of the expectations.
  auto read = [&](const std::string& sql) {
    auto rs = engine.Query(sql, {std::int64_t{1}});
    EXPECT_FALSE(rs.err) << sql << ": " << rs.err.Text();
    Cells cells;
    if (rs.err || !rs.value.columns || rs.value.rows.size() != 1) return cells;
    for (std::size_t i = 0; i < rs.value.columns->size(); ++i) {
      const auto& cell = rs.value.rows[0][i];
      cells.push_back((*rs.value.columns)[i] + "=" + (cell ? *cell : std::string("NULL")));
    }
    return cells;
  };
  // The two statements react differently to a layout change: the columns of "*" depend on the
  // table, while the second one names its columns, in an order other than the table's.
  const std::string every = "SELECT * FROM engine_layout WHERE id = ?";
  const std::string named = "SELECT label, id FROM engine_layout WHERE id = ?";
  // Later runs can meet the statement kept by the first, and switching between the two texts
  // checks that their results are not mixed up.
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(read(every), (Cells{"id=1", "label=one"}));
    EXPECT_EQ(read(named), (Cells{"label=one", "id=1"}));
  }

  // The default fills the row that already exists, so "*" grows from two cells to three while the
  // named list stays at two.
  ASSERT_FALSE(engine
                   .Exec("ALTER TABLE engine_layout ADD COLUMN made DATETIME "
                         "DEFAULT '2024-03-01 08:09:10'",
                         {})
                   .err);
  EXPECT_EQ(read(every), (Cells{"id=1", "label=one", "made=2024-03-01 08:09:10"}));
  EXPECT_EQ(read(named), (Cells{"label=one", "id=1"}));
  // From here only the "*" statement is read, because the other one names the dropped column.
  ASSERT_FALSE(engine.Exec("ALTER TABLE engine_layout DROP COLUMN label", {}).err);
  EXPECT_EQ(read(every), (Cells{"id=1", "made=2024-03-01 08:09:10"}));
  // The first read after the change meets the old layout; this second one checks that what was
  // kept afterwards is right too.
  EXPECT_EQ(read(every), (Cells{"id=1", "made=2024-03-01 08:09:10"}));
  ASSERT_FALSE(engine.Exec("DROP TABLE engine_layout", {}).err);
}

TEST(EngineTest, ArgumentCountMismatchFails) {
  db::Engine engine(TestOptions());
  // Both directions are refused: a placeholder without an argument, then an argument without a
  // placeholder.
  EXPECT_TRUE(engine.Query("SELECT ?", {}).err);
  EXPECT_TRUE(engine.Query("SELECT 1", {std::int64_t{1}}).err);
}

TEST(EngineTest, KilledConnectionIsReplaced) {
  db::Engine engine(TestOptions());
  // A separate engine with its own connections, so the KILL statements do not travel on the
  // connection they end.
  db::Engine killer(TestOptions());
  // Reads are repeated on a fresh connection when the link broke.
  const std::string id = One(engine, "SELECT CONNECTION_ID()");
  ASSERT_FALSE(killer.Exec("KILL " + id, {}).err);
  EXPECT_NE(One(engine, "SELECT CONNECTION_ID()"), id);
  // An idle connection the server has closed is noticed before a write is sent on it.
  const std::string id2 = One(engine, "SELECT CONNECTION_ID()");
  ASSERT_FALSE(killer.Exec("KILL " + id2, {}).err);
  // The server may answer KILL before the connection is gone. Waiting until its id leaves the
  // process list ensures that the write below really meets a closed connection.
  EXPECT_TRUE(test::WaitUntil([&] {
    return One(killer, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id2) ==
           "0";
  })) << "the server kept the killed connection";
  // Exec makes this count as a write although DO 1 changes nothing. A write lost midway may
  // already have taken effect, so it cannot simply be repeated like a read.
  auto write = engine.Exec("DO 1", {});
  EXPECT_FALSE(write.err) << write.err.Text();
  // A transaction whose connection dies fails and gives its connection up.
  auto tx = engine.Begin();
  ASSERT_FALSE(tx.BeginError());
  const std::string id3 = One(tx, "SELECT CONNECTION_ID()");
  ASSERT_FALSE(killer.Exec("KILL " + id3, {}).err);
  // No fresh connection can stand in here: the transaction's earlier work was lost with its
  // session, so the query fails and Commit reports an error as well.
  EXPECT_TRUE(tx.Query("SELECT 1", {}).err);
  EXPECT_TRUE(tx.Commit());
  EXPECT_EQ(One(engine, "SELECT 1"), "1");
}

TEST(EngineTest, PoolIsBoundedAndConnectionsAreReused) {
  auto options = TestOptions();
  options.pool_size = 1;
  options.connect_timeout_seconds = 1;
  options.read_timeout_seconds = 1;
  db::Engine engine(options);
  const std::string first = One(engine, "SELECT CONNECTION_ID()");
  EXPECT_EQ(One(engine, "SELECT CONNECTION_ID()"), first);
  auto tx = engine.Begin();  // holds the only connection
  ASSERT_FALSE(tx.BeginError());
  // The pool may not grow beyond one, so this query waits for the transaction's connection until
  // its time runs out.
  auto waited = engine.Query("SELECT 1", {});
  EXPECT_TRUE(waited.err);
  // The counter tells a wait that timed out apart from any other reason for the error above.
  EXPECT_EQ(engine.Stats().wait_timeouts, 1u) << "the wait did not end by its time-out";
  tx.Rollback();
  // The same id as at the start shows that Rollback handed the connection itself back, not that a
  // new one was opened.
  EXPECT_EQ(One(engine, "SELECT CONNECTION_ID()"), first);
}

TEST(EngineTest, UnreachableServerFailsEachStatementWithoutThePassword) {
  // Filled in by hand rather than through TestOptions, so this test needs neither the settings nor
  // a database server.
  db::EngineOptions options;
  options.host = "127.0.0.1";
  options.port = 1;  // nothing listens there
  options.user = "someone";
  options.password = "pw-must-not-show";
  options.database = "none";
  options.connect_timeout_seconds = 1;
  options.log_statements = false;
  db::Engine engine(options);  // creating the engine does not connect
  auto rs = engine.Query("SELECT 1", {});
  ASSERT_TRUE(rs.err);
  // rfind with position 0 is a prefix test. 2002 is the client library's code for a server it
  // cannot connect to.
  EXPECT_EQ(rs.err.Text().rfind("Error 2002", 0), 0u) << rs.err.Text();
  EXPECT_EQ(rs.err.Text().find("pw-must-not-show"), std::string::npos);
  auto tx = engine.Begin();
  // Begin still returns a Transaction when no connection can be had; the error is kept in it, and
  // statements sent through it fail too.
  EXPECT_TRUE(tx.BeginError());
  EXPECT_TRUE(tx.Exec("DO 1", {}).err);
}

TEST(EngineTest, WrongPasswordIsRefusedWithoutShowingIt) {
  auto options = TestOptions();
  options.user = "cm_no_such_user";
  options.password = "secret-pw-value";
  db::Engine engine(options);
  auto rs = engine.Query("SELECT 1", {});
  ASSERT_TRUE(rs.err);
  EXPECT_EQ(rs.err.Text().find("secret-pw-value"), std::string::npos) << rs.err.Text();
}

TEST(EngineTest, TwoThreadsAskingAtOnceGetOneEngine) {
  test::LoadTestSettings();
  // Each thread writes only its own slot and the slots are read after both joins, so no lock is
  // needed.
  db::Engine* seen[2] = {nullptr, nullptr};
  std::thread a([&] { seen[0] = &db::InstanceDbMaster(); });
  std::thread b([&] { seen[1] = &db::InstanceDbMaster(); });
  a.join();
  b.join();
  EXPECT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(&db::InstanceDbMaster(), seen[0]);
  EXPECT_EQ(seen[0]->Options().database, conf::DbMaster().Datebase);
}

// ---- connection text

TEST(DsnTest, ReadsBackWhatWasBuilt) {
  // The profiles hold what could confuse the parser: an empty password, a password containing the
  // separators @, / and :, and an IPv6 host made of colons.
  const std::vector<conf::DbConfig> profiles = {
      {.Host = "127.0.0.1", .Port = 3306, .User = "root", .Pwd = "", .Datebase = "cm"},
      {.Host = "db.example", .Port = 33060, .User = "u", .Pwd = "p@ss/w:rd", .Datebase = "x"},
      {.Host = "::1", .Port = 3307, .User = "u", .Pwd = "pw", .Datebase = "d"},
  };
  for (const auto& p : profiles) {
    auto parsed = db::ParseDsn(db::BuildDsn(p));
    ASSERT_FALSE(parsed.err) << parsed.err.Text();
    EXPECT_EQ(parsed.value.host, p.Host);
    EXPECT_EQ(parsed.value.port, p.Port);
    EXPECT_EQ(parsed.value.user, p.User);
    EXPECT_EQ(parsed.value.password, p.Pwd);
    EXPECT_EQ(parsed.value.database, p.Datebase);
  }
  // The exact text is pinned as well, since a round trip alone would accept any format both sides
  // agree on. An empty password still leaves its colon.
  EXPECT_EQ(db::BuildDsn(profiles[0]), "root:@tcp(127.0.0.1:3306)/cm?charset=utf8mb4");
}

TEST(DsnTest, RefusesMalformedTextWithoutRepeatingIt) {
  // In order: no database, no port, port zero, a port above 65535, a transport other than tcp, an
  // empty host, and a port that is not a number. Each carries the same password, so one search
  // covers them all.
  const std::vector<std::string> bad = {
      "u:hunter2@tcp(host:3306)",       "u:hunter2@tcp(host)/db",       "u:hunter2@tcp(host:0)/db",
      "u:hunter2@tcp(host:70000)/db",   "u:hunter2@unix(/tmp/sock)/db", "u:hunter2@tcp(:3306)/db",
      "u:hunter2@tcp(host:33x)/db?a=b",
  };
  for (const auto& dsn : bad) {
    auto parsed = db::ParseDsn(dsn);
    EXPECT_TRUE(parsed.err) << dsn;
    EXPECT_EQ(parsed.err.Text().find("hunter2"), std::string::npos);
  }
}

// ---- statement log

TEST(StatementLogTest, FormatsArgumentsAndMasksSecrets) {
  // One argument of each kind. The quote and the line break come out escaped, which keeps the
  // entry on one line, a masked value becomes three stars whatever its length, and 1500
  // microseconds read as 1.500ms.
  const std::string line =
      db::StatementLog::Format("SELECT ?",
                               {db::Null{}, std::int64_t{5}, 1.5, std::string("a\"b\nc"),
                                DateTime{2024, 1, 2, 3, 4, 5}, db::Masked{"topsecret"}},
                               std::chrono::microseconds(1500));
  EXPECT_EQ(
      line,
      "[SQL] SELECT ? [NULL, 5, 1.5, \"a\\\"b\\nc\", \"2024-01-02 03:04:05\", ***] - 1.500ms");
}

// The time is written as printf's "%.3f" of the milliseconds would, including the half
// microseconds, where the double's own rounding decides, and values beyond days.
TEST(StatementLogTest, TimeReadsAsPrintfWouldWriteIt) {
  // 500 ns is 0.0005 ms, halfway between 0.000 and 0.001, but a double cannot hold it exactly, so
  // its stored value decides the rounding. 9'007'199'254'740'993 is 2^53 + 1, the first whole
  // number a double cannot represent.
  std::vector<std::int64_t> nanoseconds = {0,
                                           1,
                                           499,
                                           500,
                                           501,
                                           999,
                                           1'500,
                                           2'500,
                                           999'499,
                                           999'500,
                                           999'501,
                                           1'000'000,
                                           1'833'412,
                                           12'345'678'500,
                                           86'400'000'000'500,
                                           999'999'999'999'999,
                                           1'000'000'000'000'000,
                                           9'007'199'254'740'993,
                                           -1'500,
                                           -2'000'000};
  // 7 shares no factor with 1000, so these steps reach every possible remainder below a
  // microsecond.
  for (std::int64_t ns = 0; ns < 20'000; ns += 7) nanoseconds.push_back(ns);
  // k runs 1, 4, 13, 40 and so on, roughly tripling, which covers every magnitude with few values;
  // the offsets sit on and next to the half microsecond on both sides.
  for (std::int64_t k = 1; k < 2'000'000'000'000; k = k * 3 + 1)
    for (std::int64_t near : {-501, -500, -499, 499, 500, 501})
      nanoseconds.push_back(k * 1000 + near);
  for (std::int64_t ns : nanoseconds) {
    const std::chrono::nanoseconds took(ns);
    char expected[64];
    std::snprintf(expected, sizeof expected, "[SQL] x [] - %.3fms",
                  std::chrono::duration<double, std::milli>(took).count());
    EXPECT_EQ(db::StatementLog::Format("x", {}, took), expected) << ns << "ns";
  }
}

// Runs fn with standard output going to a file and returns what was written there within
// a few seconds that contains needle (the log is written by a background thread).
std::string CaptureStdout(const std::function<void()>& fn, const std::string& needle) {
  // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/cm-stdout-XXXXXX";
  const int fd = mkstemp(path);
  // Output buffered before the switch must leave now, or it would end up in the file.
  std::fflush(stdout);
  // Keeps the real standard output open under another number, so it can be put back at the end.
  const int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  fn();
  std::string text;
  // At most 300 rounds of 10 ms, about three seconds. If needle never appears, the text read so
  // far is returned and the caller's checks decide.
  for (int i = 0; i < 300 && text.find(needle) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Opened anew and read from the start each round, because the file grows between rounds.
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  // Flushed before standard output is restored, so text still buffered goes to the file and not to
  // the terminal.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fd);
  unlink(path);
  return text;
}

TEST(StatementLogTest, EveryStatementIsLoggedWithPasswordsMasked) {
  auto options = TestOptions();
  options.log_statements = true;
  db::Engine engine(options);
  // With the table empty, the lookup below can find only the row inserted here.
  test::ClearTables({"cm_project_account"});
  const std::string text = CaptureStdout(
      [&] {
        models::CmProjectAccount a;
        a.Account = "logged-account";
        a.Password = "plain-password-hash";
        a.BackdoorPassword = "backdoor-value";
        EXPECT_FALSE(db::Insert(engine, a));
        models::CmProjectAccount probe;
        // Only the password is set, so the lookup's condition is on that column and its value
        // travels as an argument too.
        probe.Password = "plain-password-hash";
        EXPECT_TRUE(db::Get(engine, probe, {}).value);
        // Sent last: once its text is in the file, the entries logged before it are expected there
        // as well, so it serves as the needle.
        engine.Query("SELECT 'marker-end'", {});
      },
      "marker-end");
  EXPECT_NE(text.find("INSERT INTO `cm_project_account`"), std::string::npos) << text;
  EXPECT_NE(text.find("\"logged-account\""), std::string::npos);
  // The column's name stays readable in the statement; only the value bound to it is masked.
  EXPECT_NE(text.find("`password` = ?"), std::string::npos);
  EXPECT_NE(text.find("***"), std::string::npos);
  EXPECT_EQ(text.find("plain-password-hash"), std::string::npos);
  EXPECT_EQ(text.find("backdoor-value"), std::string::npos);
}

}  // namespace
}  // namespace cm
