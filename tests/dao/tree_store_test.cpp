// The section store against the real database, on the example tree:
//   Roadworks 1 (tree 1), Structures 2 (tree 2), Earthworks 1-1 (tree 3), Pavement 1-2 (tree 4),
//   Base course 1-2-1 (tree 5), Surface course 1-2-2 (tree 6); ids equal tree ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dao/tree_contract_dao.h"
#include "support/sql_values.h"
#include "support/test_env.h"
#include "support/tree_invariants.h"

namespace cm {
namespace {

using models::CmTreeContracts;

// Keeps the order of the rows, so comparing the result checks the sorting of a read as well as its
// contents.
std::vector<std::int64_t> TreeIds(const std::vector<CmTreeContracts>& rows) {
  std::vector<std::int64_t> ids;
  for (const auto& row : rows) ids.push_back(row.TreeId);
  return ids;
}

// Counts in SQL and not through dao, so the figure does not depend on the reads under test or on
// their row limit.
std::int64_t CountRows() {
  return test::ScalarInt("SELECT COUNT(*) FROM cm_tree_contracts");
}

// Builds a row whose code and depth follow from its attribution: "1-1-" with serial 2 gives code
// 1-1-2 and depth 2, one per dash. The caller must pass a parent that matches the attribution, as
// nothing here checks it. Counting dashes works only while no serial in the path is negative.
CmTreeContracts NewSection(std::int64_t id, std::int64_t parentId, std::int64_t serial,
                           std::string attribution) {
  CmTreeContracts row;
  row.Id = id;
  row.TreeId = id;
  row.ParentId = parentId;
  row.Name = "s" + std::to_string(id);
  row.Serial = serial;
  row.Attribution = attribution;
  row.Code = attribution + std::to_string(serial);
  row.Depth = static_cast<std::int64_t>(std::count(attribution.begin(), attribution.end(), '-'));
  row.CreateTime = DateTime::Now();
  return row;
}

// Uploads and contracts are cleared too, because tests insert them with fixed ids. The lock row
// that carries the tree version is not reset here, so the tests compare versions with each other
// and expect no particular starting number.
class TreeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadTestSettings();
    test::ClearTables({"cm_tree_contracts", "cm_upload", "cm_contracts"});
    test::InsertSections(test::ExampleTree());
  }
  dao::TreeContractDao dao{test::TestEngine()};
};

TEST_F(TreeStoreTest, GetFindsByTreeIdOrGivesIdZero) {
  EXPECT_EQ(dao.Get(4).Name, "s4");
  EXPECT_EQ(dao.Get(4).Code, "1-2");
  // An unknown section is not reported as an error, so callers have to look at Id. Tree id 0
  // stands for the parent of the top level and has no row of its own.
  EXPECT_EQ(dao.Get(404).Id, 0);
  EXPECT_EQ(dao.Get(0).Id, 0);
}

