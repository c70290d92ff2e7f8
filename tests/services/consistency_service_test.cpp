// The store check and repair against the real database: a sound store with a section tree, a
// folder and bid-section tree and a small ledger is clean; each hand-made corruption is found on
// the right row, mended by the repair when the value can be derived and left (and reported) when
// it needs a person. cm-admin itself: exit codes, JSON and the tree version an applied repair
// moves on.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm/json_parse.h"
#include "services/consistency_service.h"
#include "support/sql_values.h"
#include "support/test_env.h"
#include "support/tree_invariants.h"

namespace cm {
namespace {

using services::Finding;

// Sections of the example tree; Earthworks (3) carries income contract 1, Surface course (6)
// contract 2, Base course (5) an Excel document. Project 1, bid section 10 sits in folder 1
// (node 2); bid section 11 (node 3) has no contracts. Returns 100 + 50 on contract 1 and 30 on
// contract 2, one payment of 12.34 on contract 2. Bid section 10 has one member.
void LoadSoundStore() {
  // Returns and payments are inserted below without ids and then addressed as 1, 2 and 3, so
  // clearing has to restart the id counters as well as remove the rows.
  test::ClearTables({"cm_tree_contracts", "cm_tree", "cm_contracts", "cm_contracts_return",
                     "cm_contracts_paid", "cm_upload", "cm_bid_account", "cm_annex"});
  // The sections must be there before the statements that follow, which only update them.
  test::InsertSections(test::ExampleTree());
  // The same amounts are kept at several levels and have to agree: returns 100.00 + 50.00 give
  // 150.00 on contract 1 and on section 3, and with the 30.00 of contract 2 they give 180.00 on
  // node 2. Names, prices and the locking flag are copied from contract to section too. Changing
  // one figure here means changing each of its copies, or the store is no longer sound. The
  // statements run in order, and the annex count is set after the return it belongs to is
  // inserted.
  for (const char* sql : {
           "UPDATE cm_tree_contracts SET project_id = 1, bidsection_id = 10",
           "UPDATE cm_tree_contracts SET contract_id = 1, contract_returned = 150.00, "
           "contract_name = 'c1', contract_code = 'HT-1', contract_price = 200.00 WHERE id = 3",
           "UPDATE cm_tree_contracts SET contract_id = 2, contract_returned = 30.00, "
           "contracts_paid = 12.34, contract_name = 'c2', contract_price = 50.00, "
           "contract_locking = 1 WHERE id = 6",
           "UPDATE cm_tree_contracts SET contract_id2 = 7 WHERE id = 5",
           "INSERT INTO cm_upload (id, name, path, ext) VALUES (7, 'a.xls', 'p', "
           "'application/vnd.ms-excel')",
           "INSERT INTO cm_tree (id, name, project_id, depth, serial, attribution, isfolder, "
           "bidsection_id, parent_id, contracts_returned, contracts_paid) VALUES "
           "(1, 'folder', 1, 0, 1, '', 1, 0, 0, 0, 0), "
           "(2, 'bid 10', 1, 1, 1, '1-', 0, 10, 1, 180.00, 12.34), "
           "(3, 'bid 11', 1, 1, 2, '1-', 0, 11, 1, 0, 0)",
           "INSERT INTO cm_contracts (id, tree_id, contracts_type, project_id, bidsection_id, "
           "name, code, price, returned, paid, status, locking) VALUES (1, 3, 1, 1, 10, 'c1', "
           "'HT-1', 200.00, 150.00, 0, 0, 0), (2, 6, 2, 1, 10, 'c2', NULL, 50.00, 30.00, 12.34, "
           "0, 1)",
           "UPDATE cm_tree SET accounts = 1 WHERE id = 2",
           "INSERT INTO cm_bid_account (bidsection_id, project_id, account_id) VALUES (10, 1, 5)",
           "INSERT INTO cm_contracts_return (contracts_id, project_id, bidsection_id, tree_id, "
           "price) VALUES (1, 1, 10, 3, 100.00), (1, 1, 10, 3, 50.00), (2, 1, 10, 6, 30.00)",
           "INSERT INTO cm_contracts_paid (contracts_id, project_id, bidsection_id, tree_id, "
           "price, annexes) VALUES (2, 1, 10, 6, 12.34, 1)",
           // Two proofs of return 1, one of payment 1, and a file of contract 1 (no count).
           "UPDATE cm_contracts_return SET annexes = 2 WHERE id = 1",
           "INSERT INTO cm_annex (data_type, data_id, name) VALUES (1, 1, 'a.pdf'), "
           "(1, 1, 'b.pdf'), (5, 1, 'c.pdf'), (4, 1, 'd.pdf')",
       }) {
    test::ExecSql(sql);
  }
}

// Runs a fresh check and reports a failure to read the store. It uses EXPECT because ASSERT can
// only be used in functions that return void.
std::vector<Finding> Check() {
  services::ConsistencyService service(test::TestEngine());
  auto report = service.Check();
  EXPECT_FALSE(report.err) << report.err.Text();
  return report.value.Findings;
}

// One line per finding and an empty string for none, so comparing with "" both tests for a clean
// store and prints what was found instead.
std::string Lines(const std::vector<Finding>& findings) {
  std::string text;
  for (const auto& f : findings) text += services::FindingLine(f) + "\n";
  return text;
}

// Table and id must match exactly, while the problem needs only to contain the given words.
// Further findings beside the one looked for do not matter.
bool Has(const std::vector<Finding>& findings, std::string_view table, std::int64_t id,
         std::string_view problem) {
  for (const auto& f : findings)
    if (f.Table == table && f.Id == id && f.Problem.find(problem) != std::string::npos) return true;
  return false;
}

// One way of spoiling the sound store, with the finding it has to cause.
struct Corruption {
  const char* name;
  std::vector<const char*> statements;
  const char* table;
  // The row the finding names, which need not be the row that was changed: deleting folder 1 is
  // found on node 3, whose parent is gone, and adding a return row is found on its contract.
  std::int64_t id;
  const char* problem;
  // True if the correct value follows from other rows, in which case a repair must leave nothing
  // to report. False if the repair cannot choose, as with a missing parent or a repeated serial,
  // so the finding must survive it.
  bool derivable;
};

// Each entry is applied alone to a newly loaded store. Most amounts are off by only one cent, such
// as 150.01 against 150.00, so a check with a tolerance would miss them. The overlong code joins
// three serials of 11 characters with two dashes, 35 in all against the limit of 32. The section
// cycle arises because section 6 lies below 4 and then becomes its parent. A folder with isdelete
// = 1 counts as absent although its row is still there.
const std::vector<Corruption> kCorruptions = {
    // section tree
    {"section depth",
     {"UPDATE cm_tree_contracts SET depth = 5 WHERE id = 5"},
     "cm_tree_contracts",
     5,
     "depth does not follow",
     true},
    {"section attribution",
     {"UPDATE cm_tree_contracts SET attribution = '9-' WHERE id = 3"},
     "cm_tree_contracts",
     3,
     "attribution does not follow",
     true},
    {"section code",
     {"UPDATE cm_tree_contracts SET code = '1-7' WHERE id = 4"},
     "cm_tree_contracts",
     4,
     "code is not attribution + serial",
     true},
    {"missing parent",
     {"UPDATE cm_tree_contracts SET parent_id = 99 WHERE id = 5"},
     "cm_tree_contracts",
     5,
     "parent does not exist",
     false},
    {"cycle",
     {"UPDATE cm_tree_contracts SET parent_id = 6 WHERE id = 4"},
     "cm_tree_contracts",
     4,
     "cycle",
     false},
    {"duplicate sibling serial",
     {"UPDATE cm_tree_contracts SET serial = 1 WHERE id = 4"},
     "cm_tree_contracts",
     4,
     "serial repeats",
     false},
    {"duplicate tree_id",
     {"UPDATE cm_tree_contracts SET tree_id = 3 WHERE id = 4"},
     "cm_tree_contracts",
     4,
     "tree_id repeats",
     false},
    {"code over 32 characters",
     {"UPDATE cm_tree_contracts SET serial = -2147483648 WHERE id IN (1, 4, 5)"},
     "cm_tree_contracts",
     5,
     "longer than 32",
     false},
    {"attached contract missing",
     {"UPDATE cm_tree_contracts SET contract_id = 999 WHERE id = 4"},
     "cm_tree_contracts",
     4,
     "does not exist",
     false},
    {"contract points elsewhere",
     {"UPDATE cm_contracts SET tree_id = 4 WHERE id = 1"},
     "cm_tree_contracts",
     3,
     "belongs to another section",
     false},
    {"Excel document missing",
     {"UPDATE cm_tree_contracts SET contract_id2 = 998 WHERE id = 5"},
     "cm_tree_contracts",
     5,
     "Excel document does not exist",
     false},
    // folder and bid-section tree
    {"node depth",
     {"UPDATE cm_tree SET depth = 3 WHERE id = 2"},
     "cm_tree",
     2,
     "depth does not follow",
     true},
    {"node attribution",
     {"UPDATE cm_tree SET attribution = '5-' WHERE id = 3"},
     "cm_tree",
     3,
     "attribution does not follow",
     true},
    {"node parent missing",
     {"UPDATE cm_tree SET parent_id = 77 WHERE id = 2"},
     "cm_tree",
     2,
     "parent does not exist",
     false},
    {"node parent deleted",
     {"UPDATE cm_tree SET isdelete = 1 WHERE id = 1"},
     "cm_tree",
     3,
     "parent does not exist",
     false},
    {"node cycle", {"UPDATE cm_tree SET parent_id = 2 WHERE id = 1"}, "cm_tree", 1, "cycle", false},
    {"node duplicate serial",
     {"UPDATE cm_tree SET serial = 1 WHERE id = 3"},
     "cm_tree",
     3,
     "serial repeats",
     false},
    // ledger
    {"two contracts on a section",
     {"UPDATE cm_contracts SET tree_id = 3 WHERE id = 2"},
     "cm_contracts",
     2,
     "more than one contract",
     false},
    {"contract returned",
     {"UPDATE cm_contracts SET returned = 150.01 WHERE id = 1"},
     "cm_contracts",
     1,
     "returned is not the sum",
     true},
    {"contract paid",
     {"UPDATE cm_contracts SET paid = 0.01 WHERE id = 1"},
     "cm_contracts",
     1,
     "paid is not the sum",
     true},
    {"section returned",
     {"UPDATE cm_tree_contracts SET contract_returned = 149.99 WHERE id = 3"},
     "cm_tree_contracts",
     3,
     "contract_returned is not the sum",
     true},
    {"section paid",
     {"UPDATE cm_tree_contracts SET contracts_paid = 0 WHERE id = 6"},
     "cm_tree_contracts",
     6,
     "contracts_paid is not the sum",
     true},
    {"node returned",
     {"UPDATE cm_tree SET contracts_returned = 180.10 WHERE id = 2"},
     "cm_tree",
     2,
     "contracts_returned is not the sum",
     true},
    {"node paid",
     {"UPDATE cm_tree SET contracts_paid = 12.35 WHERE id = 2"},
     "cm_tree",
     2,
     "contracts_paid is not the sum",
     true},
    {"section's copy of its contract",
     {"UPDATE cm_tree_contracts SET contract_name = 'c9' WHERE id = 3"},
     "cm_tree_contracts",
     3,
     "contract_name differs",
     true},
    {"section's copy of the contract's state",
     {"UPDATE cm_contracts SET status = 2, locking = 1 WHERE id = 1"},
     "cm_tree_contracts",
     3,
     "contract_status differs",
     true},
    {"status against the rule",
     {"UPDATE cm_contracts SET status = 1 WHERE id = 1"},
     "cm_contracts",
     1,
     "status contradicts",
     true},
    {"member count",
     {"UPDATE cm_tree SET accounts = 3 WHERE id = 2"},
     "cm_tree",
     2,
     "accounts is not the number",
     true},
    {"a member added without its count",
     {"INSERT INTO cm_bid_account (bidsection_id, project_id, account_id) VALUES (11, 1, 5)"},
     "cm_tree",
     3,
     "accounts is not the number",
     true},
    {"a return added without its roll-up",
     {"INSERT INTO cm_contracts_return (contracts_id, project_id, bidsection_id, tree_id, price) "
      "VALUES (1, 1, 10, 3, 0.01)"},
     "cm_contracts",
     1,
     "returned is not the sum",
     true},
    {"a proof added without its count",
     {"INSERT INTO cm_annex (data_type, data_id, name) VALUES (1, 3, 'e.pdf')"},
     "cm_contracts_return",
     3,
     "annexes is not the number of its annexes",
     true},
    {"a proof deleted without its count",
     {"DELETE FROM cm_annex WHERE data_type = 5"},
     "cm_contracts_paid",
     1,
     "annexes is not the number of its annexes",
     true},
    {"a count of more proofs than there are",
     {"UPDATE cm_contracts_return SET annexes = 200 WHERE id = 1"},
     "cm_contracts_return",
     1,
     "annexes is not the number of its annexes",
     true},
};

// Each test starts from the sound store, so what a check reports comes from the test's own
// statements.
class ConsistencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadTestSettings();
    LoadSoundStore();
  }
};

