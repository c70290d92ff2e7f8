// Writers racing on the same rows, against the real database: many threads run one operation at
// once through the store or the service, then every answer is one of the operation's own and the
// section tree's and the ledger's invariants hold. With CM_TEST_DB_PORT_2 set (a second node of a
// multi-writer cluster holding the same database) half of the threads write through that node.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dao/contract_dao.h"
#include "dao/ledger_money_dao.h"
#include "dao/ledger_test_support.h"
#include "dao/locked_transaction.h"
#include "dao/tree_dao.h"
#include "services/contract_service_impl.h"
#include "support/ledger_invariants.h"
#include "support/tree_invariants.h"
#include "web/utils/utils.h"

namespace cm::test::ledger {
namespace {

using viewmodels::TreeSectionContract;

constexpr int kThreads = 8;

// The engine of writer i: every other writer uses the second node when there is one.
db::Engine& WriterEngine(int i) {
  static db::Engine* second = []() -> db::Engine* {
    const char* port = std::getenv("CM_TEST_DB_PORT_2");
    if (!port || !*port) return nullptr;
    db::EngineOptions options = TestEngine().Options();
    options.port = std::atoi(port);
    return std::make_unique<db::Engine>(options).release();  // lives until the process ends
  }();
  return second && i % 2 == 1 ? *second : TestEngine();
}

// Whether half of the writers use a second cluster node.
bool OnTwoNodes() {
  const char* port = std::getenv("CM_TEST_DB_PORT_2");
  return port && *port;
}

// Runs body(i) on kThreads threads started together.
void RunTogether(const std::function<void(int)>& body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      body(i);
    });
  }
  for (auto& t : threads) t.join();
}

// Answers collected from many threads: failure text -> count ("" for success).
class Answers {
 public:
  void Add(const Error& err) {
    std::lock_guard lock(mutex_);
    ++counts_[err ? err.Text() : std::string()];
  }
  int Count(const std::string& text) const {
    auto it = counts_.find(text);
    return it == counts_.end() ? 0 : it->second;
  }
  // Every answer is success or one of allowed.
  void ExpectOnly(const std::set<std::string>& allowed) const {
    for (const auto& [text, n] : counts_)
      EXPECT_TRUE(text.empty() || allowed.count(text)) << n << " answers '" << text << "'";
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

void ExpectSoundTrees() {
  for (const auto& v : TreeInvariantViolations(TestEngine())) ADD_FAILURE() << v;
  for (const auto& v : LedgerInvariantViolations(TestEngine())) ADD_FAILURE() << v;
}

class WriteRaceTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    for (int i = 0; i < kThreads; ++i)
      services_.push_back(std::make_unique<services::contractService>(WriterEngine(i)));
  }

  // A section of project 3, bid section 4, income tree (type 1).
  static void Section(std::int64_t treeId, std::int64_t parent, std::int64_t depth,
                      std::int64_t serial, const std::string& attribution,
                      std::int64_t contract = 0) {
    InsertLedgerSections({{.treeId = treeId,
                           .parentId = parent,
                           .depth = depth,
                           .serial = serial,
                           .attribution = attribution,
                           .projectId = 3,
                           .bidsectionId = 4,
                           .contractId = contract}});
  }

  static TreeSectionContract Request(std::int64_t treeId) {
    TreeSectionContract request;
    request.Id = web::EncryptId(treeId);
    request.Name = "新合同项";
    request.Code2 = "C-1";
    return request;
  }

  services::contractService& Service(int i) { return *services_[i]; }

  std::vector<std::unique_ptr<services::contractService>> services_;
};

// A transaction that a cluster node rolls back without telling the client (the ROLLBACK statement
// stands in for the node here): what runs after it is not committed on its own, and the commit
// reports the loss as the lost race it is, so that the caller retries the whole transaction.
TEST_F(WriteRaceTest, TransactionRolledBackUnannouncedStoresNothing) {
  if (ScalarInt("SELECT @@wsrep_on + 0") != 1) GTEST_SKIP() << "not a cluster";
  db::Transaction tx = TestEngine().Begin();
  ASSERT_FALSE(tx.BeginError());
  const std::string insert = "INSERT INTO cm_ledger_lock (scope, lock_key, v) VALUES (9, ?, 1)";
  ASSERT_FALSE(tx.Exec(insert, {std::int64_t{1}}).err);
  ASSERT_FALSE(tx.Exec("ROLLBACK", {}).err);
  ASSERT_FALSE(tx.Exec(insert, {std::int64_t{2}}).err);
  EXPECT_TRUE(tx.Commit());
  EXPECT_EQ(tx.LastErrno(), 1213u);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_ledger_lock WHERE scope = 9"), "0");
  // The connection serves the next transaction as usual.
  db::Transaction next = TestEngine().Begin();
  ASSERT_FALSE(next.Exec(insert, {std::int64_t{3}}).err);
  EXPECT_FALSE(next.Commit());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_ledger_lock WHERE scope = 9"), "1");
  ExecSql("DELETE FROM cm_ledger_lock WHERE scope = 9");
}

