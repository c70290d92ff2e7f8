// The contract store against the real database: the contract row and its section row change
// together or not at all, status follows the rounded returns, and the section reads of the
// ledger select by project, bid section and tree type.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dao/contract_dao.h"
#include "dao/ledger_test_support.h"
#include "dao/tree_contract_dao.h"

namespace cm::test::ledger {
namespace {

using models::CmContracts;

constexpr std::int64_t kProject = 1, kBid = 5, kTree = 40;

class ContractDaoTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    // The section that will hold the contract, a free one beside it, and one of another bid
    // section.
    Section(1, kTree, kProject, kBid, 1);
    Section(2, 41, kProject, kBid, 1);
    Section(3, 42, kProject, 6, 1);
  }

  static void Section(std::int64_t id, std::int64_t treeId, std::int64_t project, std::int64_t bid,
                      std::int64_t treeType) {
    ExecSql(
        "INSERT INTO cm_tree_contracts (id, tree_id, parent_id, name, depth, serial, sort, "
        "contract_id, contract_id2, project_id, bidsection_id, tree_type) VALUES (" +
        std::to_string(id) + "," + std::to_string(treeId) + ",0,'section " + std::to_string(id) +
        "',1," + std::to_string(id) + ",0,0,0," + std::to_string(project) + "," +
        std::to_string(bid) + "," + std::to_string(treeType) + ")");
  }

  CmContracts NewContract(std::string price = "200.00") {
    CmContracts c;
    c.TreeId = kTree;
    c.ContractsType = 1;
    c.ProjectId = kProject;
    c.BidsectionId = kBid;
    c.Name = "路基工程合同";
    c.Code = "HT-001";
    c.Price = std::move(price);
    c.Returned = "0";
    c.Paid = "0";
    c.CreateTime = DateTime::Now();
    c.UpdateTime = c.CreateTime;
    return c;
  }

  std::int64_t AddContract(std::string price = "200.00") {
    CmContracts c = NewContract(std::move(price));
    EXPECT_FALSE(dao_.Add(c));
    return c.Id;
  }

  void AddReturn(std::int64_t contractId, const std::string& price) {
    ExecSql(
        "INSERT INTO cm_contracts_return (contracts_id, project_id, bidsection_id, tree_id, "
        "price) VALUES (" +
        std::to_string(contractId) + "," + std::to_string(kProject) + "," + std::to_string(kBid) +
        "," + std::to_string(kTree) + "," + price + ")");
  }

  std::string Linked(const std::string& columns) {
    return Scalar("SELECT CONCAT_WS('|'," + columns + ") FROM cm_tree_contracts WHERE id=1");
  }
  std::string Contract(std::int64_t id, const std::string& columns) {
    return Scalar("SELECT CONCAT_WS('|'," + columns + ") FROM cm_contracts WHERE id=?", {id});
  }

  dao::ContractDao dao_{Engine()};
};

TEST_F(ContractDaoTest, AddStoresTheContractAndLinksItsSection) {
  std::int64_t id = AddContract("200.50");
  ASSERT_NE(id, 0);
  EXPECT_EQ(Contract(id, "name,code,price,status,locking"), "路基工程合同|HT-001|200.50|0|0");
  EXPECT_EQ(Linked("contract_id,contract_name,contract_code,contract_price"),
            std::to_string(id) + "|路基工程合同|HT-001|200.50");
  EXPECT_EQ(Scalar("SELECT contract_id FROM cm_tree_contracts WHERE id=2"), "0");
}

// The contract columns show in the section tree views, so adding and deleting a contract move
// the tree version on.
TEST_F(ContractDaoTest, AddAndDeleteMoveTheTreeVersionOn) {
  dao::TreeContractDao sections{Engine()};
  auto before = sections.GetTreeVersion();
  ASSERT_FALSE(before.err);
  std::int64_t id = AddContract();
  auto added = sections.GetTreeVersion();
  EXPECT_GT(added.value, before.value);
  ASSERT_FALSE(dao_.Delete(kProject, kBid, kTree, id));
  EXPECT_GT(sections.GetTreeVersion().value, added.value);
}