TEST_F(ConsistencyTest, SoundStoreIsClean) {
  // The baseline for the rest: if the untouched store had findings, the tests below could not tell
  // which ones they had caused.
  EXPECT_EQ(Lines(Check()), "");
  services::ConsistencyService service(test::TestEngine());
  // False asks for the plan alone, true writes it. Planned holds what the repair can mend, and
  // Left what it cannot.
  auto plan = service.Repair(false);
  ASSERT_FALSE(plan.err);
  EXPECT_TRUE(plan.value.Planned.empty());
  EXPECT_TRUE(plan.value.Left.empty());
}

TEST_F(ConsistencyTest, EachCorruptionIsFoundAndMendedWhereDerivable) {
  services::ConsistencyService service(test::TestEngine());
  for (const auto& c : kCorruptions) {
    SCOPED_TRACE(c.name);
    // Reloaded on every round, because the entries that cannot be derived leave the store broken
    // even after their repair.
    LoadSoundStore();
    for (const char* sql : c.statements) test::ExecSql(sql);

    const auto found = Check();
    // Looks for the expected finding among possibly several, since one change can upset more than
    // one row: with the folder deleted, both bid sections lose their parent.
    EXPECT_TRUE(Has(found, c.table, c.id, c.problem)) << Lines(found);

    auto repaired = service.Repair(true);
    // Ends the whole test, since after a failed repair neither its report nor the state of the
    // store says anything useful.
    ASSERT_FALSE(repaired.err) << repaired.err.Text();
    const auto after = Check();
    if (c.derivable) {
      // Compares the whole report and not just this finding, so a repair that mends one value and
      // upsets another fails here.
      EXPECT_EQ(Lines(after), "");
    } else {
      // Asked twice on purpose: the repair has to own up to what it left, and a new check has to
      // find it still there.
      EXPECT_TRUE(Has(repaired.value.Left, c.table, c.id, c.problem)) << Lines(repaired.value.Left);
      EXPECT_TRUE(Has(after, c.table, c.id, c.problem)) << Lines(after);
    }
  }
}

