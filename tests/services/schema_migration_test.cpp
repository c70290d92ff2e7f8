// cm-admin migrate on a scratch database next to the test database (its name + "_migrate";
// scripts/test.sh grants the test user that name): a database of the previous release with data,
// the same after db/schema.sql was loaded again, and one loaded from the newest schema.sql all end
// with exactly the tables, columns and indexes of the newest schema.sql, their data kept, the
// steps recorded, and cm-admin check clean. A dry run writes nothing; a failed step stops the run
// and the next run goes on from it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dao/schema_migration_dao.h"
#include "support/test_env.h"

namespace cm {
namespace {

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

std::string ScratchName() {
  return Env("CM_TEST_DB_NAME", "cm_test") + "_migrate";
}

// The statements of a schema file: "--" lines dropped, each statement ends with ';' at a line's
// end.
std::vector<std::string> SchemaStatements(const char* path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<std::string> statements;
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, 2, "--") == 0) continue;
    const auto end = line.find_last_not_of(" \t\r");
    if (line[end] == ';') {
      current += line.substr(0, end);
      statements.push_back(current);
      current.clear();
    } else {
      current += line + "\n";
    }
  }
  EXPECT_EQ(current.find_first_not_of(" \n"), std::string::npos) << "unterminated: " << current;
  return statements;
}