TEST_F(ContractDaoTest, AddForASectionOutsideItsBidSectionLinksNothing) {
  CmContracts c = NewContract();
  c.BidsectionId = 6;  // the section 40 belongs to bid section 5
  ASSERT_FALSE(dao_.Add(c));
  EXPECT_NE(Contract(c.Id, "id"), "");
  EXPECT_EQ(Scalar("SELECT SUM(contract_id) FROM cm_tree_contracts"), "0");
}

struct StatusCase {
  std::string title, price;
  std::vector<std::string> returns;
  bool closedBefore;
  std::string status;
};

TEST_F(ContractDaoTest, UpdateDerivesStatusFromRoundedReturns) {
  const std::vector<StatusCase> cases = {
      {"0.10 + 0.70 rounds to the price 0.80", "0.80", {"0.10", "0.70"}, false, "1"},
      {"0.10 + 0.69 is short of 0.80", "0.80", {"0.10", "0.69"}, false, "0"},
      {"short of the price reopens a closed contract", "0.80", {"0.10", "0.69"}, true, "0"},
      {"more than the price", "100.00", {"60.00", "50.00"}, false, "1"},
      {"price 0 without returns", "0", {}, false, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    SetUp();
    std::int64_t id = AddContract("1.00");
    for (const auto& r : c.returns) AddReturn(id, r);
    if (c.closedBefore) {
      ASSERT_FALSE(dao_.Close(kProject, kBid, kTree, id));
    }

    CmContracts edit;
    edit.Id = id;
    edit.Name = "改名合同";
    edit.Price = c.price;
    ASSERT_FALSE(dao_.Update(edit, {"name", "price"}, kProject, kBid, kTree));
    EXPECT_EQ(Contract(id, "status"), c.status);
    EXPECT_EQ(Linked("contract_name,contract_status"), "改名合同|" + c.status);
    // Update never touches the locking.
    EXPECT_EQ(Contract(id, "locking"), c.closedBefore ? "1" : "0");
  }
}

TEST_F(ContractDaoTest, DeleteRemovesContractSectionAndItsPayments) {
  std::int64_t id = AddContract();
  AddReturn(id, "10.00");
  ExecSql(
      "INSERT INTO cm_contracts_paid (contracts_id, project_id, bidsection_id, price) VALUES (" +
      std::to_string(id) + ",1,5,3.00)");

  Error wrong = dao_.Delete(kProject, 6, kTree, id);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong.Text(), "合同数据异常,删除失败");

  ASSERT_FALSE(dao_.Delete(kProject, kBid, kTree, id));
  EXPECT_EQ(Contract(id, "id"), "");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_tree_contracts WHERE tree_id=40"), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_contracts_return"), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_contracts_paid"), "1") << "payments belong to "
                                                                      "expenditure contracts";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_tree_contracts"), "2");
}

TEST_F(ContractDaoTest, DeleteExpenditureRemovesItsPayments) {
  std::int64_t id = AddContract();
  AddReturn(id, "10.00");
  ExecSql(
      "INSERT INTO cm_contracts_paid (contracts_id, project_id, bidsection_id, price) VALUES (" +
      std::to_string(id) + ",1,5,3.00)");
  ASSERT_FALSE(dao_.DeleteExpenditure(kProject, kBid, kTree, id));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_contracts_paid"), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_contracts_return"), "1");
}

TEST_F(ContractDaoTest, CloseAndUnlock) {
  std::int64_t id = AddContract();
  ASSERT_FALSE(dao_.Close(0, 0, kTree, id));
  EXPECT_EQ(Contract(id, "status,locking"), "2|1");
  EXPECT_EQ(Linked("contract_status,contract_locking"), "2|1");

  const std::string before = Snapshot();
  Error again = dao_.Close(kProject, kBid, kTree, id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.Text(), "关闭合同异常");
  EXPECT_EQ(Snapshot(), before);

  ASSERT_FALSE(dao_.Unlock(0, 0, kTree, id));
  EXPECT_EQ(Contract(id, "status,locking"), "1|0");
  EXPECT_EQ(Linked("contract_status,contract_locking"), "1|0");
  EXPECT_FALSE(dao_.Unlock(0, 0, kTree, id)) << "unlocking twice changes nothing and succeeds";
}

