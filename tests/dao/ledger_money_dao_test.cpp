// Returns and payments through the ledger's money store, against the real database: an add is
// taken only by an open contract of its kind and, unless allowed, only up to the price; every
// write rolls up into the contract (total, status, unlocked), its section row's copies and the
// bid section's node in exact cents, or writes nothing at all; the rows read back page by page.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dao/ledger_money_dao.h"
#include "dao/ledger_test_support.h"

namespace cm::test::ledger {
namespace {

using dao::MoneyKind;

constexpr std::int64_t kProject = 1, kBid = 5;

// Expenditure contract 1 (price 100.00, 99.00 paid) on section 40 of bid section 5, whose node
// is row 1; income contract 2 and a closed expenditure contract 3 of the same bid section.
class LedgerMoneyAddTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    LiveBidsection(kBid, kProject);
    ExecSql(
        "INSERT INTO cm_contracts (id, tree_id, contracts_type, project_id, bidsection_id, "
        "name, price, paid, status, locking) VALUES (1, 40, 2, 1, 5, 'A', 100.00, 99.00, 0, 1), "
        "(2, 41, 1, 1, 5, 'B', 100.00, 0, 0, 0), (3, 42, 2, 1, 5, 'C', 100.00, 0, 2, 0)");
    InsertLedgerSections({{.id = 1,
                           .treeId = 40,
                           .projectId = kProject,
                           .bidsectionId = kBid,
                           .treeType = 2,
                           .contractId = 1,
                           .contractsPaid = "99.00"}});
    ExecSql(
        "INSERT INTO cm_tree (id, name, project_id, isfolder, bidsection_id, contracts_paid) "
        "VALUES (1, 'bid 5', 1, 0, 5, 99.00)");
  }

