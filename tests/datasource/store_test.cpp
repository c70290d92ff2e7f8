// The store conventions on real table records, against the real database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datasource/store.h"
#include "models/cm_contracts.h"
#include "models/cm_project.h"
#include "models/cm_project_account.h"
#include "models/cm_tree.h"
#include "models/cm_tree_contracts.h"
#include "models/cm_upload.h"
#include "support/sql_values.h"
#include "support/test_env.h"

namespace cm {
namespace {

using models::CmContracts;
using models::CmProjectAccount;
using models::CmTree;
using models::CmTreeContracts;
using models::CmUpload;

// Runs the db:: record functions and the engine's raw statements and transactions against a real
// server, checking both the returned result and what the tables then hold. The tables are the
// shared state: SetUp empties them before each test, so exact counts and queries without a WHERE
// clause are meaningful, and two runs on one database would disturb each other. Insert and
// InsertMulti return an Error that is true on failure, so ASSERT_FALSE around them means success;
// the other calls return a value beside err.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadTestSettings();
    test::ClearTables(
        {"cm_project_account", "cm_upload", "cm_tree_contracts", "cm_contracts", "cm_tree"});
  }

  // Bound when the fixture is constructed, before SetUp runs. The fixture only borrows the engine
  // and does not close it.
  db::Engine& engine = test::TestEngine();

  // Returns the record with the Id that Insert wrote back, which callers use in later conditions.
  // Account names must differ within a test, because a repeated one is rejected as a duplicate
  // key. The check is EXPECT, not ASSERT, since ASSERT macros cannot be used in a function that
  // returns a value.
  CmProjectAccount AddAccount(const std::string& account, std::int64_t project,
                              const std::string& name = "") {
    CmProjectAccount a;
    a.Account = account;
    a.Password = "hash-" + account;
    a.ProjectId = project;
    a.Name = name;
    EXPECT_FALSE(db::Insert(engine, a)) << account;
    return a;
  }

  // One cell of a raw query.
  std::string Cell(const std::string& sql, const std::vector<db::Value>& args = {}) {
    // A NULL cell comes back as test::kNull, which lets the time checks tell it from stored text.
    return test::Scalar(engine, sql, args);
  }
};

// ---- read one row

TEST_F(StoreTest, GetUsesConditionsAndNonZeroFieldsAndReadsOneRow) {
  // alice and bob share project 1, so the project alone does not decide which of them is read.
  auto a1 = AddAccount("alice", 1, "Alice");
  auto a2 = AddAccount("bob", 1, "Bob");
  AddAccount("carol", 2, "Carol");

  struct Case {
    const char* what;
    CmProjectAccount probe;
    std::vector<db::Cond> conds;
    bool found;
    std::string account;
  };
  CmProjectAccount by_id;
  by_id.Id = a2.Id;
  CmProjectAccount by_project;
  by_project.ProjectId = 1;
  // Each field matches some row, but no row has both: alice's id belongs to project 1. Fields
  // joined by OR would find one.
  CmProjectAccount wrong_pair;
  wrong_pair.Id = a1.Id;
  wrong_pair.ProjectId = 2;
  const std::vector<Case> cases = {
      {"condition only", {}, {{"account = ?", {std::string("carol")}}}, true, "carol"},
      {"record Id adds id = ?", by_id, {}, true, "bob"},
      {"field and condition together",
       by_project,
       {{"name = ?", {std::string("Bob")}}},
       true,
       "bob"},
      {"field contradicts condition", by_id, {{"account = ?", {std::string("alice")}}}, false, ""},
      {"two non-zero fields", wrong_pair, {}, false, ""},
      {"nothing matches", {}, {{"account = ?", {std::string("nobody")}}}, false, ""},
  };
  for (const auto& c : cases) {
    // Get fills the record it is given, so each case works on a copy of its probe.
    CmProjectAccount rec = c.probe;
    auto res = db::Get(engine, rec, c.conds);
    // Finding no row is not an error: err stays false and only value says that nothing matched.
    ASSERT_FALSE(res.err) << c.what << ": " << res.err.Text();
    EXPECT_EQ(res.value, c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(rec.Account, c.account) << c.what;
      EXPECT_NE(rec.Id, 0) << c.what;
    }
  }

  // Several rows match: exactly one comes back, the first in the given order.
  CmProjectAccount last;
  // Both alice and bob match; bob was inserted later and has the higher id, so descending order
  // puts him first.
  auto res = db::Get(engine, last, {{"project_id = ?", {std::int64_t{1}}}}, "id desc");
  ASSERT_TRUE(res.value);
  EXPECT_EQ(last.Id, a2.Id);
}

