// Returns and payments against the real database: the roll-ups write the contract, its section
// row and the bid section's node together, with two-decimal rounding, or change nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dao/contract_paid_dao.h"
#include "dao/contract_return_dao.h"
#include "dao/ledger_test_support.h"

namespace cm::test::ledger {
namespace {

// Checks that a roll-up sums the stored entries afresh and writes the result to three tables, or
// to none of them. The tests seed two contracts of one bid section, add returns or payments
// through the stores, run the roll-up and read the rows back as joined text. The contract and its
// section row get the contract's own sum, the tree node the sum over the whole bid section. The
// last tests cover paging, partial updates and deletes.
constexpr std::int64_t kProject = 1, kBid = 5;

// Contract A (id 1, price 200.00) on section 40 and contract B (id 2) on section 41, both of
// bid section 5, whose node in the folder tree is row 1.
class PaymentsTest : public LedgerTest {
 protected:
  // The base SetUp empties the tables first, so the fixed ids can be inserted again when the
  // failure test calls this once per case.
  void SetUp() override {
    LedgerTest::SetUp();
    ExecSql(
        "INSERT INTO cm_contracts (id, tree_id, contracts_type, project_id, bidsection_id, "
        "name, price, status, locking) VALUES (1, 40, 1, 1, 5, 'A', 200.00, 2, 1), "
        "(2, 41, 1, 1, 5, 'B', 500.00, 0, 0)");
    ExecSql(
        "INSERT INTO cm_tree_contracts (id, tree_id, parent_id, name, depth, serial, sort, "
        "contract_id, contract_id2, project_id, bidsection_id, tree_type, contract_status, "
        "contract_locking) VALUES (1, 40, 0, 's40', 0, 1, 0, 1, 0, 1, 5, 1, 2, 1), "
        "(2, 41, 0, 's41', 0, 2, 0, 2, 0, 1, 5, 1, 0, 0)");
    ExecSql(
        "INSERT INTO cm_tree (id, name, project_id, isfolder, bidsection_id) VALUES "
        "(1, 'bid 5', 1, 0, 5), (2, 'bid 6', 1, 0, 6)");
  }

  // Contracts 1 and 2 sit on sections 40 and 41, hence 39 + contract. A failed ASSERT leaves only
  // this helper; the calling test runs on.
  void AddReturn(std::int64_t contract, std::string price) {
    models::CmContractsReturn r;
    r.ContractsId = contract;
    r.ProjectId = kProject;
    r.BidsectionId = kBid;
    r.TreeId = 39 + contract;
    r.Price = std::move(price);
    r.CreateTime = DateTime::Now();
    ASSERT_FALSE(returns_.Add(r));
  }

  void AddPayment(std::int64_t contract, std::string price) {
    models::CmContractsPaid p;
    p.ContractsId = contract;
    p.ProjectId = kProject;
    p.BidsectionId = kBid;
    p.Price = std::move(price);
    ASSERT_FALSE(paid_.Add(p));
  }

  // CONCAT_WS skips a NULL together with its separator, so a NULL column shortens the text instead
  // of showing as an empty field.
  std::string Row(const std::string& table, std::int64_t id, const std::string& columns) {
    return Scalar("SELECT CONCAT_WS('|'," + columns + ") FROM " + table + " WHERE id=?", {id});
  }