// A failure the work decides on rows read after the node rolled its transaction back unannounced
// (a section another node had just given a contract) is a lost race: the whole transaction is
// run again. A failure of the work in a transaction the node still holds is the answer.
TEST_F(WriteRaceTest, FailureDecidedAfterAnUnannouncedRollbackIsRetried) {
  if (ScalarInt("SELECT @@wsrep_on + 0") != 1) GTEST_SKIP() << "not a cluster";
  const std::string insert = "INSERT INTO cm_ledger_lock (scope, lock_key, v) VALUES (9, ?, 1)";
  auto noLock = [](db::Transaction&) { return Error{}; };
  for (const bool lostFirst : {true, false}) {
    SCOPED_TRACE(lostFirst ? "rolled back unannounced" : "held");
    int attempts = 0;
    Error err = dao::InRetriedTransaction(
        TestEngine(), "db failed", noLock, [&](db::Transaction& tx) -> Error {
          ++attempts;
          if (Error failed = tx.Exec(insert, {std::int64_t{attempts}}).err) return failed;
          if (attempts > 1) return {};
          if (lostFirst && tx.Exec("ROLLBACK", {}).err) return Error::Of("no rollback");
          return Error::Of("该项目节上已经存在合同");
        });
    if (lostFirst) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(attempts, 2);
      EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(lock_key) FROM cm_ledger_lock WHERE scope = 9"), "2");
    } else {
      EXPECT_EQ(err.Text(), "该项目节上已经存在合同");
      EXPECT_EQ(attempts, 1);
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_ledger_lock WHERE scope = 9"), "0");
    }
    ExecSql("DELETE FROM cm_ledger_lock WHERE scope = 9");
  }
}

// A writing transaction on one node sees what another node committed before it began (here:
// rows written on the first node, read at once inside a transaction on the second), as a payment
// for a contract created a moment ago through another instance must.
TEST_F(WriteRaceTest, TransactionSeesWhatAnotherNodeCommittedBeforeIt) {
  if (!OnTwoNodes()) GTEST_SKIP() << "needs a second node";
  for (int round = 1; round <= 100; ++round) {
    SCOPED_TRACE(round);
    ExecSql("INSERT INTO cm_ledger_lock (scope, lock_key, v) SELECT 9, seq, " +
            std::to_string(round) + " FROM seq_1_to_200");
    db::Transaction tx = WriterEngine(1).Begin();
    ASSERT_FALSE(tx.BeginError());
    auto seen = tx.Query("SELECT COUNT(*) FROM cm_ledger_lock WHERE scope = 9 AND v = ?",
                         {std::int64_t{round}});
    ASSERT_FALSE(seen.err) << seen.err.Text();
    EXPECT_EQ(*seen.value.rows.at(0).at(0), "200");
    EXPECT_FALSE(tx.Commit());
    ExecSql("DELETE FROM cm_ledger_lock WHERE scope = 9");
  }
}

// Section adds under one parent while the parent is renumbered: every add lands under the parent
// as it stands when the add commits, each with its own id and serial.
TEST_F(WriteRaceTest, SectionAddsRaceWithRenumberOfTheParent) {
  Section(1, 0, 0, 1, "");
  Section(2, 1, 1, 1, "1-");
  constexpr int kAddsPerThread = 6;
  Answers adds, renumbers;
  RunTogether([&](int i) {
    for (int n = 0; n < kAddsPerThread; ++n) {
      if (i == 0) {  // one writer renumbers the parent back and forth
        TreeSectionContract request = Request(2);
        request.Serial = n % 2 == 0 ? 7 : 1;
        renumbers.Add(Service(i).UpdateSerial(request));
      } else {
        adds.Add(Service(i).ContractSectionAdd(Request(2)).err);
      }
    }
  });
  adds.ExpectOnly({});
  renumbers.ExpectOnly({});
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_tree_contracts WHERE parent_id = 2"),
            std::to_string((kThreads - 1) * kAddsPerThread));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_tree_contracts WHERE parent_id = 2 AND "
                   "project_id = 3 AND bidsection_id = 4 AND tree_type = 1"),
            std::to_string((kThreads - 1) * kAddsPerThread))
      << "every new section takes its parent's ledger place";
  ExpectSoundTrees();
}