TEST_F(StoreTest, GetReportsBadStatementAsError) {
  CmProjectAccount rec;
  // The condition text reaches the server, which rejects the column. The record must stay
  // untouched, so Id is still 0.
  auto res = db::Get(engine, rec, {{"no_such_column = ?", {std::int64_t{1}}}});
  EXPECT_TRUE(res.err);
  EXPECT_FALSE(res.value);
  EXPECT_EQ(rec.Id, 0);
}

// ---- read a list, count

TEST_F(StoreTest, FindOrdersLimitsAndOffsets) {
  // Insertion order gives ascending ids, so ordering by id is the same as ordering a to e.
  for (const char* name : {"a", "b", "c", "d", "e"}) AddAccount(name, 7);
  AddAccount("other", 8);
  const std::vector<db::Cond> in_project = {{"project_id = ?", {std::int64_t{7}}}};

  // Options are order, limit and offset. Limit 0 means no limit, as the first case returns all
  // five rows; limit 2 with offset 3 skips a, b, c and gives d, e; offset 5 is past the end and
  // gives an empty list without an error.
  struct Case {
    db::ListOptions opts;
    std::vector<std::string> accounts;
  };
  const std::vector<Case> cases = {
      {{"id asc", 0, 0}, {"a", "b", "c", "d", "e"}},
      {{"id desc", 2, 0}, {"e", "d"}},
      {{"id asc", 2, 3}, {"d", "e"}},
      {{"id asc", 10, 5}, {}},
  };
  for (const auto& c : cases) {
    auto res = db::Find<CmProjectAccount>(engine, in_project, c.opts);
    ASSERT_FALSE(res.err) << res.err.Text();
    std::vector<std::string> got;
    for (const auto& r : res.value) got.push_back(r.Account);
    EXPECT_EQ(got, c.accounts) << c.opts.order_by << " limit " << c.opts.limit;
  }

  auto count = db::Count<CmProjectAccount>(engine, in_project);
  ASSERT_FALSE(count.err);
  EXPECT_EQ(count.value, 5);
  // Without conditions the whole table is counted: five rows in project 7 plus one in project 8.
  EXPECT_EQ(db::Count<CmProjectAccount>(engine, {}).value, 6);

  // A failed Find returns an empty list beside the error, never partial rows.
  auto bad = db::Find<CmProjectAccount>(engine, {{"no_such_column = 1", {}}});
  EXPECT_TRUE(bad.err);
  EXPECT_TRUE(bad.value.empty());
}

// ---- insert

TEST_F(StoreTest, InsertWritesBackIdAndLeavesTimesAndAmountsToTheRules) {
  // Price, Returned and both times are left unset, so the checks below show what Insert does with
  // empty fields.
  CmContracts c;
  c.Name = "contract";
  c.TreeId = 3;
  ASSERT_FALSE(db::Insert(engine, c));
  ASSERT_NE(c.Id, 0);

  const std::vector<db::Value> id = {c.Id};
  // Zero time in a NULL column: NULL; NOT NULL time with a default: the database's time.
  EXPECT_EQ(Cell("SELECT create_time FROM cm_contracts WHERE id = ?", id), test::kNull);
  EXPECT_NE(Cell("SELECT update_time FROM cm_contracts WHERE id = ?", id), test::kNull);
  // Empty amounts are written as 0 and read back as the database's text.
  CmContracts back;
  // Only Id is non-zero, so it alone selects the row; every other field is filled by the read.
  back.Id = c.Id;
  ASSERT_TRUE(db::Get(engine, back, {}).value);
  EXPECT_EQ(back.Price, "0.00");
  EXPECT_EQ(back.Returned, "0.00");
  EXPECT_TRUE(back.CreateTime.IsZero());
  EXPECT_FALSE(back.UpdateTime.IsZero());
  EXPECT_EQ(back.ContractsType, 0);  // zero values are written as they are

  // A set time and amount are stored as given.
  CmContracts priced;
  priced.Name = "priced";
  // One decimal goes in and two come out: the column's scale turns 1234.5 into 1234.50.
  priced.Price = "1234.5";
  priced.CreateTime = DateTime{2024, 2, 29, 13, 5, 9};
  ASSERT_FALSE(db::Insert(engine, priced));
  CmContracts read;
  read.Id = priced.Id;
  ASSERT_TRUE(db::Get(engine, read, {}).value);
  EXPECT_EQ(read.Price, "1234.50");
  EXPECT_EQ(read.CreateTime, (DateTime{2024, 2, 29, 13, 5, 9}));
}

