// Annexes against the real database: lists with their uploaders, paging and totals, counts,
// multi-row inserts and deletes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dao/annex_dao.h"
#include "dao/ledger_test_support.h"

namespace cm::test::ledger {
namespace {

using models::CmAnnex;

// Checks the annex DAO on five rows inserted in one call by SetUp, which also stores one uploader.
// The tests read them back as pages with a total, as view rows with the uploader's name, and as
// counts, then delete by id. Ids and counts expected below depend on those five rows and their
// order, so a change to the insert list affects several tests.
class AnnexDaoTest : public LedgerTest {
 protected:
  void SetUp() override {
    // The override replaces the base version, which therefore has to be called here, before the
    // rows are added.
    LedgerTest::SetUp();
    ExecSql(
        "INSERT INTO cm_project_account (id, account, password, name) VALUES "
        "(7, 'zhang', 'x', '张工')");
    // Three proofs of return 12, one by an account that has since been removed, and annexes of
    // other kinds and owners.
    ASSERT_FALSE(dao_.InsertByList({Annex(1, 12, 7, "proof-a.pdf"), Annex(1, 12, 7, "proof-b.pdf"),
                                    Annex(1, 12, 8, "proof-c.pdf"), Annex(2, 12, 7, "quality.pdf"),
                                    Annex(1, 13, 7, "other.pdf")}));
  }

  static CmAnnex Annex(std::int64_t type, std::int64_t owner, std::int64_t account,
                       std::string name) {
    CmAnnex a;
    a.DataType = type;
    a.DataId = owner;
    a.AccountId = account;
    a.Name = std::move(name);
    // Built from a.Name because name has been moved from by now.
    a.OssUrl = "https://oss.example.com/" + a.Name;
    a.CreateTime = *DateTime::Parse("2021-03-05 09:07:02");
    a.UpdateTime = a.CreateTime;
    return a;
  }

  // Returns and payments of later tests reuse these owner ids: none of these annexes may count for
  // them in the ledger's checks.
  void TearDown() override { ClearTables({"cm_annex"}); }

  dao::AnnexDao dao_{Engine()};
};

TEST_F(AnnexDaoTest, ListPagesWithTotal) {
  struct Case {
    std::int64_t pageNo, pageSize;
    std::size_t rows;
  };
  // Page 0 reads as page 1, and size 0 means no paging, so it gives all three. Page 3 lies past
  // the end and has no rows, yet the total stays 3.
  for (const Case& c : std::vector<Case>{{1, 2, 2}, {2, 2, 1}, {0, 2, 2}, {1, 0, 3}, {3, 2, 0}}) {
    SCOPED_TRACE(std::to_string(c.pageNo) + "/" + std::to_string(c.pageSize));
    auto page = dao_.GetList(1, 12, c.pageNo, c.pageSize);
    EXPECT_EQ(page.rows.size(), c.rows);
    EXPECT_EQ(page.total, 3);
  }
}

TEST_F(AnnexDaoTest, ListRowsCarryTheUploader) {
  auto page = dao_.GetList(1, 12, 1, 0);
  ASSERT_EQ(page.rows.size(), 3u);
  // The rows share one creation time, so sorting by name here keeps the checks by index
  // independent of the order the query returns.
  std::sort(page.rows.begin(), page.rows.end(),
            [](const auto& a, const auto& b) { return a.FileName < b.FileName; });
  const auto& first = page.rows[0];
  // Ids are text in the view. "1" assumes that numbering starts anew for each test and that
  // proof-a is inserted first.
  EXPECT_EQ(first.Id, "1");
  EXPECT_EQ(first.FileName, "proof-a.pdf");
  EXPECT_EQ(first.FilePath, "https://oss.example.com/proof-a.pdf");
  EXPECT_EQ(first.AccountName, "张工");
  EXPECT_EQ(first.AccountId, "7");
  EXPECT_EQ(first.CreateTime.ToString(), "2021-03-05 09:07:02");
  EXPECT_EQ(page.rows[2].AccountName, "") << "the account was removed";
  EXPECT_EQ(page.rows[2].AccountId, "8");

  JsonWriter w(JsonWriter::Layout::kCompact);
  // Fixes the exact key names and their order, acountId included, since the output is compared as
  // a whole.
  viewmodels::WriteJson(w, first);
  EXPECT_EQ(w.Take(),
            "{\"id\":\"1\",\"filename\":\"proof-a.pdf\",\"filepath\":\"https://oss.example.com/"
            "proof-a.pdf\",\"accountName\":\"张工\",\"acountId\":\"7\",\"createTime\":\"2021-03-"
            "05 09:07:02\"}");
}

TEST_F(AnnexDaoTest, CountWithZeroAsNoCondition) {
  // Each triple is type, owner and expected count. Without a type, owner 12 has its three proofs
  // plus the quality annex, 4; without an owner, type 1 has the proofs plus the one of owner 13,
  // also 4.
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> cases = {
      {1, 12, 3}, {0, 12, 4}, {1, 0, 4}, {0, 0, 5}, {6, 12, 0}};
  for (const auto& [type, owner, expected] : cases) {
    auto counted = dao_.GetCount(type, owner);
    EXPECT_FALSE(counted.err);
    EXPECT_EQ(counted.value, expected) << type << "/" << owner;
  }
}

TEST_F(AnnexDaoTest, EmptyInsertAndDeleteWithoutIdAreRefused) {
  const std::string before = Snapshot();
  EXPECT_TRUE(dao_.InsertByList({}));
  EXPECT_TRUE(dao_.DeleteById(0));
  EXPECT_EQ(Snapshot(), before);

  EXPECT_FALSE(dao_.DeleteById(999)) << "an id that does not exist is not an error";
  // Row 2 is proof-b, the second one inserted, so the count for type 1 and owner 12 falls from 3
  // to 2.
  EXPECT_FALSE(dao_.DeleteById(2));
  EXPECT_EQ(dao_.GetCount(1, 12).value, 2);
}

}  // namespace
}  // namespace cm::test::ledger