TEST_F(ConsistencyTest, DerivedPathsFollowTheChainNotTheStoredParent) {
  // Pavement's attribution is wrong; its children stored the right one: only Pavement is at fault.
  test::ExecSql("UPDATE cm_tree_contracts SET attribution = '2-', code = '2-2' WHERE id = 4");
  const auto found = Check();
  EXPECT_TRUE(Has(found, "cm_tree_contracts", 4, "attribution does not follow"));
  // Judged by the stored code of their parent, '2-2', sections 5 and 6 would look wrong as well.
  // They are not reported because the expected path is worked out from the parent links and
  // serials up to the root.
  EXPECT_FALSE(Has(found, "cm_tree_contracts", 5, "attribution"));
  EXPECT_FALSE(Has(found, "cm_tree_contracts", 6, "attribution"));
}

TEST_F(ConsistencyTest, RepeatedSerialsLeaveTheCollidingPathsAlone) {
  // Pavement takes Earthworks' serial: rewriting its subtree's paths would merge the two
  // subtrees, so the paths are reported and wait for a person.
  test::ExecSql("UPDATE cm_tree_contracts SET serial = 1 WHERE id = 4");
  // A snapshot of where the sections stand, compared at the end to show that the repair wrote
  // nothing to them although it was told to apply.
  const auto before = test::ReadSectionPlaces(test::TestEngine());
  services::ConsistencyService service(test::TestEngine());
  auto repaired = service.Repair(true);
  ASSERT_FALSE(repaired.err);
  EXPECT_TRUE(repaired.value.Planned.empty()) << Lines(repaired.value.Planned);
  // A wrong code is normally derivable, as the "section code" entry shows. Here the derived one
  // would equal that of section 3, so the finding moves from Planned to Left.
  EXPECT_TRUE(Has(repaired.value.Left, "cm_tree_contracts", 4, "code is not"));
  EXPECT_EQ(test::ReadSectionPlaces(test::TestEngine()), before);
}