TEST_F(StoreTest, SectionInsertKeepsGivenIdAndLeavesLedgerColumnsAtDefaults) {
  CmTreeContracts s;
  // A non-zero Id is written as given instead of being left to auto-increment.
  s.Id = 42;
  s.TreeId = 42;
  s.Name = "Roadworks";
  s.Serial = 1;
  s.Code = "1";
  ASSERT_FALSE(db::Insert(engine, s));
  EXPECT_EQ(s.Id, 42);

  // Raw SQL reads the stored cells directly, so the record's own defaults cannot hide what the
  // table holds.
  auto rs = engine.Query(
      "SELECT project_id, bidsection_id, tree_type, contract_price, contract_returned, "
      "contracts_paid, contract_status, contract_locking, attribution FROM cm_tree_contracts "
      "WHERE id = 42",
      {});
  ASSERT_FALSE(rs.err) << rs.err.Text();
  ASSERT_EQ(rs.value.rows.size(), 1u);
  // Cells are optional text, with an empty optional for NULL. The last column must therefore be an
  // empty string, not NULL.
  const std::vector<std::optional<std::string>> expected = {"0",    "0", "0", "0.00", "0.00",
                                                            "0.00", "0", "0", ""};
  EXPECT_EQ(rs.value.rows[0], expected);

  // Id 0: the database assigns the next id.
  CmTreeContracts t;
  t.TreeId = 7;
  t.Name = "from a template";
  ASSERT_FALSE(db::Insert(engine, t));
  // The explicit 42 moved the auto-increment counter to 43. This holds only while clearing the
  // tables leaves the counter no higher than that.
  EXPECT_EQ(t.Id, 43);
}

TEST_F(StoreTest, InsertMultiWritesAllRowsInOneStatementOrNone) {
  std::vector<CmTreeContracts> rows(3);
  for (int i = 0; i < 3; ++i) {
    rows[i].TreeId = i + 1;
    rows[i].Name = "s" + std::to_string(i);
    rows[i].Serial = i + 1;
  }
  rows[1].Id = 100;  // explicit and assigned ids mix
  ASSERT_FALSE(db::InsertMulti(engine, rows));
  // All three rows are stored although only the middle one carried its own id.
  EXPECT_EQ(db::Count<CmTreeContracts>(engine, {}).value, 3);
  EXPECT_EQ(Cell("SELECT name FROM cm_tree_contracts WHERE id = 100"), "s1");

  // An empty list is reported as an error, not accepted as a write of nothing.
  EXPECT_TRUE(db::InsertMulti(engine, std::vector<CmTreeContracts>{}));

  // One bad row (name longer than 64 characters) and nothing of the list is written.
  std::vector<CmTreeContracts> bad(2);
  bad[0].Name = "fine";
  // The first row would be valid alone. The count staying at 3 shows that it was not kept when the
  // second one failed.
  bad[1].Name = std::string(65, 'x');
  EXPECT_TRUE(db::InsertMulti(engine, bad));
  EXPECT_EQ(db::Count<CmTreeContracts>(engine, {}).value, 3);
}

// ---- strict mode, text forms, NULL

TEST_F(StoreTest, OverLongOrMalformedValuesFailInsteadOfBeingCut) {
  struct Case {
    const char* what;
    CmUpload rec;
  };
  CmUpload long_name;
  // The pair of lengths pins the limit exactly: 33 must fail and 32 must pass. Without strict mode
  // the server would cut the longer name and accept it.
  long_name.Name = std::string(33, 'n');
  long_name.Ext = "pdf";
  CmUpload fits;
  fits.Name = std::string(32, 'n');
  fits.Ext = "pdf";
  EXPECT_TRUE(db::Insert(engine, long_name)) << "33 characters in VARCHAR(32)";
  EXPECT_FALSE(db::Insert(engine, fits)) << "32 characters fit";
  // Characters, not bytes: 32 four-byte characters fit too.
  CmUpload emoji;
  // Each character takes four UTF-8 bytes, so the name is 128 bytes long but still 32 characters.
  for (int i = 0; i < 32; ++i) emoji.Name += "\xF0\x9F\x98\x80";
  emoji.Ext = "pdf";
  ASSERT_FALSE(db::Insert(engine, emoji));
  CmUpload back;
  back.Id = emoji.Id;
  ASSERT_TRUE(db::Get(engine, back, {}).value);
  EXPECT_EQ(back.Name, emoji.Name);

  CmContracts bad_amount;
  bad_amount.Name = "x";
  // Amounts are text in the record, so a malformed one is only caught on insert; it must not turn
  // into 0.
  bad_amount.Price = "twelve";
  EXPECT_TRUE(db::Insert(engine, bad_amount));
}