// Contract adds on one free section: exactly one wins, the others are refused and leave nothing.
TEST_F(WriteRaceTest, ContractAddsOnOneSection) {
  constexpr int kRounds = 4;
  Section(1, 0, 0, 8, "");
  for (int round = 0; round < kRounds; ++round) Section(10 + round, 1, 1, round + 1, "8-");
  for (int round = 0; round < kRounds; ++round) {
    Answers answers;
    RunTogether([&](int i) {
      viewmodels::Contracts contract;
      contract.Code = "HT-" + std::to_string(i);
      contract.Name = "合同" + std::to_string(i);
      contract.Price = "100.00";
      answers.Add(Service(i).Add(contract, 10 + round));
    });
    answers.ExpectOnly({"该项目节上已经存在合同"});
    EXPECT_EQ(answers.Count(""), 1) << "round " << round;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_contracts WHERE tree_id = ?", {10 + round}), "1");
  }
  ExpectSoundTrees();
}

// Payments and returns added at once in one bid section, each with its roll-up: the writers run
// one at a time under the bid section's lock row, so every answered write is stored, each was
// answered a total no other write of its contract was, and the totals are the sums of every row.
TEST_F(WriteRaceTest, PaymentRollUpsInOneBidSection) {
  LiveBidsection(5, 1);
  // Expenditure contracts 1 and 2, income contracts 3 and 4, on sections 40-43.
  ExecSql(
      "INSERT INTO cm_contracts (id, tree_id, contracts_type, project_id, bidsection_id, name, "
      "price, status, locking) VALUES (1, 40, 2, 1, 5, 'A', 900.00, 0, 0), "
      "(2, 41, 2, 1, 5, 'B', 900.00, 0, 0), (3, 42, 1, 1, 5, 'C', 900.00, 0, 0), "
      "(4, 43, 1, 1, 5, 'D', 900.00, 0, 0)");
  std::vector<LedgerSection> sections;
  for (std::int64_t contract : {1, 2, 3, 4})
    sections.push_back({.id = contract,
                        .treeId = 39 + contract,
                        .serial = contract,
                        .projectId = 1,
                        .bidsectionId = 5,
                        .treeType = contract <= 2 ? 2 : 1,
                        .contractId = contract,
                        .contractName = std::string(1, static_cast<char>('A' + contract - 1)),
                        .contractPrice = "900.00"});
  InsertLedgerSections(sections);
  ExecSql(
      "INSERT INTO cm_tree (id, name, project_id, isfolder, bidsection_id) VALUES "
      "(1, 'bid 5', 1, 0, 5)");
  constexpr int kPaymentsPerThread = 12;
  Answers answers;
  std::mutex totalsMutex;
  std::map<std::int64_t, std::vector<std::int64_t>> answeredTotals;  // contract -> cents
  // A write that lost every retry to the other node's commits is refused as such; the clerk
  // sends it again.
  auto send = [&](dao::LedgerMoneyDao& money, const dao::MoneyWrite& write) {
    for (int attempt = 1; attempt <= dao::kLockAttempts; ++attempt) {
      auto added = money.Add(write, {});
      answers.Add(added.err);
      if (!added.err) {
        std::lock_guard lock(totalsMutex);
        answeredTotals[write.ContractId].push_back(added.value.TotalCents);
        return;
      }
      if (added.err.Text() != "操作失败-db") return;
    }
  };
  RunTogether([&](int i) {
    dao::LedgerMoneyDao money(WriterEngine(i));
    for (int n = 0; n < kPaymentsPerThread; ++n) {
      const std::int64_t contract = 1 + (i + n) % 2;
      send(money, MoneyOn(dao::MoneyKind::kPayment, 1, 5, contract, 125));
      send(money, MoneyOn(dao::MoneyKind::kReturn, 1, 5, contract + 2, 50));
    }
  });
  answers.ExpectOnly(OnTwoNodes() ? std::set<std::string>{"操作失败-db"} : std::set<std::string>{});
  // Every contract took 8 x 6 writes; no two were answered the same total.
  for (std::int64_t contract : {1, 2, 3, 4}) {
    const std::int64_t cents = contract <= 2 ? 125 : 50;
    std::vector<std::int64_t> expected, answered = answeredTotals[contract];
    for (int k = 1; k <= kThreads * kPaymentsPerThread / 2; ++k) expected.push_back(k * cents);
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, expected) << "contract " << contract;
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_contracts_paid"), "96");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_contracts_return"), "96");
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', id, paid, returned, status) ORDER BY id) "
                   "FROM cm_contracts"),
            "1|60.00|0.00|0,2|60.00|0.00|0,3|0.00|24.00|0,4|0.00|24.00|0");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', contracts_paid, contracts_returned) FROM cm_tree "
                   "WHERE id = 1"),
            "120.00|48.00");
  ExpectSoundTrees();
}