TEST_F(ContractDaoTest, CloseOfAContractWithoutSectionIsRolledBack) {
  std::int64_t id = AddContract();
  const std::string before = Snapshot();
  Error err = dao_.Close(kProject, kBid, 999, id);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "关闭合同异常-项目节");
  EXPECT_EQ(Snapshot(), before);
}

struct ContractFailure {
  std::string title, table, event, when, message;
  std::function<Error(dao::ContractDao&, std::int64_t id)> run;
};

TEST_F(ContractDaoTest, FailedTransactionsLeaveEveryRowAsItWas) {
  auto update = [](dao::ContractDao& d, std::int64_t id) {
    CmContracts edit;
    edit.Id = id;
    edit.Name = "改名合同";
    edit.Price = "10.00";
    return d.Update(edit, {"name"}, kProject, kBid, kTree);
  };
  auto add = [this](dao::ContractDao& d, std::int64_t) {
    CmContracts c = NewContract();
    c.TreeId = 41;
    return d.Add(c);
  };
  const std::vector<ContractFailure> cases = {
      {"add: insert", "cm_contracts", "BEFORE INSERT", "TRUE", "新增合同出错", add},
      {"add: section", "cm_tree_contracts", "BEFORE UPDATE", "TRUE", "新增合同出错-项目节更新失败",
       add},
      {"update: contract", "cm_contracts", "BEFORE UPDATE", "NEW.name <> OLD.name", "更新失败",
       update},
      {"update: status", "cm_contracts", "BEFORE UPDATE", "NEW.status <> OLD.status",
       "合同状态更新失败", update},
      {"update: section", "cm_tree_contracts", "BEFORE UPDATE", "TRUE",
       "编辑合同出错-项目节更新失败", update},
      {"delete: section", "cm_tree_contracts", "BEFORE DELETE", "TRUE",
       "编辑合同出错-项目节删除失败",
       [](dao::ContractDao& d, std::int64_t id) { return d.Delete(kProject, kBid, kTree, id); }},
      {"delete: returns", "cm_contracts_return", "BEFORE DELETE", "TRUE",
       "编辑合同出错-删除回款信息失败",
       [](dao::ContractDao& d, std::int64_t id) { return d.Delete(kProject, kBid, kTree, id); }},
      {"delete expenditure: section", "cm_tree_contracts", "BEFORE DELETE", "TRUE",
       "编辑合同出错-删除项目节失败",
       [](dao::ContractDao& d, std::int64_t id) {
         return d.DeleteExpenditure(kProject, kBid, kTree, id);
       }},
      {"delete expenditure: payments", "cm_contracts_paid", "BEFORE DELETE", "TRUE",
       "编辑合同出错-删除已支付失败",
       [](dao::ContractDao& d, std::int64_t id) {
         return d.DeleteExpenditure(kProject, kBid, kTree, id);
       }},
      {"close: contract", "cm_contracts", "BEFORE UPDATE", "TRUE", "关闭合同出错",
       [](dao::ContractDao& d, std::int64_t id) { return d.Close(kProject, kBid, kTree, id); }},
      {"close: section", "cm_tree_contracts", "BEFORE UPDATE", "TRUE", "关闭合同出错-项目节",
       [](dao::ContractDao& d, std::int64_t id) { return d.Close(kProject, kBid, kTree, id); }},
      {"unlock: contract", "cm_contracts", "BEFORE UPDATE", "TRUE", "解锁合同出错",
       [](dao::ContractDao& d, std::int64_t id) { return d.Unlock(kProject, kBid, kTree, id); }},
      {"unlock: section", "cm_tree_contracts", "BEFORE UPDATE", "TRUE", "解锁合同出错-项目节",
       [](dao::ContractDao& d, std::int64_t id) { return d.Unlock(kProject, kBid, kTree, id); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    SetUp();
    std::int64_t id = AddContract();
    AddReturn(id, "10.00");
    ExecSql(
        "INSERT INTO cm_contracts_paid (contracts_id, project_id, bidsection_id, price) "
        "VALUES (" +
        std::to_string(id) + ",1,5,3.00)");
    const std::string before = Snapshot();
    FailingTrigger trigger(c.table, c.event, c.when);
    Error err = c.run(dao_, id);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.message);
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(ContractDaoTest, AddOnASectionThatCarriesAContractChangesNothing) {
  AddContract();
  const std::string before = Snapshot();
  CmContracts second = NewContract("300.00");
  second.Code = "HT-009";
  Error err = dao_.Add(second);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "该项目节上已经存在合同");
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ContractDaoTest, ReadsByProjectBidSectionTypeAndYear) {
  std::int64_t a = AddContract();
  ExecSql("UPDATE cm_contracts SET create_time='2020-12-31 23:59:59' WHERE id=" +
          std::to_string(a));
  CmContracts b = NewContract();
  b.TreeId = 41;
  b.Code = "HT-002";
  b.CreateTime = *DateTime::Parse("2021-01-01 00:00:00");
  ASSERT_FALSE(dao_.Add(b));
  CmContracts pay = NewContract();
  pay.TreeId = 43;  // a section carries one contract: this one stays unlinked
  pay.ContractsType = 2;
  pay.CreateTime = *DateTime::Parse("2020-01-01 00:00:00");
  ASSERT_FALSE(dao_.Add(pay));

  EXPECT_EQ(dao_.Get(a).Code, "HT-001");
  EXPECT_EQ(dao_.Get(9999).Id, 0);
  EXPECT_EQ(dao_.GetInProjectAndBidsection(a, kProject, 6).Id, 0);
  EXPECT_EQ(dao_.GetInProjectAndBidsection(a, kProject, kBid).Id, a);
  EXPECT_EQ(dao_.GetByCode(kProject, kBid, "HT-002", 1).size(), 1u);
  EXPECT_EQ(dao_.GetType(kBid, kProject, 1).size(), 2u);
  ASSERT_EQ(dao_.GetTypeYear(kBid, kProject, 1, 2020).size(), 1u);
  EXPECT_EQ(dao_.GetTypeYear(kBid, kProject, 1, 2020).front().Id, a);
  EXPECT_EQ(dao_.GetTypeYear(kBid, kProject, 2, 2020).size(), 1u);
  EXPECT_EQ(dao_.GetTypeYear(kBid, kProject, 1, 2019).size(), 0u);
  auto counted = dao_.CountRuleCode(kBid, 1);
  EXPECT_FALSE(counted.err);
  EXPECT_EQ(counted.value, 2);
}

TEST_F(ContractDaoTest, SectionReadsOfTheLedger) {
  dao::TreeContractDao sections(Engine());
  Section(4, 43, kProject, kBid, 2);
  std::int64_t id = AddContract();
  auto ids = [](const std::vector<models::CmTreeContracts>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.Id);
    return out;
  };
  EXPECT_EQ(ids(sections.GetAllNotContract(kBid, kProject, 1)), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(ids(sections.GetAllNotContract(kBid, kProject, 2)), (std::vector<std::int64_t>{4}));
  EXPECT_EQ(ids(sections.GetContractAll(kBid, kProject)), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(ids(sections.GetContract(kBid, kProject, 1)), (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(sections.GetContract(kBid, kProject, 2).empty());
  EXPECT_NE(id, 0);
}

TEST_F(ContractDaoTest, SectionsWithoutContractAreCutAt5000) {
  ExecSql(
      "INSERT INTO cm_tree_contracts (id, tree_id, parent_id, name, depth, serial, sort, "
      "contract_id, contract_id2, project_id, bidsection_id, tree_type) "
      "SELECT 100 + seq, 100 + seq, 0, 'bulk', 0, seq, 0, 0, 0, 9, 9, 1 FROM seq_1_to_5001");
  dao::TreeContractDao sections(Engine());
  auto rows = sections.GetAllNotContract(9, 9, 1);
  ASSERT_EQ(rows.size(), 5000u);
  EXPECT_EQ(rows.front().Id, 101);
  EXPECT_EQ(rows.back().Id, 5100);
}

}  // namespace
}  // namespace cm::test::ledger