TEST_F(StoreTest, NullCellsReadAsZeroValues) {
  // Three columns are set to NULL explicitly; the columns left out take the table's defaults.
  test::ExecSql(
      "INSERT INTO cm_tree (name, attribution, bidsection_id, create_time) "
      "VALUES ('folder', NULL, NULL, NULL)");
  auto rows = db::Find<CmTree>(engine, {});
  ASSERT_EQ(rows.value.size(), 1u);
  const CmTree& t = rows.value[0];
  EXPECT_EQ(t.Attribution, "");
  EXPECT_EQ(t.BidsectionId, 0);
  EXPECT_TRUE(t.CreateTime.IsZero());
  // This amount and the folder flag were left out of the INSERT, so they show column defaults and
  // not converted NULLs.
  EXPECT_EQ(t.ContractsIncome, "0.00");
  EXPECT_EQ(t.Isfolder, 1);
}

// ---- update

TEST_F(StoreTest, UpdateWritesNonZeroFieldsAndMustWriteColumns) {
  auto a = AddAccount("dave", 3, "Dave");
  // Fills two columns that the update below does not mention, so that their survival can be seen.
  test::ExecSql("UPDATE cm_project_account SET company = 'ACME', mobile = '123' WHERE id = " +
                std::to_string(a.Id));

  CmProjectAccount change;
  change.Id = 999;  // never written: auto-increment keys stay
  change.Name = "David";
  // The row is chosen by the condition alone. Were the record's Id 999 added as a condition, as
  // Get and Delete do, no row would match and the count would be 0.
  auto res = db::Update(engine, change, {{"id = ?", {a.Id}}});
  ASSERT_FALSE(res.err) << res.err.Text();
  EXPECT_EQ(res.value, 1);
  // Joining the three columns checks in one read that the name changed and the others did not.
  EXPECT_EQ(Cell("SELECT CONCAT(name, '/', company, '/', mobile) FROM cm_project_account"),
            "David/ACME/123");

  // Must-write columns are written even when empty; other empty fields are left alone.
  CmProjectAccount clear;
  // The record is entirely empty, so company is the only column written: ACME becomes empty while
  // David and 123 stay.
  auto cleared = db::Update(engine, clear, {{"id = ?", {a.Id}}}, {"company"});
  ASSERT_FALSE(cleared.err) << cleared.err.Text();
  EXPECT_EQ(Cell("SELECT CONCAT(name, '/', company, '/', mobile) FROM cm_project_account"),
            "David//123");

  // Nothing changed: no row counts as changed.
  EXPECT_EQ(db::Update(engine, change, {{"id = ?", {a.Id}}}).value, 0);

  struct Failing {
    const char* what;
    std::vector<std::string_view> must_write;
  };
  // An unknown must-write column and an update with nothing to write are both errors, not
  // successes with 0 rows.
  for (const auto& f : std::vector<Failing>{{"unknown column", {"no_such"}}, {"nothing", {}}}) {
    EXPECT_TRUE(db::Update(engine, CmProjectAccount{}, {{"id = ?", {a.Id}}}, f.must_write).err)
        << f.what;
  }
}

TEST_F(StoreTest, UpdateOfMustWriteTimesUsesNullOrDefault) {
  CmContracts c;
  c.Name = "c";
  // A set time is stored first, so the NULL found later can only come from the update.
  c.CreateTime = DateTime{2020, 1, 1, 0, 0, 0};
  ASSERT_FALSE(db::Insert(engine, c));
  CmContracts zero;
  // The nullable create_time becomes NULL, while update_time, which does not allow NULL, gets the
  // database's default.
  ASSERT_FALSE(db::Update(engine, zero, {{"id = ?", {c.Id}}}, {"create_time", "update_time"}).err);
  EXPECT_EQ(Cell("SELECT create_time FROM cm_contracts"), test::kNull);
  EXPECT_NE(Cell("SELECT update_time FROM cm_contracts"), test::kNull);
}