  dao::ContractReturnDao returns_{Engine()};
  dao::ContractPaidDao paid_{Engine()};
};

TEST_F(PaymentsTest, RollUpOfReturns) {
  AddReturn(1, "100.00");
  AddReturn(1, "50.00");
  AddReturn(2, "30.00");
  ASSERT_FALSE(returns_.UpdateTotalPrice(kProject, kBid, 1));
  // A closed and locked contract short of its price goes back to "in performance", unlocked.
  EXPECT_EQ(Row("cm_contracts", 1, "returned,status,locking"), "150.00|0|0");
  EXPECT_EQ(Row("cm_tree_contracts", 1, "contract_returned,contract_status,contract_locking"),
            "150.00|0|0");
  EXPECT_EQ(Row("cm_tree", 1, "contracts_returned"), "180.00");
  EXPECT_EQ(Row("cm_contracts", 2, "returned"), "0.00") << "B is not rolled up";
  EXPECT_EQ(Row("cm_tree", 2, "contracts_returned"), "0.00");

  // The sum is taken from the rows again, 150.00 + 50.00 = 200.00, not added to the stored total.
  // Equal to the price is enough for status 1.
  AddReturn(1, "50.00");
  ASSERT_FALSE(returns_.UpdateTotalPrice(kProject, kBid, 1));
  EXPECT_EQ(Row("cm_contracts", 1, "returned,status"), "200.00|1");
  EXPECT_EQ(Row("cm_tree", 1, "contracts_returned"), "230.00");
}

TEST_F(PaymentsTest, RollUpRoundsToTwoDecimals) {
  // In binary floating point 0.10 + 0.70 comes out just under 0.80, so an unrounded sum would fall
  // short of this price and give status 0.
  ExecSql("UPDATE cm_contracts SET price=0.80 WHERE id=1");
  AddReturn(1, "0.10");
  AddReturn(1, "0.70");
  // A return without an amount counts as 0.
  ExecSql(
      "INSERT INTO cm_contracts_return (contracts_id, project_id, bidsection_id, price) "
      "VALUES (1, 1, 5, NULL)");
  ASSERT_FALSE(returns_.UpdateTotalPrice(kProject, kBid, 1));
  EXPECT_EQ(Row("cm_contracts", 1, "returned,status"), "0.80|1");
}

TEST_F(PaymentsTest, RollUpOfAContractThatDoesNotExistWritesOnlyTheBidSectionTotal) {
  AddReturn(2, "30.00");
  // The node still gets B's 30.00, while A keeps status 2 and its lock because its id was not the
  // one given.
  ASSERT_FALSE(returns_.UpdateTotalPrice(kProject, kBid, 99));
  EXPECT_EQ(Row("cm_tree", 1, "contracts_returned"), "30.00");
  EXPECT_EQ(Row("cm_contracts", 1, "returned,status,locking"), "0.00|2|1");
  EXPECT_EQ(Row("cm_contracts", 2, "returned,status,locking"), "0.00|0|0");
}

TEST_F(PaymentsTest, RollUpOfPayments) {
  AddPayment(1, "120.00");
  AddPayment(1, "80.00");
  AddPayment(2, "1.50");
  // 120.00 + 80.00 meets A's price exactly, so status goes from 2 to 1. The node gets 200.00 +
  // 1.50.
  ASSERT_FALSE(paid_.UpdatePaidTotalPrice(kProject, kBid, 1));
  EXPECT_EQ(Row("cm_contracts", 1, "paid,returned,status,locking"), "200.00|0.00|1|0");
  EXPECT_EQ(Row("cm_tree_contracts", 1,
                "contracts_paid,contract_returned,contract_status,contract_locking"),
            "200.00|0.00|1|0");
  EXPECT_EQ(Row("cm_tree", 1, "contracts_paid,contracts_returned"), "201.50|0.00");
}

struct RollUpFailure {
  std::string title, table, when, message;
};

TEST_F(PaymentsTest, FailedRollUpLeavesEveryRowAsItWas) {
  const std::vector<RollUpFailure> cases = {
      {"the contract", "cm_contracts", "TRUE", "金额更新失败"},
      {"the section", "cm_tree_contracts", "TRUE", "金额更新失败"},
      {"the bid section's node", "cm_tree", "TRUE", "金额更新失败"},
  };
  const std::vector<std::pair<std::string, std::function<Error()>>> rollUps = {
      {"returns", [this] { return returns_.UpdateTotalPrice(kProject, kBid, 1); }},
      {"payments", [this] { return paid_.UpdatePaidTotalPrice(kProject, kBid, 1); }},
  };
  for (const auto& [kind, rollUp] : rollUps) {
    for (const auto& c : cases) {
      SCOPED_TRACE(kind + ": " + c.title);
      SetUp();
      AddReturn(1, "100.00");
      AddPayment(1, "100.00");
      // Taken after the entries are added, since those must survive, and before the roll-up, so a
      // total written by half of it would show as a difference.
      const std::string before = Snapshot();
      FailingTrigger trigger(c.table, "BEFORE UPDATE", c.when);
      Error err = rollUp();
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text(), c.message);
      EXPECT_EQ(Snapshot(), before);
    }
  }
}

TEST_F(PaymentsTest, ReadsAndPages) {
  // Return i gets id i and price i.00 in the emptied table; the page lists and the reads by id
  // below depend on it.
  for (int i = 1; i <= 17; ++i) AddReturn(1, std::to_string(i) + ".00");
  auto all = returns_.GetAll(kProject, kBid, 1);
  ASSERT_EQ(all.size(), 17u);
  EXPECT_GT(all.front().Id, all.back().Id) << "newest first";

  // Sorting drops the order within a page, so the checks below prove only which rows it holds.
  auto ids = [](const std::vector<models::CmContractsReturn>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.Id);
    std::sort(out.begin(), out.end());
    return out;
  };
  // A page holds 8 rows, so 17 returns make 8 + 8 + 1. Page 0 reads the same rows as page 1.
  const std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> pages = {
      {0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {1, {1, 2, 3, 4, 5, 6, 7, 8}},
      {2, {9, 10, 11, 12, 13, 14, 15, 16}},
      {3, {17}},
      {4, {}},
  };
  for (const auto& [page, expected] : pages) {
    EXPECT_EQ(ids(returns_.GetPage(kProject, kBid, 1, page)), expected) << "page " << page;
  }

  // Return 3 belongs to contract 1, so asking for it under contract 2 gives a row with Id 0,
  // meaning not found.
  EXPECT_EQ(returns_.Get(3, 1, kBid).Price, "3.00");
  EXPECT_EQ(returns_.Get(3, 2, kBid).Id, 0);
  EXPECT_EQ(returns_.Get(3, 0, 0).Id, 3) << "0 places no condition";
}

TEST_F(PaymentsTest, UpdateAndDelete) {
  AddReturn(1, "10.00");
  models::CmContractsReturn edit;
  edit.Id = 1;
  edit.Remarks = "";
  edit.Price = "12.00";
  // The empty Remarks is written because it is listed, Price without being listed. The bar ending
  // the expected text shows that remarks is an empty string, not NULL.
  ASSERT_FALSE(returns_.Update(edit, 1, kBid, {"remarks"}));
  EXPECT_EQ(Row("cm_contracts_return", 1, "price,remarks"), "12.00|");

  Error missing = returns_.Delete(1, 2, kBid, kProject);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.Text(), "未找到回款");
  EXPECT_FALSE(returns_.Delete(1, 1, kBid, kProject));
  EXPECT_EQ(returns_.Delete(1, 1, kBid, kProject).Text(), "未找到回款");

  AddPayment(1, "5.00");
  models::CmContractsPaid pay;
  pay.Id = 1;
  pay.Way = "转账";
  // Only the id and Way are set, so the stored price of 5.00 must survive.
  ASSERT_FALSE(paid_.Update(pay, 1, kBid));
  EXPECT_EQ(Row("cm_contracts_paid", 1, "price,way"), "5.00|转账");
  EXPECT_EQ(paid_.CountPaidRuleCode(kBid).value, 1);
  EXPECT_FALSE(paid_.Delete(1, 1, kBid, kProject));
  EXPECT_FALSE(paid_.Delete(1, 1, kBid, kProject)) << "deleting nothing is not an error";
  EXPECT_EQ(paid_.CountPaidRuleCode(kBid).value, 0);
}

}  // namespace
}  // namespace cm::test::ledger
