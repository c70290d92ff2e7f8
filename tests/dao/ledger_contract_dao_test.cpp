// The contract store against the real database: the contract row, its section row's copies, the
// bid section's figures and the history entry change together or not at all; the writes find a
// contract only in its live bid section; status follows the money received or paid, in exact
// cents; and the section reads of the ledger select by project, bid section and tree type.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dao/contract_dao.h"
#include "dao/ledger_money_dao.h"
#include "dao/ledger_test_support.h"
#include "dao/tree_contract_dao.h"

namespace cm::test::ledger {
namespace {

using models::CmContracts;

constexpr std::int64_t kProject = 1, kBid = 5, kTree = 40, kPayTree = 43;
constexpr std::int64_t kIncome = 1, kExpenditure = 2;

class ContractDaoTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    LiveBidsection(kBid, kProject);
    LiveBidsection(6, kProject);
    // The income section that will hold the contract, a free one beside it, one of another bid
    // section, and an expenditure section.
    InsertLedgerSections({
        {.id = 1,
         .treeId = kTree,
         .depth = 1,
         .serial = 1,
         .projectId = kProject,
         .bidsectionId = kBid},
        {.id = 2,
         .treeId = 41,
         .depth = 1,
         .serial = 2,
         .projectId = kProject,
         .bidsectionId = kBid},
        {.id = 3, .treeId = 42, .depth = 1, .serial = 3, .projectId = kProject, .bidsectionId = 6},
        {.id = 4,
         .treeId = kPayTree,
         .depth = 1,
         .serial = 4,
         .projectId = kProject,
         .bidsectionId = kBid,
         .treeType = kExpenditure},
    });
    // The bid section's node in the folder tree, which carries its figures.
    ExecSql(
        "INSERT INTO cm_tree (id, name, project_id, isfolder, bidsection_id) VALUES "
        "(1, 'bid 5', 1, 0, 5)");
  }