// ---- delete

TEST_F(StoreTest, DeleteMatchesConditionsAndFieldsAndRefusesNoCondition) {
  auto a = AddAccount("e1", 5);
  AddAccount("e2", 5);
  AddAccount("e3", 6);

  CmProjectAccount none;
  // An empty record with no conditions would delete the whole table; the call is refused and all
  // three rows remain.
  auto refused = db::Delete(engine, none, {});
  EXPECT_TRUE(refused.err);
  EXPECT_EQ(db::Count<CmProjectAccount>(engine, {}).value, 3);

  CmProjectAccount in_five;
  in_five.ProjectId = 5;
  // Field and condition must both hold: e1 is also in project 5 but survives because its account
  // differs.
  auto one = db::Delete(engine, in_five, {{"account = ?", {std::string("e2")}}});
  ASSERT_FALSE(one.err) << one.err.Text();
  EXPECT_EQ(one.value, 1);

  CmProjectAccount by_id;
  by_id.Id = a.Id;
  // A non-zero Id in the record is condition enough, so an empty condition list is accepted here.
  EXPECT_EQ(db::Delete(engine, by_id, {}).value, 1);
  EXPECT_EQ(db::Count<CmProjectAccount>(engine, {}).value, 1);
}

// ---- raw statements

TEST_F(StoreTest, RawQueryWithJoinAndAliasesScansByName) {
  auto a = AddAccount("frank", 9, "Frank");
  test::ExecSql("INSERT INTO cm_upload (name, ext, tree_id) VALUES ('doc.pdf', 'pdf', " +
                std::to_string(a.Id) + ")");
  auto rs = engine.Query(
      "SELECT a.id, a.account, u.name AS Name, u.ext AS unrelated FROM cm_project_account a "
      "JOIN cm_upload u ON u.tree_id = a.id WHERE a.account = ?",
      {std::string("frank")});
  ASSERT_FALSE(rs.err) << rs.err.Text();
  ASSERT_EQ(rs.value.rows.size(), 1u);
  // Lookup ignores case, since the alias is spelled Name. Indexes start at 0, and -1 means there
  // is no such column.
  EXPECT_EQ(rs.value.ColumnIndex("name"), 2);
  EXPECT_EQ(rs.value.ColumnIndex("missing"), -1);
  CmProjectAccount rec;
  // Columns are matched to fields by name: the upload's name lands in Name, and the alias
  // unrelated has no field and is skipped.
  db::ScanRow(rs.value, rs.value.rows[0], rec);
  EXPECT_EQ(rec.Id, a.Id);
  EXPECT_EQ(rec.Account, "frank");
  EXPECT_EQ(rec.Name, "doc.pdf");
  // The stored password is not empty, but it was not selected, so the field keeps its initial
  // value.
  EXPECT_EQ(rec.Password, "");

  auto ex =
      engine.Exec("UPDATE cm_project_account SET name = ? WHERE id = ?", {std::string("F."), a.Id});
  ASSERT_FALSE(ex.err);
  EXPECT_EQ(ex.value.affected_rows, 1u);

  // A long text comes back whole.
  const std::string long_text(5000, 'q');
  ASSERT_FALSE(
      engine.Exec("UPDATE cm_project_account SET permission = ? WHERE id = ?", {long_text, a.Id})
          .err);
  EXPECT_EQ(Cell("SELECT permission FROM cm_project_account"), long_text);
}

TEST_F(StoreTest, DuplicateKeyReportsTheServerMessage) {
  AddAccount("same", 1);
  CmProjectAccount again;
  again.Account = "same";
  again.Password = "x";
  Error err = db::Insert(engine, again);
  ASSERT_TRUE(err);
  // rfind with position 0 tests for a prefix, which leaves the rest of the server's message, such
  // as the key name, open.
  EXPECT_EQ(err.Text().rfind("Error 1062: Duplicate entry 'same'", 0), 0u) << err.Text();
}

// ---- transactions

