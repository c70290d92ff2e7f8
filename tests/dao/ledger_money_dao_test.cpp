// Adding returns and payments through the ledger's money store, against the real database: an
// add is taken only by an open contract of its kind and, unless allowed, only up to the price;
// a refused add writes nothing and reports the contract as it stands.
#include <gtest/gtest.h>

#include <string>

#include "dao/ledger_money_dao.h"
#include "dao/ledger_test_support.h"

namespace cm::test::ledger {
namespace {

// Expenditure contract 1 (price 100.00, 99.00 paid) on section 40 of bid section 5, whose node
// is row 1; income contract 2 and a closed expenditure contract 3 of the same bid section.
class LedgerMoneyAddTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    ClearTables({"cm_ledger_history"});
    ExecSql(
        "INSERT INTO cm_contracts (id, tree_id, contracts_type, project_id, bidsection_id, "
        "name, price, paid, status, locking) VALUES (1, 40, 2, 1, 5, 'A', 100.00, 99.00, 0, 1), "
        "(2, 41, 1, 1, 5, 'B', 100.00, 0, 0, 0), (3, 42, 2, 1, 5, 'C', 100.00, 0, 2, 0)");
    ExecSql(
        "INSERT INTO cm_tree_contracts (id, tree_id, parent_id, name, depth, serial, sort, "
        "contract_id, contract_id2, project_id, bidsection_id, tree_type, contracts_paid) "
        "VALUES (1, 40, 0, 's40', 0, 1, 0, 1, 0, 1, 5, 2, 99.00)");
    ExecSql(
        "INSERT INTO cm_tree (id, name, project_id, isfolder, bidsection_id, contracts_paid) "
        "VALUES (1, 'bid 5', 1, 0, 5, 99.00)");
  }

  static dao::MoneyWrite Payment(std::int64_t contract, std::int64_t cents, bool allowOver) {
    dao::MoneyWrite w;
    w.Kind = dao::MoneyKind::kPayment;
    w.ProjectId = 1;
    w.BidsectionId = 5;
    w.ContractId = contract;
    w.Time = *DateTime::Parse("2026-05-01");
    w.Cents = cents;
    w.Way = "转账";
    w.CreateUser = "clerk";
    w.AccountId = 7;
    w.AllowOverpayment = allowOver;
    return w;
  }

  static std::string Totals() {
    return Scalar(
        "SELECT CONCAT_WS('|', c.paid, c.status, c.locking, s.contracts_paid, t.contracts_paid, "
        "(SELECT COUNT(*) FROM cm_contracts_paid)) FROM cm_contracts c, cm_tree_contracts s, "
        "cm_tree t WHERE c.id=1 and s.id=1 and t.id=1");
  }
};

TEST_F(LedgerMoneyAddTest, TakenUpToThePriceUnlessAllowed) {
  dao::LedgerMoneyDao money(Engine());
  struct Case {
    std::int64_t contract, cents;
    bool allowOver;
    std::string refusal;  // "" when taken
    std::int64_t priceCents, totalCents;
  } cases[] = {
      {1, 101, false, "超出合同金额", 10000, 9900},  // one cent above the price
      {2, 100, false, "支付只能登记在支出合同上", 10000, 0},
      {3, 100, true, "合同已关闭", 10000, 0},
      {9, 100, true, "未找到合同", 0, 0},
      {1, 100, false, "", 10000, 10000},  // exactly the price
      {1, 1, true, "", 10000, 10001},     // allowed above it
  };
  for (const Case& c : cases) {
    const std::string before = Totals();
    auto added = money.Add(Payment(c.contract, c.cents, c.allowOver), {}, nullptr);
    SCOPED_TRACE("contract " + std::to_string(c.contract) + ", " + std::to_string(c.cents));
    EXPECT_EQ(added.err ? added.err.Text() : "", c.refusal);
    EXPECT_EQ(added.value.PriceCents, c.priceCents);
    EXPECT_EQ(added.value.TotalCents, c.totalCents);
    if (!c.refusal.empty()) {
      EXPECT_EQ(Totals(), before);
    }
  }
  // Both adds rolled up, and the rows carry the contract's section.
  EXPECT_EQ(Totals(), "100.01|1|0|100.01|100.01|2");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', price, tree_id, create_user, account_id) "
                   "ORDER BY id) FROM cm_contracts_paid"),
            "1.00|40|clerk|7,0.01|40|clerk|7");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_ledger_history"), "2");
}

}  // namespace
}  // namespace cm::test::ledger