// The scratch database, created empty; the engine uses it.
std::unique_ptr<db::Engine> FreshScratch() {
  test::ExecSql("DROP DATABASE IF EXISTS `" + ScratchName() + "`");
  test::ExecSql("CREATE DATABASE `" + ScratchName() +
                "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
  db::EngineOptions options = test::TestEngine().Options();
  options.database = ScratchName();
  options.pool_size = 2;
  options.log_statements = false;
  return std::make_unique<db::Engine>(std::move(options));
}

void Exec(db::Engine& engine, const std::string& sql) {
  auto res = engine.Exec(sql, {});
  ASSERT_FALSE(res.err) << sql << ": " << res.err.Text();
}

void Load(db::Engine& engine, const char* path) {
  for (const auto& sql : SchemaStatements(path)) Exec(engine, sql);
}

// One line per row, cells separated by '|' (NULL as \N).
std::string Rows(db::Engine& engine, const std::string& sql) {
  auto rs = engine.Query(sql, {});
  EXPECT_FALSE(rs.err) << sql << ": " << rs.err.Text();
  std::string text;
  for (const auto& row : rs.value.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + row[i].value_or("\\N");
    text += "\n";
  }
  return text;
}

// Tables, columns (with their place) and indexes of the engine's database, but table skip.
std::string Describe(db::Engine& engine, const std::string& skip = "") {
  const std::string where = " WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME <> '" + skip + "' ";
  return Rows(engine, "SELECT TABLE_NAME, ENGINE, TABLE_COLLATION FROM information_schema.TABLES" +
                          where + "ORDER BY TABLE_NAME") +
         Rows(engine,
              "SELECT TABLE_NAME, ORDINAL_POSITION, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, "
              "COLUMN_DEFAULT, EXTRA, COLLATION_NAME FROM information_schema.COLUMNS" +
                  where + "ORDER BY TABLE_NAME, ORDINAL_POSITION") +
         Rows(engine,
              "SELECT TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX, COLUMN_NAME, NON_UNIQUE, SUB_PART "
              "FROM information_schema.STATISTICS" +
                  where + "ORDER BY TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of actual missing from expected ("+") and of expected missing from actual ("-"):
// empty when the two descriptions are equal.
std::string SchemaDiff(const std::string& actual, const std::string& expected) {
  std::vector<std::string> a = Lines(actual);
  std::vector<std::string> e = Lines(expected);
  std::sort(a.begin(), a.end());
  std::sort(e.begin(), e.end());
  std::vector<std::string> extra;
  std::vector<std::string> missing;
  std::set_difference(a.begin(), a.end(), e.begin(), e.end(), std::back_inserter(extra));
  std::set_difference(e.begin(), e.end(), a.begin(), a.end(), std::back_inserter(missing));
  std::string text;
  for (const auto& line : missing) text += "-" + line + "\n";
  for (const auto& line : extra) text += "+" + line + "\n";
  return text;
}

struct AdminRun {
  int status = -1;
  std::string out;  // standard output and error
};

AdminRun Admin(const std::string& args) {
  const std::string env = "CM_DB_HOST=" + Env("CM_TEST_DB_HOST", "127.0.0.1") +
                          " CM_DB_PORT=" + Env("CM_TEST_DB_PORT", "3306") +
                          " CM_DB_USER=" + Env("CM_TEST_DB_USER", "root") +
                          " CM_DB_PASSWORD=" + Env("CM_TEST_DB_PASSWORD", "") +
                          " CM_DB_NAME=" + ScratchName() + " CM_DB_TIMEOUT_SECONDS=3";
  AdminRun run;
  FILE* pipe = ::popen(("env " + env + " " CM_ADMIN_PATH " " + args + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

int Newest() {
  return dao::SchemaSteps().back().Version;
}

// The lines of steps [from, to) applied.
std::string AppliedLines(std::size_t from, std::size_t to = dao::SchemaSteps().size()) {
  std::string text;
  const auto& steps = dao::SchemaSteps();
  for (std::size_t i = from; i < to; ++i)
    text += "applied version " + std::to_string(steps[i].Version) + ": " +
            std::string(steps[i].Description) + "\n";
  return text;
}

// The ledger as the previous release could store it: a folder with member and contract counts
// (127 is TINYINT's largest), a bid section with its two members, and two contracts of it.
void InsertLedger(db::Engine& engine) {
  Exec(engine,
       "INSERT INTO cm_tree (id, name, project_id, depth, serial, attribution, isfolder, "
       "bidsection_id, parent_id, accounts, contracts) VALUES "
       "(1, 'folder', 1, 0, 1, '', 1, 0, 0, 3, 127), "
       "(2, 'bid 10', 1, 1, 1, '1-', 0, 10, 1, 2, 2)");
  Exec(engine,
       "INSERT INTO cm_contracts (id, tree_id, contracts_type, project_id, bidsection_id, name, "
       "price) VALUES (1, 0, 1, 1, 10, 'c1', 200.00), (2, 0, 2, 1, 10, 'c2', 50.00)");
  Exec(engine,
       "INSERT INTO cm_bid_account (bidsection_id, project_id, account_id) VALUES (10, 1, 1), "
       "(10, 1, 2)");
}

constexpr const char* kLedgerRows =
    "SELECT 'tree', id, name, serial, accounts, contracts, parent_id FROM cm_tree UNION ALL "
    "SELECT 'contract', id, name, price, project_id, bidsection_id, contracts_type FROM "
    "cm_contracts ORDER BY 1, 2";

class SchemaMigrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::LoadTestSettings();
    // What every upgraded database must look like.
    auto engine = FreshScratch();
    Load(*engine, CM_SCHEMA_PATH);
    newest_ = Describe(*engine);
  }
  static void TearDownTestSuite() {
    test::ExecSql("DROP DATABASE IF EXISTS `" + ScratchName() + "`");
  }
  inline static std::string newest_;
};

struct Start {
  const char* name;
  std::vector<const char*> schemas;  // loaded in order
};

const std::vector<Start> kStarts = {
    {"previous release", {CM_PREVIOUS_SCHEMA_PATH}},
    {"previous release, schema.sql loaded again", {CM_PREVIOUS_SCHEMA_PATH, CM_SCHEMA_PATH}},
    {"newest schema.sql", {CM_SCHEMA_PATH}},
};

TEST_F(SchemaMigrationTest, EveryStartEndsAtTheNewestSchemaWithItsData) {
  for (const Start& start : kStarts) {
    SCOPED_TRACE(start.name);
    auto engine = FreshScratch();
    Load(*engine, start.schemas.front());
    InsertLedger(*engine);
    for (std::size_t i = 1; i < start.schemas.size(); ++i) Load(*engine, start.schemas[i]);
    const std::string rows = Rows(*engine, kLedgerRows);
    const std::string before = Describe(*engine);

    // The dry run prints every step's statements and writes nothing.
    AdminRun dry = Admin("migrate --dry-run");
    EXPECT_EQ(dry.status, 0) << dry.out;
    for (const auto& line : Lines(dry.out)) {
      if (line.rfind("--", 0) != 0) {
        EXPECT_TRUE(!line.empty() && line.back() == ';') << line;
      }
    }
    for (const auto& step : dao::SchemaSteps())
      for (std::string_view statement : step.Statements)
        EXPECT_NE(dry.out.find(std::string(statement) + ";\n"), std::string::npos) << statement;
    EXPECT_NE(
        dry.out.find("-- cm-admin migrate --dry-run: " + std::to_string(dao::SchemaSteps().size()) +
                     " steps to apply, schema at version 0; nothing written\n"),
        std::string::npos)
        << dry.out;
    EXPECT_EQ(SchemaDiff(Describe(*engine), before), "");

    AdminRun run = Admin("migrate");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, AppliedLines(0) +
                           "cm-admin migrate: " + std::to_string(dao::SchemaSteps().size()) +
                           " steps applied, schema at version " + std::to_string(Newest()) + "\n");
    EXPECT_EQ(SchemaDiff(Describe(*engine, "cm_schema_version"), newest_), "");
    EXPECT_EQ(Rows(*engine, kLedgerRows), rows);
    std::string recorded;
    for (const auto& step : dao::SchemaSteps())
      recorded += std::to_string(step.Version) + "|" + std::string(step.Description) + "|1\n";
    EXPECT_EQ(Rows(*engine,
                   "SELECT version, description, applied_at IS NOT NULL FROM cm_schema_version "
                   "ORDER BY version"),
              recorded);

    // The counters and serials hold what a large bid section needs (the bid section's serial is
    // in no other node's attribution).
    Exec(*engine, "UPDATE cm_tree SET contracts = 10000, accounts = 3000 WHERE id = 1");
    Exec(*engine, "UPDATE cm_tree SET serial = 300 WHERE id = 2");
    EXPECT_EQ(Rows(*engine, "SELECT id, contracts, accounts, serial FROM cm_tree ORDER BY id"),
              "1|10000|3000|1\n2|2|2|300\n");

    AdminRun again = Admin("migrate");
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(again.out, "cm-admin migrate: schema at version " + std::to_string(Newest()) +
                             ", the newest; nothing to apply\n");

    AdminRun check = Admin("check");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("; 0 findings\n"), std::string::npos) << check.out;

    // A return or payment can carry more proofs than a small integer counts.
    for (const char* table : {"cm_contracts_return", "cm_contracts_paid"}) {
      Exec(*engine,
           std::string("INSERT INTO ") + table +
               " (contracts_id, project_id, bidsection_id, annexes) VALUES (1, 1, 10, 300)");
      EXPECT_EQ(Rows(*engine, std::string("SELECT annexes FROM ") + table), "300\n") << table;
    }
  }
}

TEST_F(SchemaMigrationTest, AFailedStepStopsTheRunAndTheNextRunGoesOnFromIt) {
  auto engine = FreshScratch();
  Load(*engine, CM_PREVIOUS_SCHEMA_PATH);
  InsertLedger(*engine);
  const std::string rows = Rows(*engine, kLedgerRows);
  // Without cm_contracts the index step fails; the steps before it stay applied and recorded.
  Exec(*engine, "RENAME TABLE cm_contracts TO cm_contracts_aside");
  const auto& steps = dao::SchemaSteps();
  std::size_t failing = 0;
  while (failing < steps.size() &&
         std::string_view(steps[failing].Statements.front()).find("`cm_contracts`") ==
             std::string_view::npos)
    ++failing;
  ASSERT_LT(failing, steps.size());
  ASSERT_GT(failing, 0u);

  AdminRun failed = Admin("migrate");
  EXPECT_EQ(failed.status, 2) << failed.out;
  EXPECT_EQ(failed.out.rfind(AppliedLines(0, failing), 0), 0u) << failed.out;
  EXPECT_NE(failed.out.find("cm-admin migrate: " + std::to_string(failing) + " step"),
            std::string::npos)
      << failed.out;
  EXPECT_NE(failed.out.find("version " + std::to_string(steps[failing].Version) + " (" +
                            std::string(steps[failing].Description) + ") failed on: " +
                            std::string(steps[failing].Statements.front()) + ";\n"),
            std::string::npos)
      << failed.out;
  EXPECT_NE(failed.out.find("cm_contracts' doesn't exist"), std::string::npos) << failed.out;
  EXPECT_EQ(Rows(*engine, "SELECT COUNT(*), MAX(version) FROM cm_schema_version"),
            std::to_string(failing) + "|" + std::to_string(steps[failing - 1].Version) + "\n");

  Exec(*engine, "RENAME TABLE cm_contracts_aside TO cm_contracts");
  AdminRun rest = Admin("migrate");
  EXPECT_EQ(rest.status, 0) << rest.out;
  EXPECT_EQ(rest.out, AppliedLines(failing) +
                          "cm-admin migrate: " + std::to_string(steps.size() - failing) + " step" +
                          (steps.size() - failing == 1 ? "" : "s") +
                          " applied, schema at version " + std::to_string(Newest()) + "\n");
  EXPECT_EQ(SchemaDiff(Describe(*engine, "cm_schema_version"), newest_), "");
  EXPECT_EQ(Rows(*engine, kLedgerRows), rows);

  // A step missing from the record, below the newest, is applied again on its own.
  Exec(*engine,
       "DELETE FROM cm_schema_version WHERE version = " + std::to_string(steps.front().Version));
  AdminRun gap = Admin("migrate");
  EXPECT_EQ(gap.status, 0) << gap.out;
  EXPECT_EQ(gap.out, AppliedLines(0, 1) + "cm-admin migrate: 1 step applied, schema at version " +
                         std::to_string(Newest()) + "\n");
  EXPECT_EQ(SchemaDiff(Describe(*engine, "cm_schema_version"), newest_), "");
}

}  // namespace
}  // namespace cm