TEST_F(StoreTest, TransactionCommitsOrRollsBack) {
  {
    // Each block ends the life of its transaction before the next one begins.
    auto tx = engine.Begin();
    ASSERT_FALSE(tx.BeginError());
    auto a = CmProjectAccount{};
    a.Account = "kept";
    a.Password = "p";
    ASSERT_FALSE(db::Insert(tx, a));
    EXPECT_FALSE(tx.Commit());
  }
  {
    auto tx = engine.Begin();
    auto a = CmProjectAccount{};
    a.Account = "dropped";
    a.Password = "p";
    ASSERT_FALSE(db::Insert(tx, a));
    // Inside the transaction the row is visible; released unfinished, it is undone.
    EXPECT_EQ(db::Count<CmProjectAccount>(tx, {}).value, 2);
  }
  {
    auto tx = engine.Begin();
    auto a = CmProjectAccount{};
    a.Account = "rolled back";
    a.Password = "p";
    ASSERT_FALSE(db::Insert(tx, a));
    tx.Rollback();
    EXPECT_TRUE(tx.Commit()) << "nothing left to commit after a rollback";
  }
  // Read outside any transaction, only the committed row is left.
  auto rows = db::Find<CmProjectAccount>(engine, {});
  ASSERT_EQ(rows.value.size(), 1u);
  EXPECT_EQ(rows.value[0].Account, "kept");
}

TEST_F(StoreTest, FailedStatementEndsTheTransaction) {
  // Inserted through the engine, so it is committed before the transaction starts and outlives it.
  AddAccount("taken", 1);
  auto tx = engine.Begin();
  CmProjectAccount fresh;
  fresh.Account = "fresh";
  fresh.Password = "p";
  ASSERT_FALSE(db::Insert(tx, fresh));
  CmProjectAccount dup;
  dup.Account = "taken";
  dup.Password = "p";
  EXPECT_TRUE(db::Insert(tx, dup));
  EXPECT_EQ(tx.LastErrno(), 1062u);
  // On a duplicate key MySQL itself undoes only the failed statement. Ending the whole transaction
  // is the rule of this layer, so a caller cannot commit half of its work by overlooking an error.
  EXPECT_TRUE(db::Count<CmProjectAccount>(tx, {}).err) << "later statements keep failing";
  EXPECT_TRUE(tx.Commit());
  EXPECT_EQ(db::Count<CmProjectAccount>(engine, {}).value, 1) << "the first insert is undone";
}

}  // namespace
}  // namespace cm

namespace cm {
namespace {

// IN lists are padded with their last value to a power of two (at most the given size), so few
// statement texts serve lists of every length; the rows they match stay the same.
TEST(InListTest, PadsWithTheLastValueToAPowerOfTwo) {
  // Three values grow to four by repeating the 3. Five would grow to eight, but a limit of 6
  // allows just one extra 5.
  struct Case {
    std::vector<std::int64_t> values;
    std::size_t max_items;
    std::vector<std::int64_t> bound;
  } cases[] = {
      {{7}, 100, {7}},
      {{1, 2, 3}, 100, {1, 2, 3, 3}},
      {{1, 2, 3, 4, 5}, 100, {1, 2, 3, 4, 5, 5, 5, 5}},
      {{1, 2, 3, 4, 5}, 6, {1, 2, 3, 4, 5, 5}},
      {{1, 2, 3}, 2, {1, 2, 3}},  // never fewer than the values
  };
  for (const auto& c : cases) {
    // The earlier argument must stay in front, as in a statement with other conditions, so the
    // list's values start at index 1.
    std::vector<db::Value> args = {std::string("before")};
    const std::string placeholders = db::AppendInList(args, c.values, c.max_items);
    ASSERT_EQ(args.size(), c.bound.size() + 1);
    for (std::size_t i = 0; i < c.bound.size(); ++i)
      EXPECT_EQ(std::get<std::int64_t>(args[i + 1]), c.bound[i]);
    // Placeholders and bound values must agree in number, or the statement cannot run.
    EXPECT_EQ(static_cast<std::size_t>(std::count(placeholders.begin(), placeholders.end(), '?')),
              c.bound.size());
  }
  // This test does not use the fixture, so it loads the settings itself before asking for the
  // engine.
  test::LoadTestSettings();
  std::vector<db::Value> args;
  const std::string list = db::AppendInList(args, std::vector<std::int64_t>{2, 3, 5});
  // seq_1_to_6 is a virtual table of MariaDB's Sequence engine and needs no setup. Repeating a
  // value in the list must not repeat a row, so exactly three come back.
  auto rows =
      test::TestEngine().Query("SELECT seq FROM seq_1_to_6 WHERE seq IN (" + list + ")", args);
  ASSERT_FALSE(rows.err) << rows.err.Text();
  EXPECT_EQ(rows.value.rows.size(), 3u);
}

}  // namespace
}  // namespace cm