  static dao::MoneyWrite Payment(std::int64_t contract, std::int64_t cents, bool allowOver) {
    dao::MoneyWrite w = MoneyOn(MoneyKind::kPayment, kProject, kBid, contract, cents);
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

// A contract whose bid section is deleted takes no money.
TEST_F(LedgerMoneyAddTest, RefusedInADeletedBidSection) {
  ExecSql("UPDATE cm_bidsection SET isdelete=1 WHERE id=5");
  const std::string before = Snapshot();
  auto added = dao::LedgerMoneyDao(Engine()).Add(Payment(1, 100, true), {});
  EXPECT_EQ(added.err.Text(), "未找到合同");
  EXPECT_EQ(Snapshot(), before);
}

// The columns one kind of money rolls up into.
struct KindColumns {
  std::string title;
  MoneyKind kind;
  std::int64_t contractsType;
  std::string contract, section, node;   // cm_contracts, cm_tree_contracts, cm_tree
  std::string otherContract, otherNode;  // the other kind's, which stay as they are
  std::string rowMissing;
};

const std::vector<KindColumns> kKinds = {
    {"returns", MoneyKind::kReturn, 1, "returned", "contract_returned", "contracts_returned",
     "paid", "contracts_paid", "未找到回款"},
    {"payments", MoneyKind::kPayment, 2, "paid", "contracts_paid", "contracts_paid", "returned",
     "contracts_returned", "未找到支付"},
};

// Contract A (id 1, price 200.00, locked) on section 40, B (id 2, price 500.00) on section 41
// and C (id 3, price 0.80) on section 42, all of bid section 5 and of the kind under test; the
// node of bid section 5 in the folder tree is row 1, that of bid section 6 row 2.
class LedgerRollUpTest : public LedgerTest {
 protected:
  void Seed(const KindColumns& kind) {
    SetUp();
    kind_ = &kind;
    LiveBidsection(kBid, kProject);
    LiveBidsection(6, kProject);
    const std::string type = std::to_string(kind.contractsType);
    ExecSql(
        "INSERT INTO cm_contracts (id, tree_id, contracts_type, project_id, bidsection_id, "
        "name, price, status, locking) VALUES (1, 40, " +
        type + ", 1, 5, 'A', 200.00, 0, 1), (2, 41, " + type +
        ", 1, 5, 'B', 500.00, 0, 0), (3, 42, " + type + ", 1, 5, 'C', 0.80, 0, 0)");
    std::vector<LedgerSection> sections;
    for (std::int64_t contract : {1, 2, 3})
      sections.push_back({.id = contract,
                          .treeId = 39 + contract,
                          .serial = contract,
                          .projectId = kProject,
                          .bidsectionId = kBid,
                          .treeType = kind.contractsType,
                          .contractId = contract,
                          .contractLocking = contract == 1 ? 1 : 0});
    InsertLedgerSections(sections);
    ExecSql(
        "INSERT INTO cm_tree (id, name, project_id, isfolder, bidsection_id) VALUES "
        "(1, 'bid 5', 1, 0, 5), (2, 'bid 6', 1, 0, 6)");
  }

  dao::MoneyWrite Write(std::int64_t contract, std::int64_t cents, std::int64_t rowId = 0) {
    dao::MoneyWrite w = MoneyOn(kind_->kind, kProject, kBid, contract, cents);
    w.RowId = rowId;
    return w;
  }

  // Adds and answers the row's id.
  std::int64_t Add(std::int64_t contract, std::int64_t cents) {
    auto added = money_.Add(Write(contract, cents), {});
    EXPECT_FALSE(added.err) << added.err.Text();
    return added.value.RowId;
  }

  // Contract id: total|status|locking.
  std::string OfContract(std::int64_t id) {
    return Scalar("SELECT CONCAT_WS('|', `" + kind_->contract +
                      "`, status, locking) FROM cm_contracts WHERE id=?",
                  {id});
  }
  // The section row of contract id: total|status|locking.
  std::string OfSection(std::int64_t id) {
    return Scalar("SELECT CONCAT_WS('|', `" + kind_->section +
                      "`, contract_status, contract_locking) FROM cm_tree_contracts WHERE "
                      "contract_id=?",
                  {id});
  }
  std::string OfNode(std::int64_t node) {
    return Scalar("SELECT `" + kind_->node + "` FROM cm_tree WHERE id=?", {node});
  }
  // What the other kind rolls up into, on contract A and the node: as seeded.
  std::string OtherKind() {
    return Scalar("SELECT CONCAT_WS('|', c.`" + kind_->otherContract + "`, t.`" + kind_->otherNode +
                  "`) FROM cm_contracts c, cm_tree t WHERE c.id=1 and t.id=1");
  }
  std::string RowOf(std::int64_t id) {
    return Scalar("SELECT CONCAT_WS('|', price, way, remarks) FROM `" +
                      std::string(kind_->kind == MoneyKind::kReturn ? "cm_contracts_return"
                                                                    : "cm_contracts_paid") +
                      "` WHERE id=?",
                  {id});
  }

  const KindColumns* kind_ = nullptr;
  dao::LedgerMoneyDao money_{Engine()};
};

// Each add moves the contract's total, its status and lock, its section's copies and the bid
// section's node by the amount added, exactly.
TEST_F(LedgerRollUpTest, AddsRollUpIntoContractSectionAndNode) {
  for (const KindColumns& kind : kKinds) {
    SCOPED_TRACE(kind.title);
    Seed(kind);
    Add(1, 10000);
    Add(1, 5000);
    Add(2, 3000);
    // A locked contract short of its price is in performance, unlocked.
    EXPECT_EQ(OfContract(1), "150.00|0|0");
    EXPECT_EQ(OfSection(1), "150.00|0|0");
    EXPECT_EQ(OfContract(2), "30.00|0|0");
    EXPECT_EQ(OfSection(2), "30.00|0|0");
    EXPECT_EQ(OfNode(1), "180.00");
    EXPECT_EQ(OfNode(2), "0.00") << "another bid section's node";
    EXPECT_EQ(OtherKind(), "0.00|0.00");

    Add(1, 5000);
    EXPECT_EQ(OfContract(1), "200.00|1|0");
    EXPECT_EQ(OfSection(1), "200.00|1|0");
    EXPECT_EQ(OfNode(1), "230.00");

    // Cents add up exactly: 0.10 + 0.70 is the price 0.80.
    Add(3, 10);
    EXPECT_EQ(OfContract(3), "0.10|0|0");
    Add(3, 70);
    EXPECT_EQ(OfContract(3), "0.80|1|0");
    EXPECT_EQ(OfSection(3), "0.80|1|0");
    EXPECT_EQ(OfNode(1), "230.80");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_ledger_history"), "6");
  }
}

// An edit moves the totals by its difference and a delete takes the row's amount off, with the
// row's proofs; a row is edited or deleted only through its own contract, and an edit that
// would take the contract above its price is refused.
TEST_F(LedgerRollUpTest, UpdateAndDelete) {
  for (const KindColumns& kind : kKinds) {
    SCOPED_TRACE(kind.title);
    Seed(kind);
    const std::int64_t first = Add(1, 1000);
    const std::int64_t second = Add(2, 500);
    const std::int64_t proofType = kind.kind == MoneyKind::kReturn ? 1 : 5;
    ExecSql("INSERT INTO cm_annex (data_type, data_id, name) VALUES (" + std::to_string(proofType) +
            ", " + std::to_string(first) + ", 'first'), (" + std::to_string(proofType) + ", " +
            std::to_string(second) + ", 'second')");

    dao::MoneyWrite edit = Write(1, 1200, first);
    edit.Way = "现金";
    edit.Remarks = "补差";
    auto updated = money_.Update(edit, {});
    ASSERT_FALSE(updated.err) << updated.err.Text();
    EXPECT_EQ(updated.value.TotalCents, 1200);
    EXPECT_EQ(RowOf(first), "12.00|现金|补差");
    EXPECT_EQ(OfContract(1), "12.00|0|0");
    EXPECT_EQ(OfSection(1), "12.00|0|0");
    EXPECT_EQ(OfNode(1), "17.00");

    const struct {
      std::string title;
      std::function<Result<dao::MoneyWritten>()> write;
      std::string refusal;
    } refused[] = {
        {"edit through another contract", [&] { return money_.Update(Write(2, 100, first), {}); },
         kind.rowMissing},
        {"edit above the price", [&] { return money_.Update(Write(1, 20001, first), {}); },
         "超出合同金额"},
        {"delete through another contract", [&] { return money_.Delete(Write(2, 0, first), {}); },
         kind.rowMissing},
        {"delete of no row", [&] { return money_.Delete(Write(1, 0, 999), {}); }, kind.rowMissing},
    };
    for (const auto& r : refused) {
      const std::string before = Snapshot();
      EXPECT_EQ(r.write().err.Text(), r.refusal) << r.title;
      EXPECT_EQ(Snapshot(), before) << r.title;
    }

    auto deleted = money_.Delete(Write(1, 0, first), {});
    ASSERT_FALSE(deleted.err) << deleted.err.Text();
    EXPECT_EQ(deleted.value.TotalCents, 0);
    EXPECT_EQ(RowOf(first), kNoRow);
    EXPECT_EQ(OfContract(1), "0.00|0|0");
    EXPECT_EQ(OfSection(1), "0.00|0|0");
    EXPECT_EQ(OfNode(1), "5.00");
    EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(name) FROM cm_annex"), "second");
    EXPECT_EQ(money_.Delete(Write(1, 0, first), {}).err.Text(), kind.rowMissing) << "deleted twice";
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_ledger_history"), "4");
  }
}

// One statement of a write fails (a trigger on one of the rows the roll-up writes, or on the
// history): the write reports it and every row is as it was.
TEST_F(LedgerRollUpTest, FailedWriteLeavesEveryRowAsItWas) {
  const InjectedFailure failures[] = {
      {"the contract", "cm_contracts", "BEFORE UPDATE", "TRUE", "金额更新失败"},
      {"the section", "cm_tree_contracts", "BEFORE UPDATE", "TRUE", "金额更新失败"},
      {"the bid section's node", "cm_tree", "BEFORE UPDATE", "TRUE", "金额更新失败"},
      {"the history", "cm_ledger_history", "BEFORE INSERT", "TRUE", "记录历史失败"},
  };
  using Run = std::function<Result<dao::MoneyWritten>(std::int64_t row)>;
  const std::vector<std::pair<std::string, Run>> writes = {
      {"add", [this](std::int64_t) { return money_.Add(Write(1, 500), {}); }},
      {"update", [this](std::int64_t row) { return money_.Update(Write(1, 700, row), {}); }},
      {"delete", [this](std::int64_t row) { return money_.Delete(Write(1, 0, row), {}); }},
  };
  for (const KindColumns& kind : kKinds) {
    for (const auto& [name, run] : writes) {
      for (const auto& f : failures) {
        SCOPED_TRACE(kind.title + ", " + name);
        Seed(kind);
        const std::int64_t row = Add(1, 10000);
        ExpectFailedWriteChangesNothing(
            f, [&] { return run(row).err; }, Snapshot);
      }
    }
  }
}

// A contract's rows, newest first, a page at a time, with their count; another contract's and
// the other kind's rows are not among them.
TEST_F(LedgerRollUpTest, ListsPageByPage) {
  for (const KindColumns& kind : kKinds) {
    SCOPED_TRACE(kind.title);
    Seed(kind);
    for (int i = 1; i <= 17; ++i) Add(1, i * 100);
    Add(2, 100);
    auto ids = [&](std::int64_t page) {
      auto listed = money_.List(kind.kind, kProject, 1, page, 8);
      EXPECT_FALSE(listed.err);
      EXPECT_EQ(listed.value.Total, 17);
      std::vector<std::int64_t> out;
      for (const auto& r : listed.value.Rows) out.push_back(r.Id);
      return out;
    };
    EXPECT_EQ(ids(1), (std::vector<std::int64_t>{17, 16, 15, 14, 13, 12, 11, 10}));
    EXPECT_EQ(ids(2), (std::vector<std::int64_t>{9, 8, 7, 6, 5, 4, 3, 2}));
    EXPECT_EQ(ids(3), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(ids(4), (std::vector<std::int64_t>{}));

    auto first = money_.List(kind.kind, kProject, 1, 3, 8);
    ASSERT_EQ(first.value.Rows.size(), 1u);
    const dao::MoneyRow& r = first.value.Rows.front();
    EXPECT_EQ(r.ContractId, 1);
    EXPECT_EQ(r.Price, "1.00");
    EXPECT_EQ(r.Time, "2026-05-01 00:00:00");
    EXPECT_EQ(r.Way + "|" + r.CreateUser + "|" + std::to_string(r.AccountId), "转账|clerk|7");

    const MoneyKind other =
        kind.kind == MoneyKind::kReturn ? MoneyKind::kPayment : MoneyKind::kReturn;
    EXPECT_EQ(money_.List(other, kProject, 1, 1, 8).value.Total, 0);
    EXPECT_EQ(money_.List(kind.kind, 2, 1, 1, 8).value.Total, 0) << "another project";
  }
}

}  // namespace
}  // namespace cm::test::ledger