  CmContracts NewContract(std::string price = "200.00") {
    CmContracts c;
    c.TreeId = kTree;
    c.ContractsType = kIncome;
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

  // An income contract on section 40, or an expenditure one on section 43.
  std::int64_t AddContract(std::string price = "200.00", std::int64_t type = kIncome) {
    CmContracts c = NewContract(std::move(price));
    c.ContractsType = type;
    if (type == kExpenditure) {
      c.TreeId = kPayTree;
      c.Code = "ZC-001";
    }
    EXPECT_FALSE(dao_.Add(c));
    return c.Id;
  }

  // Money received on an income contract or paid on an expenditure one, through the ledger's
  // money store (above the price too), which rolls it up into the contract; the row's id.
  std::int64_t AddMoney(std::int64_t contractId, std::int64_t type, std::int64_t cents) {
    dao::MoneyWrite w =
        MoneyOn(type == kIncome ? dao::MoneyKind::kReturn : dao::MoneyKind::kPayment, kProject,
                kBid, contractId, cents);
    w.AllowOverpayment = true;
    auto added = money_.Add(w, {});
    EXPECT_FALSE(added.err) << added.err.Text();
    return added.value.RowId;
  }

  static dao::ContractKey Key(std::int64_t id) { return {kProject, kBid, id}; }

  // The history entry of a write; the contract pictured as name|price|status|locking.
  static dao::ContractRecord Record(std::int64_t id, std::string operation = "updateContract") {
    dao::ContractRecord record;
    record.Entry.ProjectId = kProject;
    record.Entry.BidsectionId = kBid;
    record.Entry.ContractId = id;
    record.Entry.AccountId = 7;
    record.Entry.Operation = std::move(operation);
    record.Describe = [](const CmContracts& c) {
      return c.Name + "|" + c.Price + "|" + std::to_string(c.Status) + "|" +
             std::to_string(c.Locking);
    };
    return record;
  }

  static CmContracts Edit(std::string price) {
    CmContracts edit;
    edit.Name = "改名合同";
    edit.Price = std::move(price);
    return edit;
  }

  // The newest history entry: operation#before#after, "-" for none.
  static std::string LastHistory() {
    return Scalar(
        "SELECT CONCAT_WS('#', operation, IFNULL(before_data, '-'), IFNULL(after_data, '-')) "
        "FROM cm_ledger_history ORDER BY id DESC LIMIT 1");
  }

  std::string Linked(const std::string& columns, std::int64_t sectionId = 1) {
    return Scalar("SELECT CONCAT_WS('|'," + columns + ") FROM cm_tree_contracts WHERE id=?",
                  {sectionId});
  }
  std::string Contract(std::int64_t id, const std::string& columns) {
    return Scalar("SELECT CONCAT_WS('|'," + columns + ") FROM cm_contracts WHERE id=?", {id});
  }
  // The bid section's node: contracts|income|expenditure.
  static std::string Figures() {
    return Scalar(
        "SELECT CONCAT_WS('|', contracts, contracts_income, contracts_pay) FROM cm_tree "
        "WHERE id=1");
  }

  dao::ContractDao dao_{Engine()};
  dao::LedgerMoneyDao money_{Engine()};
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
  ASSERT_FALSE(dao_.Delete(Key(id), Record(id, "deleteContract")));
  EXPECT_GT(sections.GetTreeVersion().value, added.value);
}

TEST_F(ContractDaoTest, AddForASectionOutsideItsBidSectionLinksNothing) {
  CmContracts c = NewContract();
  c.BidsectionId = 6;  // the section 40 belongs to bid section 5
  ASSERT_FALSE(dao_.Add(c));
  EXPECT_EQ(Contract(c.Id, "tree_id,bidsection_id,code"), "40|6|HT-001");
  EXPECT_EQ(Scalar("SELECT SUM(contract_id) FROM cm_tree_contracts"), "0");
}

struct UpdateCase {
  std::string title;
  std::int64_t type;
  std::vector<std::int64_t> cents;  // received or paid on a contract of price 1.00
  bool closed;
  std::string price;    // the edit's, as stored
  std::string refusal;  // "" when taken
  std::string status;
};

// An edit writes the contract, its section's name, price and status, and the bid section's
// figures, with the status the money gives at the new price; a price is never lowered below
// what was settled, and a closed contract is not edited.
TEST_F(ContractDaoTest, UpdateDerivesStatusFromTheSettledMoney) {
  const std::vector<UpdateCase> cases = {
      {"0.10 + 0.70 received reaches the price 0.80", kIncome, {10, 70}, false, "0.80", "", "1"},
      {"0.10 + 0.69 received is short of 0.80", kIncome, {10, 69}, false, "0.80", "", "0"},
      {"received above the new price", kIncome, {6000, 5000}, false, "100.00", "", "1"},
      {"already above a price that stays", kIncome, {60, 50}, false, "1.00", "", "1"},
      {"price 0 without money", kIncome, {}, false, "0.00", "", "1"},
      {"paid in full, the price raised", kExpenditure, {100}, false, "2.00", "", "0"},
      {"paid in full at a price that stays", kExpenditure, {40, 60}, false, "1.00", "", "1"},
      {"below what was received", kIncome, {10, 70}, false, "0.79", "合同金额低于已收付金额", ""},
      {"below what was paid", kExpenditure, {100}, false, "0.99", "合同金额低于已收付金额", ""},
      {"raised, still below what was received", kIncome, {60, 50}, false, "1.05", "", "1"},
      {"lowered, received above", kIncome, {60, 50}, false, "0.95", "合同金额低于已收付金额", ""},
      {"a closed contract", kIncome, {}, true, "2.00", "合同已关闭", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    SetUp();
    std::int64_t id = AddContract("1.00", c.type);
    for (std::int64_t cents : c.cents) AddMoney(id, c.type, cents);
    if (c.closed) {
      ASSERT_FALSE(dao_.Close(Key(id), Record(id, "closeContract")));
    }
    const std::string before = Snapshot();

    Error err = dao_.Update(Edit(c.price), {"name", "price"}, Key(id), Record(id));
    if (!c.refusal.empty()) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text(), c.refusal);
      EXPECT_EQ(Snapshot(), before);
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(Contract(id, "name,price,status,locking"),
              "改名合同|" + c.price + "|" + c.status + "|0");
    EXPECT_EQ(Linked("contract_name,contract_price,contract_status,contract_locking",
                     c.type == kIncome ? 1 : 4),
              "改名合同|" + c.price + "|" + c.status + "|0");
    EXPECT_EQ(Figures(), c.type == kIncome ? "1|" + c.price + "|0.00" : "1|0.00|" + c.price);
    EXPECT_EQ(LastHistory().substr(LastHistory().rfind('#') + 1),
              "改名合同|" + c.price + "|" + c.status + "|0");
  }
}

// Every write of a contract finds it in its live bid section only: a contract that does not
// exist, one named by another bid section or project, or one whose bid section is deleted is
// "未找到合同", and so is a delete of the other kind; nothing is written.
TEST_F(ContractDaoTest, WritesOfAContractThatIsGoneChangeNothing) {
  struct GoneCase {
    std::string title;
    dao::ContractKey key;  // Id 0: the contract added
    bool bidsectionDeleted;
  };
  const std::vector<GoneCase> cases = {
      {"no such contract", {kProject, kBid, 999}, false},
      {"named by another bid section", {kProject, 6, 0}, false},
      {"named by another project", {2, kBid, 0}, false},
      {"its bid section deleted", {kProject, kBid, 0}, true},
  };
  using Write = std::function<Error(dao::ContractDao&, const dao::ContractKey&)>;
  const std::vector<std::pair<std::string, Write>> writes = {
      {"update",
       [](dao::ContractDao& d, const dao::ContractKey& k) {
         return d.Update(Edit("300.00"), {"name", "price"}, k, Record(k.Id));
       }},
      {"close",
       [](dao::ContractDao& d, const dao::ContractKey& k) {
         return d.Close(k, Record(k.Id, "closeContract"));
       }},
      {"unlock",
       [](dao::ContractDao& d, const dao::ContractKey& k) {
         return d.Unlock(k, Record(k.Id, "unlockContract"));
       }},
      {"delete",
       [](dao::ContractDao& d, const dao::ContractKey& k) {
         return d.Delete(k, Record(k.Id, "deleteContract"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    SetUp();
    std::int64_t id = AddContract();
    dao::ContractKey key = c.key;
    if (key.Id == 0) key.Id = id;
    if (c.bidsectionDeleted) ExecSql("UPDATE cm_bidsection SET isdelete=1 WHERE id=5");
    const std::string before = Snapshot();
    for (const auto& [name, write] : writes) {
      Error err = write(dao_, key);
      EXPECT_EQ(err.Text(), "未找到合同") << name;
    }
    EXPECT_EQ(Snapshot(), before);
  }

  SetUp();
  std::int64_t income = AddContract();
  std::int64_t expenditure = AddContract("100.00", kExpenditure);
  const std::string before = Snapshot();
  EXPECT_EQ(dao_.DeleteExpenditure(Key(income), Record(income)).Text(), "未找到合同");
  EXPECT_EQ(dao_.Delete(Key(expenditure), Record(expenditure)).Text(), "未找到合同");
  EXPECT_EQ(Snapshot(), before);
}

// A delete removes the contract, its section row and the contract's own files, and the bid
// section's figures follow; the sections beside it and other owners' files stay.
TEST_F(ContractDaoTest, DeleteRemovesContractSectionAndFiles) {
  for (std::int64_t type : {kIncome, kExpenditure}) {
    SCOPED_TRACE(type == kIncome ? "income" : "expenditure");
    SetUp();
    std::int64_t id = AddContract("200.00", type);
    CmContracts other = NewContract("50.00");
    other.TreeId = 41;
    other.Code = "HT-002";
    ASSERT_FALSE(dao_.Add(other));
    ExecSql(std::string("UPDATE cm_tree SET contracts=2, contracts_income=") +
            (type == kIncome ? "250.00" : "50.00") +
            ", contracts_pay=" + (type == kIncome ? "0" : "200.00") + " WHERE id=1");
    // Files of the income and the expenditure contract of this id, and a return's proof.
    ExecSql("INSERT INTO cm_annex (data_type, data_id, name) VALUES (4, " + std::to_string(id) +
            ", 'income file'), (6, " + std::to_string(id) + ", 'expenditure file'), (1, " +
            std::to_string(id) + ", 'proof')");

    Error err = type == kIncome ? dao_.Delete(Key(id), Record(id, "deleteContract"))
                                : dao_.DeleteExpenditure(Key(id), Record(id, "deleteContract"));
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(Contract(id, "id"), kNoRow);
    EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM cm_tree_contracts"),
              type == kIncome ? "2,3,4" : "1,2,3");
    EXPECT_EQ(Linked("contract_id", 2), std::to_string(other.Id));
    EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(name ORDER BY id) FROM cm_annex"),
              type == kIncome ? "expenditure file,proof" : "income file,proof");
    EXPECT_EQ(Figures(), "1|50.00|0.00");
    EXPECT_EQ(LastHistory(), "deleteContract#路基工程合同|200.00|0|0#-");
  }
}

// A contract with returns or payments is not deleted; once its money rows are deleted, it is.
TEST_F(ContractDaoTest, DeleteIsRefusedWhileTheContractHasMoney) {
  for (std::int64_t type : {kIncome, kExpenditure}) {
    SCOPED_TRACE(type == kIncome ? "returns" : "payments");
    SetUp();
    std::int64_t id = AddContract("200.00", type);
    std::int64_t row = AddMoney(id, type, 1000);
    auto remove = [&] {
      return type == kIncome ? dao_.Delete(Key(id), Record(id, "deleteContract"))
                             : dao_.DeleteExpenditure(Key(id), Record(id, "deleteContract"));
    };
    const std::string before = Snapshot();
    Error refused = remove();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused.Text(), "合同已有回款或支付记录,不能删除");
    EXPECT_EQ(Snapshot(), before);

    dao::MoneyWrite rowDelete =
        MoneyOn(type == kIncome ? dao::MoneyKind::kReturn : dao::MoneyKind::kPayment, kProject,
                kBid, id, 0);
    rowDelete.RowId = row;
    ASSERT_FALSE(money_.Delete(rowDelete, {}).err);
    ASSERT_FALSE(remove());
    EXPECT_EQ(Contract(id, "id"), kNoRow);
  }
}

// Closing writes status 2 and the lock to the contract and its section; unlocking takes the lock
// off and gives back the status its money gives. Both may be repeated.
TEST_F(ContractDaoTest, CloseAndUnlock) {
  const struct {
    std::string title;
    std::int64_t cents;
    std::string unlocked;
  } cases[] = {
      {"received in full", 20000, "1|0"},
      {"short of the price", 19999, "0|0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    SetUp();
    std::int64_t id = AddContract();
    AddMoney(id, kIncome, c.cents);
    for (int round = 0; round < 2; ++round) {
      ASSERT_FALSE(dao_.Close(Key(id), Record(id, "closeContract")));
      EXPECT_EQ(Contract(id, "status,locking"), "2|1");
      EXPECT_EQ(Linked("contract_status,contract_locking"), "2|1");
      EXPECT_EQ(LastHistory().substr(LastHistory().rfind('#')), "#路基工程合同|200.00|2|1");
    }
    for (int round = 0; round < 2; ++round) {
      ASSERT_FALSE(dao_.Unlock(Key(id), Record(id, "unlockContract")));
      EXPECT_EQ(Contract(id, "status,locking"), c.unlocked);
      EXPECT_EQ(Linked("contract_status,contract_locking"), c.unlocked);
    }
  }
}

struct ContractFailure {
  InjectedFailure failure;
  std::function<Error(dao::ContractDao&, std::int64_t income, std::int64_t expenditure)> run;
};

// One statement of a write fails (a trigger): the write reports it and every row of the ledger,
// its history included, is as it was.
TEST_F(ContractDaoTest, FailedTransactionsLeaveEveryRowAsItWas) {
  auto update = [](dao::ContractDao& d, std::int64_t id, std::int64_t) {
    return d.Update(Edit("0.00"), {"name", "price"}, Key(id), Record(id));
  };
  auto add = [this](dao::ContractDao& d, std::int64_t, std::int64_t) {
    CmContracts c = NewContract();
    c.TreeId = 41;
    return d.Add(c);
  };
  auto remove = [](dao::ContractDao& d, std::int64_t id, std::int64_t) {
    return d.Delete(Key(id), Record(id, "deleteContract"));
  };
  auto removeExpenditure = [](dao::ContractDao& d, std::int64_t, std::int64_t id) {
    return d.DeleteExpenditure(Key(id), Record(id, "deleteContract"));
  };
  auto close = [](dao::ContractDao& d, std::int64_t id, std::int64_t) {
    return d.Close(Key(id), Record(id, "closeContract"));
  };
  auto unlock = [](dao::ContractDao& d, std::int64_t id, std::int64_t) {
    return d.Unlock(Key(id), Record(id, "unlockContract"));
  };
  const std::string history = "cm_ledger_history";
  const std::vector<ContractFailure> cases = {
      {{"add: insert", "cm_contracts", "BEFORE INSERT", "TRUE", "新增合同出错"}, add},
      {{"add: section", "cm_tree_contracts", "BEFORE UPDATE", "TRUE",
        "新增合同出错-项目节更新失败"},
       add},
      {{"update: contract", "cm_contracts", "BEFORE UPDATE", "NEW.name <> OLD.name", "更新失败"},
       update},
      {{"update: status", "cm_contracts", "BEFORE UPDATE", "NEW.status <> OLD.status",
        "合同状态更新失败"},
       update},
      {{"update: section's status", "cm_tree_contracts", "BEFORE UPDATE",
        "NEW.contract_status <> OLD.contract_status", "合同状态更新失败"},
       update},
      {{"update: section's name and price", "cm_tree_contracts", "BEFORE UPDATE",
        "NEW.contract_name <> OLD.contract_name", "编辑合同出错-项目节更新失败"},
       update},
      {{"update: bid section's figures", "cm_tree", "BEFORE UPDATE", "TRUE", "更新标段合计出错"},
       update},
      {{"update: history", history, "BEFORE INSERT", "TRUE", "记录历史失败"}, update},
      {{"delete: contract", "cm_contracts", "BEFORE DELETE", "TRUE", "删除失败"}, remove},
      {{"delete: section", "cm_tree_contracts", "BEFORE DELETE", "TRUE",
        "编辑合同出错-项目节删除失败"},
       remove},
      {{"delete: files", "cm_annex", "BEFORE DELETE", "TRUE", "删除失败"}, remove},
      {{"delete: bid section's figures", "cm_tree", "BEFORE UPDATE", "TRUE", "更新标段合计出错"},
       remove},
      {{"delete: history", history, "BEFORE INSERT", "TRUE", "记录历史失败"}, remove},
      {{"delete expenditure: section", "cm_tree_contracts", "BEFORE DELETE", "TRUE",
        "编辑合同出错-删除项目节失败"},
       removeExpenditure},
      {{"delete expenditure: files", "cm_annex", "BEFORE DELETE", "TRUE", "删除失败"},
       removeExpenditure},
      {{"close: contract", "cm_contracts", "BEFORE UPDATE", "TRUE", "关闭合同出错"}, close},
      {{"close: section", "cm_tree_contracts", "BEFORE UPDATE", "TRUE", "关闭合同出错"}, close},
      {{"close: history", history, "BEFORE INSERT", "TRUE", "记录历史失败"}, close},
      {{"unlock: contract", "cm_contracts", "BEFORE UPDATE", "TRUE", "解锁合同出错"}, unlock},
      {{"unlock: section", "cm_tree_contracts", "BEFORE UPDATE", "TRUE", "解锁合同出错"}, unlock},
  };
  for (const auto& c : cases) {
    SetUp();
    std::int64_t income = AddContract();
    std::int64_t expenditure = AddContract("100.00", kExpenditure);
    ExecSql("INSERT INTO cm_annex (data_type, data_id, name) VALUES (4, " + std::to_string(income) +
            ", 'income file'), (6, " + std::to_string(expenditure) + ", 'expenditure file')");
    ExpectFailedWriteChangesNothing(
        c.failure, [&] { return c.run(dao_, income, expenditure); }, Snapshot);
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
  pay.TreeId = kPayTree;
  pay.ContractsType = kExpenditure;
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
  std::int64_t id = AddContract();
  auto ids = [](const std::vector<models::CmTreeContracts>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.Id);
    return out;
  };
  EXPECT_EQ(ids(sections.GetAllNotContract(kBid, kProject, 1).value),
            (std::vector<std::int64_t>{2}));
  EXPECT_EQ(ids(sections.GetAllNotContract(kBid, kProject, 2).value),
            (std::vector<std::int64_t>{4}));
  EXPECT_EQ(ids(sections.GetContractAll(kBid, kProject)), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(ids(sections.GetContract(kBid, kProject, 1)), (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(sections.GetContract(kBid, kProject, 2).empty());
  EXPECT_NE(id, 0);
  // An expenditure contract on its own tree's section.
  AddContract("100.00", kExpenditure);
  EXPECT_EQ(ids(sections.GetContract(kBid, kProject, 2)), (std::vector<std::int64_t>{4}));
  EXPECT_EQ(ids(sections.GetContract(kBid, kProject, 1)), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(ids(sections.GetContractAll(kBid, kProject)), (std::vector<std::int64_t>{1, 4}));
  EXPECT_TRUE(sections.GetAllNotContract(kBid, kProject, 2).value.empty());
}

TEST_F(ContractDaoTest, SectionsWithoutContractAreCutAt5000) {
  ExecSql(
      "INSERT INTO cm_tree_contracts (id, tree_id, parent_id, name, depth, serial, sort, "
      "contract_id, contract_id2, project_id, bidsection_id, tree_type) "
      "SELECT 100 + seq, 100 + seq, 0, 'bulk', 0, seq, 0, 0, 0, 9, 9, 1 FROM seq_1_to_5001");
  dao::TreeContractDao sections(Engine());
  auto rows = sections.GetAllNotContract(9, 9, 1).value;
  ASSERT_EQ(rows.size(), 5000u);
  EXPECT_EQ(rows.front().Id, 101);
  EXPECT_EQ(rows.back().Id, 5100);
}

}  // namespace
}  // namespace cm::test::ledger