TEST_F(ConsistencyTest, AmountsCompareExactly) {
  // 0.10 + 0.20 is not 0.3 in doubles; the check compares decimals.
  test::ExecSql("DELETE FROM cm_contracts_return WHERE contracts_id = 2");
  test::ExecSql(
      "INSERT INTO cm_contracts_return (contracts_id, project_id, bidsection_id, tree_id, price) "
      "VALUES (2, 1, 10, 6, 0.10), (2, 1, 10, 6, 0.20)");
  // The new sum has to be entered at all three levels, contract, section and node, or the check
  // would rightly complain. The node still includes contract 1: 150.00 + 0.30 = 150.30.
  test::ExecSql("UPDATE cm_contracts SET returned = 0.30 WHERE id = 2");
  test::ExecSql("UPDATE cm_tree_contracts SET contract_returned = 0.30 WHERE id = 6");
  test::ExecSql("UPDATE cm_tree SET contracts_returned = 150.30 WHERE id = 2");
  EXPECT_EQ(Lines(Check()), "");
}

// ---- cm-admin

struct AdminRun {
  // Stays -1 if the program could not be started or did not exit by itself, which no expected exit
  // code equals.
  int status = -1;
  std::string out;
};

// Runs the real program through the shell and returns its exit code and standard output. The
// connection settings go in as environment variables copied from the CM_TEST_DB_ ones, which must
// all be set because getenv returns null otherwise. A non-empty password_override replaces the
// password, to make the login fail.
AdminRun Admin(const std::string& args, const std::string& password_override = "") {
  const char* password = std::getenv("CM_TEST_DB_PASSWORD");
  std::string env = std::string("CM_DB_HOST=") + std::getenv("CM_TEST_DB_HOST") +
                    " CM_DB_PORT=" + std::getenv("CM_TEST_DB_PORT") +
                    " CM_DB_USER=" + std::getenv("CM_TEST_DB_USER") + " CM_DB_PASSWORD=" +
                    (password_override.empty() ? password : password_override) +
                    " CM_DB_NAME=" + std::getenv("CM_TEST_DB_NAME") + " CM_DB_TIMEOUT_SECONDS=3";
  AdminRun run;
  // CM_ADMIN_PATH is a string literal that the compiler joins with its neighbours. Standard error
  // is dropped, so out holds only what the JSON parser is meant to see.
  FILE* pipe = ::popen(("env " + env + " " CM_ADMIN_PATH " " + args + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return run;
  // The output is read to its end before pclose, since closing early could cut the program off
  // while it is still writing. Each piece is appended with its length because the buffer has no
  // terminating NUL.
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  // pclose waits for the program and returns a wait status, from which the exit code still has to
  // be extracted.
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The version is a counter in the single row with id 1.
std::int64_t TreeVersion() {
  return test::ScalarInt("SELECT v FROM cm_tree_edit_lock WHERE id = 1");
}

// Walks through the three exit codes: 0 for nothing found, 1 for findings that were reported or
// remain, 2 when the command could not do its work. The steps build on each other: the two faults
// set below are first checked, then planned, then repaired.
TEST_F(ConsistencyTest, AdminExitCodesAndJson) {
  AdminRun clean = Admin("check --json");
  EXPECT_EQ(clean.status, 0) << clean.out;
  // A clean store still prints valid JSON, an empty array, so a script can parse the output in
  // both cases.
  EXPECT_EQ(clean.out, "[]\n");

  // One fault that can be derived and one that cannot, so that the applied repair mends the first
  // and leaves the second.
  test::ExecSql("UPDATE cm_tree_contracts SET depth = 4 WHERE id = 6");
  test::ExecSql("UPDATE cm_tree_contracts SET serial = 2 WHERE id = 3");  // 3 and 4 both serial 2
  AdminRun found = Admin("check --json");
  EXPECT_EQ(found.status, 1);
  rapidjson::Document doc;
  // ParseJson returns an error, so false means that the text was parsed.
  ASSERT_FALSE(ParseJson(found.out, doc)) << found.out;
  ASSERT_TRUE(doc.IsArray());
  bool depth_seen = false;
  // Searches the array without relying on its order, and checks the shape of each finding on the
  // way.
  for (const auto& f : doc.GetArray()) {
    ASSERT_TRUE(f.IsObject());
    // Expected and actual are strings even for numeric columns, hence the comparison with "2" and
    // "4" below.
    for (const char* key : {"table", "problem", "expected", "actual"})
      EXPECT_TRUE(f.HasMember(key) && f[key].IsString()) << key;
    ASSERT_TRUE(f.HasMember("id") && f["id"].IsInt64());
    // find(...) == 0 means that the text begins with "depth", which tells this finding from others
    // the same section may have.
    if (f["id"].GetInt64() == 6 && std::string(f["problem"].GetString()).find("depth") == 0) {
      depth_seen = true;
      EXPECT_STREQ(f["expected"].GetString(), "2");
      EXPECT_STREQ(f["actual"].GetString(), "4");
    }
  }
  EXPECT_TRUE(depth_seen) << found.out;

  // The plan names the depth; nothing is written without --apply.
  AdminRun plan = Admin("repair");
  EXPECT_EQ(plan.status, 1);
  EXPECT_NE(plan.out.find("cm_tree_contracts id=6: depth"), std::string::npos) << plan.out;
  EXPECT_NE(plan.out.find("serial repeats"), std::string::npos) << plan.out;
  // Asks the store itself, since the plan's output could not show whether something had been
  // written.
  EXPECT_TRUE(Has(Check(), "cm_tree_contracts", 6, "depth"));

  // Read after the plan and right before applying, so that the increase can only come from the
  // applied repair.
  const std::int64_t before = TreeVersion();
  AdminRun applied = Admin("repair --apply");
  EXPECT_EQ(applied.status, 1) << applied.out;  // the duplicate serial is left for a person
  // Only an increase is required, not a particular step.
  EXPECT_GT(TreeVersion(), before);
  const auto after = Check();
  EXPECT_FALSE(Has(after, "cm_tree_contracts", 6, "depth"));
  // Sections 3 and 4 share the serial and neither is more at fault, so the finding may name
  // either.
  EXPECT_TRUE(Has(after, "cm_tree_contracts", 4, "serial repeats") ||
              Has(after, "cm_tree_contracts", 3, "serial repeats"))
      << Lines(after);

  AdminRun unreadable = Admin("check", "wrong-password");
  // An unreadable database gives 2 and not 1, so a script can tell "could not check" from "found
  // problems". An unknown command ends the same way.
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_EQ(Admin("nonsense").status, 2);
}

}  // namespace
}  // namespace cm