TEST_F(TreeStoreTest, ListReads) {
  EXPECT_EQ(TreeIds(dao.GetAll()), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
  // Only depths 0 and 1 are returned, which leaves out sections 5 and 6.
  EXPECT_EQ(TreeIds(dao.GetDepth()), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(dao.GetLastId().Id, 6);
  EXPECT_EQ(TreeIds(dao.GetChildren(0)), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(TreeIds(dao.GetChildren(4)), (std::vector<std::int64_t>{5, 6}));
  EXPECT_TRUE(dao.GetChildren(5).empty());
}

TEST_F(TreeStoreTest, BrothersNearestFirst) {
  test::InsertSections({{7, 4, 2, 3, "1-2-", "1-2-3"}});
  // The arguments are serial, depth and parent id. From serial 3 the elder brothers run downwards,
  // serial 2 (section 6) and then 1 (section 5), while the younger ones run upwards, so the first
  // row is the nearest brother in both lists.
  EXPECT_EQ(TreeIds(dao.GetElderBrother(3, 2, 4)), (std::vector<std::int64_t>{6, 5}));
  EXPECT_EQ(TreeIds(dao.GetYoungerBrother(1, 2, 4)), (std::vector<std::int64_t>{6, 7}));
  // The given serial itself is excluded, so the first child has no elder brother and the last no
  // younger one.
  EXPECT_TRUE(dao.GetElderBrother(1, 2, 4).empty());
  EXPECT_TRUE(dao.GetYoungerBrother(3, 2, 4).empty());
}

TEST_F(TreeStoreTest, EmptyTable) {
  test::ClearTables({"cm_tree_contracts"});
  EXPECT_EQ(dao.GetLastId().Id, 0);
  EXPECT_TRUE(dao.GetAll().empty());
}

TEST_F(TreeStoreTest, AttributionPrefixIsLiteral) {
  // Sections 1-10 and 1-11 with one child each next to Earthworks 1-1 with one child.
  test::InsertSections({{7, 3, 2, 1, "1-1-", "1-1-1"},
                        {10, 1, 1, 10, "1-", "1-10"},
                        {11, 1, 1, 11, "1-", "1-11"},
                        {12, 10, 2, 1, "1-10-", "1-10-1"},
                        {13, 11, 2, 1, "1-11-", "1-11-1"}});
  // The closing dash of the prefix keeps 1-1 apart from 1-10 and 1-11, whose children have
  // attributions "1-10-" and "1-11-".
  EXPECT_EQ(TreeIds(dao.GetAttribution("1-1-")), (std::vector<std::int64_t>{7}));
  EXPECT_EQ(TreeIds(dao.GetAttribution("1-2-")), (std::vector<std::int64_t>{5, 6}));
  // Everything below section 1 at any depth: 3 to 7 and 10 to 13. Section 1 is not among them, as
  // its own attribution is empty.
  EXPECT_EQ(dao.GetAttribution("1-").size(), 9u);
  // LIKE wildcards in the prefix match only themselves.
  EXPECT_TRUE(dao.GetAttribution("%").empty());
  // Read as a wildcard, the underscore would match the dash in "1-" and return rows.
  EXPECT_TRUE(dao.GetAttribution("1_").empty());
  EXPECT_TRUE(dao.GetAttribution("1-1_").empty());
}

TEST_F(TreeStoreTest, AttributionContractFindsItemsOfTheSubtree) {
  test::ExecSql("UPDATE cm_tree_contracts SET contract_id = 9 WHERE tree_id IN (4, 5, 2)");
  // The section itself counts along with its descendants, and the highest id comes first. Asking
  // from section 1 gives the same two rows, since section 2 lies outside its subtree.
  EXPECT_EQ(TreeIds(dao.GetAttributionContract(dao.Get(4))), (std::vector<std::int64_t>{5, 4}));
  EXPECT_EQ(TreeIds(dao.GetAttributionContract(dao.Get(1))), (std::vector<std::int64_t>{5, 4}));
  EXPECT_EQ(TreeIds(dao.GetAttributionContract(dao.Get(2))), (std::vector<std::int64_t>{2}));
  EXPECT_TRUE(dao.GetAttributionContract(dao.Get(3)).empty());
}

TEST_F(TreeStoreTest, CreateStoresTheRowOrReportsNothingStored) {
  auto created = dao.Create(NewSection(7, 3, 1, "1-1-"));
  ASSERT_FALSE(created.err) << created.err.Text();
  EXPECT_EQ(dao.Get(7).Code, "1-1-1");

  struct Case {
    const char* what;
    CmTreeContracts row;
  };
  // The code is replaced after NewSection derived it, so only that column is too long in this
  // case.
  CmTreeContracts long_code = NewSection(8, 3, 2, "1-1-");
  long_code.Code = std::string(33, '1');
  CmTreeContracts long_attribution = NewSection(9, 3, 3, std::string(33, '1'));
  for (const Case& c :
       {Case{"duplicate id", NewSection(7, 3, 1, "1-1-")}, Case{"code of 33 characters", long_code},
        Case{"attribution of 33 characters", long_attribution}}) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, to show that the failed insert left no row behind.
    std::int64_t before = CountRows();
    auto failed = dao.Create(c.row);
    EXPECT_EQ(failed.err.Text(), "新增失败");
    EXPECT_EQ(CountRows(), before);
  }
}

TEST_F(TreeStoreTest, CreateAllStoresAllOrNone) {
  // Id 0 leaves the choice of id to the database, so only the third row, with the taken id 2, can
  // clash. Two good rows stand before it and one after, and none of them may stay.
  std::vector<CmTreeContracts> rows = {NewSection(0, 3, 1, "1-1-"), NewSection(0, 3, 2, "1-1-"),
                                       NewSection(2, 0, 3, ""), NewSection(0, 3, 4, "1-1-")};
  EXPECT_EQ(dao.CreateAll(rows).Text(), "新增失败");  // the third row's id 2 exists
  EXPECT_EQ(CountRows(), 6);

  rows[2].Id = 0;
  EXPECT_FALSE(dao.CreateAll(rows));
  EXPECT_EQ(CountRows(), 10);
  // An empty list is a success, not an error.
  EXPECT_FALSE(dao.CreateAll({}));
}

TEST_F(TreeStoreTest, SaveWritesNamedColumnsEvenWhenEmpty) {
  CmTreeContracts section = dao.Get(3);
  section.Name = "";
  section.Code2 = "";
  // The column list decides what is written, not whether a field has a value, so a text can be
  // cleared.
  EXPECT_FALSE(dao.Save(section, {"name", "code2"}));
  EXPECT_EQ(dao.Get(3).Name, "");

  CmTreeContracts missing = NewSection(404, 0, 9, "");
  EXPECT_FALSE(dao.Save(missing, {"name"}));  // no such row: no effect, no failure
  EXPECT_EQ(CountRows(), 6);

  // The name in this record is also changed, but only code is listed, so the overlong code alone
  // makes the save fail.
  section.Code = std::string(33, '1');
  EXPECT_EQ(dao.Save(section, {"code"}).Text(), "保存失败");
  EXPECT_EQ(dao.Get(3).Code, "1-1");
}

TEST_F(TreeStoreTest, DeleteRemovesTheSubtree) {
  EXPECT_FALSE(dao.Delete(dao.Get(5)));
  EXPECT_EQ(CountRows(), 5);

  // Section 5 is already gone, so this removes 4 together with its remaining child 6.
  EXPECT_FALSE(dao.Delete(dao.Get(4)));
  EXPECT_EQ(TreeIds(dao.GetAll()), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(TreeStoreTest, DeleteDoesNotReachIntoLookalikePrefixes) {
  test::InsertSections({{10, 1, 1, 10, "1-", "1-10"}, {12, 10, 2, 1, "1-10-", "1-10-1"}});
  // Takes 3 to 6 as well as 10 and 12, whose attributions all start with "1-", and leaves only
  // section 2.
  EXPECT_FALSE(dao.Delete(dao.Get(1)));  // children prefix "1-"
  EXPECT_EQ(TreeIds(dao.GetAll()), (std::vector<std::int64_t>{2}));

  test::InsertSections({{20, 0, 0, 1, "", "1"},
                        {21, 20, 1, 1, "1-", "1-1"},
                        {22, 20, 1, 10, "1-", "1-10"},
                        {23, 22, 2, 1, "1-10-", "1-10-1"}});
  // The children of 1-1 are found by "1-1-". Without the closing dash the prefix would also match
  // "1-10-" and take section 23.
  EXPECT_FALSE(dao.Delete(dao.Get(21)));
  EXPECT_EQ(TreeIds(dao.GetAll()), (std::vector<std::int64_t>{2, 20, 22, 23}));
}

TEST_F(TreeStoreTest, GetAllStopsAtFiveThousandRows) {
  test::ClearTables({"cm_tree_contracts"});
  // seq_1_to_5003 is a table of MariaDB's Sequence engine and gives three rows more than the
  // limit. Depth alternates between 0 and 1, so the depth-limited read would match all of them and
  // has to stop at the limit too.
  test::ExecSql(
      "INSERT INTO cm_tree_contracts (id, tree_id, parent_id, name, code, code2, depth, serial, "
      "attribution, sort, contract_id, contract_id2) "
      "SELECT seq, seq, 0, CONCAT('s', seq), seq, '', seq % 2, seq, '', 0, 0, 0 "
      "FROM seq_1_to_5003");
  auto all = dao.GetAll();
  ASSERT_EQ(all.size(), 5000u);
  // The rows kept are those with the lowest ids; 5001 to 5003 are cut off.
  EXPECT_EQ(all.front().Id, 1);
  EXPECT_EQ(all.back().Id, 5000);
  EXPECT_EQ(dao.GetDepth().size(), 5000u);
}

TEST_F(TreeStoreTest, DetailReadsJoinTheDocumentSlots) {
  test::ExecSql(
      "INSERT INTO cm_upload (id, name, path, tree_id, ext) VALUES "
      "(31, '合同.pdf', '/public/20240101_合同.pdf', 4, 'application/pdf')");
  // The same id 31 is used in cm_upload and cm_contracts because the section has one contract_id
  // for both: the content comes from cm_contracts, the file's name, path and type from cm_upload.
  test::ExecSql("INSERT INTO cm_contracts (id, name, content) VALUES (31, 'c', '合同内容')");
  test::ExecSql("UPDATE cm_tree_contracts SET contract_id = 31 WHERE id = 4");

  EXPECT_EQ(dao.GetDetailName(4), "s4");
  EXPECT_EQ(dao.GetDetailName(404), "");
  auto pdf = dao.GetDetailWithPdf(4);
  EXPECT_EQ(pdf.Content, "合同内容");
  EXPECT_EQ(pdf.Filepath, "/public/20240101_合同.pdf");
  EXPECT_EQ(pdf.Filename, "合同.pdf");
  EXPECT_EQ(pdf.Ext, "application/pdf");
  EXPECT_EQ(pdf.Fid, "31");
  // Only contract_id was set, so the Excel slot is empty and its fields come back as empty texts,
  // just as they do for a section that does not exist.
  auto excel = dao.GetDetailWithExcel(4);
  EXPECT_EQ(excel.Fid, "");
  EXPECT_EQ(excel.Filename, "");
  EXPECT_EQ(dao.GetDetailWithPdf(404).Fid, "");
}

// Every write the tree views show moves the version on; a versioned read gives the rows with the
// version they belong to.
TEST_F(TreeStoreTest, WritesMoveTheTreeVersionOn) {
  test::ExecSql(
      "INSERT INTO cm_upload (id, name, path, tree_id, ext) VALUES "
      "(32, 'a.pdf', '/public/a.pdf', 4, 'application/pdf')");
  // The order matters: section 7 is created, saved and finally deleted by later cases. The
  // sections are read inside the lambdas, when each case runs, not when the table is built.
  struct Case {
    const char* what;
    std::function<Error()> write;
  } cases[] = {
      {"create", [&] { return dao.Create(NewSection(7, 2, 1, "2-")).err; }},
      {"save", [&] { return dao.Save(NewSection(7, 2, 1, "2-"), {"name"}); }},
      {"attach a document", [&] { return dao.UpdateContract(4, 32); }},
      {"delete", [&] { return dao.Delete(dao.Get(7)); }},
      {"move", [&] { return dao.UpdateSerial(dao.Get(2), 3); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = dao.GetTreeVersion();
    ASSERT_FALSE(before.err) << before.err.Text();
    ASSERT_FALSE(c.write());
    auto after = dao.GetAllVersioned(false);
    ASSERT_FALSE(after.err) << after.err.Text();
    // Only growth is required, not a step of exactly one.
    EXPECT_GT(after.value.Version, before.value);
    EXPECT_EQ(after.value.Version, dao.GetTreeVersion().value);
    EXPECT_EQ(static_cast<std::int64_t>(after.value.Rows.Rows.size()), CountRows());
  }
}

// The version comes with the rows, and on its own when there are none; without the lock row
// (before the first edit) it is 0.
TEST_F(TreeStoreTest, VersionedReadGivesTheVersionWithAndWithoutRows) {
  ASSERT_FALSE(dao.Create(NewSection(7, 2, 1, "2-")).err);  // the lock row exists now
  struct Case {
    const char* what;
    const char* sql;
    bool refill;  // the example tree again before the statement
    std::size_t rows;
  } cases[] = {
      {"rows and the lock row", "DO 0", false, 7},
      {"no rows", "DELETE FROM cm_tree_contracts", false, 0},
      {"rows without the lock row", "DELETE FROM cm_tree_edit_lock", true, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before it emptied the table, so the six example sections are put back; section 7 is
    // not, hence 6 rows and not 7.
    if (c.refill) test::InsertSections(test::ExampleTree());
    // These statements go past dao, so they change what is stored without moving the version on.
    // "DO 0" has no effect and leaves the first case with the state as it is.
    test::ExecSql(c.sql);
    auto read = dao.GetAllVersioned(false);
    ASSERT_FALSE(read.err) << read.err.Text();
    EXPECT_EQ(read.value.Rows.Rows.size(), c.rows);
    EXPECT_EQ(read.value.Version, dao.GetTreeVersion().value);
  }
  // The depth-limited read must agree on 0 as well.
  EXPECT_EQ(dao.GetAllVersioned(true).value.Version, 0);  // the lock row is gone
}

// The packed rows of the versioned read hold what the record reads hold, cell for cell: NULL
// texts and times, a text longer than a fetch buffer, and the depth-limited read.
TEST_F(TreeStoreTest, VersionedReadPacksTheRecordsColumns) {
  test::ExecSql(
      "UPDATE cm_tree_contracts SET code = NULL, create_time = NULL, contract_id = 12 "
      "WHERE tree_id = 3");
  test::ExecSql(
      "UPDATE cm_tree_contracts SET code2 = REPEAT('长', 300), create_time = "
      "'2024-02-29 23:59:58' WHERE tree_id = 5");
  // Turns packed rows back into records for a field by field comparison. The texts of a packed row
  // are reached through Of on the object that holds the rows, so they are copied here while it is
  // still alive. Id is not filled in, so rows are matched by TreeId.
  auto unpacked = [](const models::TreeViewRows& packed) {
    std::vector<CmTreeContracts> rows;
    for (const auto& p : packed.Rows) {
      CmTreeContracts& row = rows.emplace_back();
      row.TreeId = p.TreeId;
      row.ParentId = p.ParentId;
      row.Name = packed.Of(p.Name);
      row.Code = packed.Of(p.Code);
      row.Code2 = packed.Of(p.Code2);
      row.Depth = p.Depth;
      row.Serial = p.Serial;
      row.Attribution = packed.Of(p.Attribution);
      row.ContractId = p.ContractId;
      row.CreateTime = p.CreateTime;
    }
    return rows;
  };
  for (bool depthOnly : {false, true}) {
    SCOPED_TRACE(depthOnly ? "to depth 1" : "every depth");
    auto read = dao.GetAllVersioned(depthOnly);
    ASSERT_FALSE(read.err) << read.err.Text();
    auto expected = depthOnly ? dao.GetDepth() : dao.GetAll();
    auto got = unpacked(read.value.Rows);
    // Stops the test on a length mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(expected[i].TreeId);
      EXPECT_EQ(got[i].TreeId, expected[i].TreeId);
      EXPECT_EQ(got[i].ParentId, expected[i].ParentId);
      EXPECT_EQ(got[i].Name, expected[i].Name);
      EXPECT_EQ(got[i].Code, expected[i].Code);
      EXPECT_EQ(got[i].Code2, expected[i].Code2);
      EXPECT_EQ(got[i].Depth, expected[i].Depth);
      EXPECT_EQ(got[i].Serial, expected[i].Serial);
      EXPECT_EQ(got[i].Attribution, expected[i].Attribution);
      EXPECT_EQ(got[i].ContractId, expected[i].ContractId);
      EXPECT_EQ(got[i].CreateTime, expected[i].CreateTime);
    }
  }
  // The versioned read is a temporary that ends with this statement, and the records made from it
  // remain usable.
  auto all = unpacked(dao.GetAllVersioned(false).value.Rows);
  // A missing section gives an empty record, so a check on it fails instead of reading past the
  // end.
  auto with_id = [&](std::int64_t treeId) {
    auto it =
        std::find_if(all.begin(), all.end(), [&](const auto& r) { return r.TreeId == treeId; });
    return it == all.end() ? CmTreeContracts{} : *it;
  };
  // Fixed values, because a comparison of two reads would pass if both were wrong in the same way.
  // A NULL text reads as empty and a NULL time as the zero time.
  EXPECT_EQ(with_id(3).Code, "");
  EXPECT_TRUE(with_id(3).CreateTime.IsZero());
  EXPECT_EQ(with_id(3).ContractId, 12);
  // The size is in bytes: 300 characters of three UTF-8 bytes each.
  EXPECT_EQ(with_id(5).Code2.size(), 900u);
  EXPECT_EQ(with_id(5).CreateTime, (DateTime{2024, 2, 29, 23, 59, 58}));
}

}  // namespace
}  // namespace cm