// Folder moves into one folder and back to the top at once: no two siblings share a serial and
// every moved subtree keeps its paths.
TEST_F(WriteRaceTest, FolderMovesIntoOneFolder) {
  // Folder 1 at the top; top-level folders 2..9, each with one bid-section child.
  ExecSql(
      "INSERT INTO cm_tree (id, name, project_id, depth, serial, attribution, isfolder, "
      "parent_id) VALUES (1, 'into', 1, 0, 1, '', 1, 0)");
  for (int i = 0; i < kThreads; ++i) {
    const std::string id = std::to_string(2 + i), child = std::to_string(100 + i);
    ExecSql(
        "INSERT INTO cm_tree (id, name, project_id, depth, serial, attribution, isfolder, "
        "parent_id) VALUES (" +
        id + ", 'f', 1, 0, " + id + ", '', 1, 0), (" + child + ", 'bid', 1, 1, 1, '" + id +
        "-', 0, " + id + ")");
  }
  constexpr int kRounds = 3;
  Answers answers;
  RunTogether([&](int i) {
    dao::TreeDao tree(WriterEngine(i));
    for (int n = 0; n < kRounds; ++n) {
      models::CmTree folder = tree.Get(1, 1);
      answers.Add(tree.Move(tree.Get(2 + i, 1), folder));
      models::CmTree top;
      top.ProjectId = 1;
      top.Depth = -1;
      answers.Add(tree.Move(tree.Get(2 + i, 1), top));
    }
    answers.Add(tree.Move(tree.Get(2 + i, 1), tree.Get(1, 1)));
  });
  answers.ExpectOnly({});
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT serial) FROM cm_tree WHERE parent_id = 1"),
            std::to_string(kThreads));
  ExpectSoundTrees();
}

// Two siblings renumbered to one serial at once: one wins, the other is told the serial is taken.
TEST_F(WriteRaceTest, RenumbersToOneSerial) {
  Section(1, 0, 0, 1, "");
  for (int i = 0; i < kThreads; ++i) Section(10 + i, 1, 1, 1 + i, "1-");
  constexpr int kRounds = 6;
  Answers answers;
  for (int round = 0; round < kRounds; ++round) {
    RunTogether([&](int i) {
      TreeSectionContract request = Request(10 + i);
      request.Serial = 100 + round;
      answers.Add(Service(i).UpdateSerial(request));
    });
  }
  answers.ExpectOnly({"序号已存在"});
  EXPECT_EQ(answers.Count(""), kRounds);
  ExpectSoundTrees();
}

// The section's copy of a contract's price is the stored price, rounded as the database rounds
// it, on creation and on edit.
TEST_F(WriteRaceTest, SectionCopiesThePriceAsStored) {
  Section(1, 0, 0, 8, "");
  Section(10, 1, 1, 1, "8-");
  viewmodels::Contracts contract;
  contract.Code = "HT-1";
  contract.Name = "合同";
  contract.Price = "0.125";
  ASSERT_FALSE(Service(0).Add(contract, 10));
  EXPECT_EQ(Scalar("SELECT price FROM cm_contracts WHERE tree_id = 10"), "0.13");
  EXPECT_EQ(Scalar("SELECT contract_price FROM cm_tree_contracts WHERE tree_id = 10"), "0.13");

  LiveBidsection(4, 3);
  dao::ContractDao contracts(Engine());
  models::CmContracts edited;
  edited.Name = "合同";
  edited.Price = "2.675";
  const std::int64_t id = std::stoll(Scalar("SELECT id FROM cm_contracts WHERE tree_id = 10"));
  dao::ContractRecord record;
  record.Entry.Operation = "updateContract";
  record.Describe = [](const models::CmContracts& c) { return c.Price; };
  ASSERT_FALSE(contracts.Update(edited, {}, {3, 4, id}, std::move(record)));
  EXPECT_EQ(Scalar("SELECT price FROM cm_contracts WHERE tree_id = 10"), "2.68");
  EXPECT_EQ(Scalar("SELECT contract_price FROM cm_tree_contracts WHERE tree_id = 10"), "2.68");
}

}  // namespace
}  // namespace cm::test::ledger
