#pragma once
// Fixtures of the contract ledger's tests: table snapshots to prove that a failed transaction
// left every row as it was, triggers that make one chosen statement fail, live bid sections and
// money written through the ledger's own store.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "dao/ledger_money_dao.h"
#include "datasource/dbhelper.h"
#include "support/test_env.h"

namespace cm::test::ledger {

inline const std::initializer_list<const char*> kLedgerTables = {
    "cm_tree",      "cm_bidsection",       "cm_tree_contracts",
    "cm_contracts", "cm_contracts_return", "cm_contracts_paid",
    "cm_annex",     "cm_project_account",  "cm_ledger_history"};

// Every row of the ledger tables as text, ordered by id.
inline std::string Snapshot() {
  std::string text;
  for (const char* table : kLedgerTables) {
    auto rows = TestEngine().Query(std::string("SELECT * FROM `") + table + "` ORDER BY id", {});
    EXPECT_FALSE(rows.err) << rows.err.Text();
    text += table;
    text += ":\n";
    for (const db::Row& row : rows.value.rows) {
      for (const auto& cell : row) text += (cell ? *cell : "NULL") + "|";
      text += '\n';
    }
  }
  return text;
}

// One value of a query, "" when there is no row or the value is NULL.
inline std::string Scalar(const std::string& sql, const std::vector<db::Value>& args = {}) {
  auto rows = TestEngine().Query(sql, args);
  EXPECT_FALSE(rows.err) << rows.err.Text();
  if (rows.err || rows.value.rows.empty() || !rows.value.rows.front().front()) return "";
  return *rows.value.rows.front().front();
}

// A trigger that fails the statements on table for which `when` holds (SQL over OLD/NEW),
// dropped at the end of the scope.
class FailingTrigger {
 public:
  // event: "BEFORE UPDATE", "BEFORE INSERT" or "BEFORE DELETE".
  FailingTrigger(const std::string& table, const std::string& event, const std::string& when) {
    Drop();
    auto made = TestEngine().Exec("CREATE TRIGGER ledger_injected_failure " + event + " ON `" +
                                      table + "` FOR EACH ROW BEGIN IF " + when +
                                      " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                                      "'injected failure'; END IF; END",
                                  {});
    EXPECT_FALSE(made.err) << made.err.Text();
  }
  ~FailingTrigger() { Drop(); }
  FailingTrigger(const FailingTrigger&) = delete;
  FailingTrigger& operator=(const FailingTrigger&) = delete;

 private:
  static void Drop() {
    auto dropped = TestEngine().Exec("DROP TRIGGER IF EXISTS ledger_injected_failure", {});
    EXPECT_FALSE(dropped.err) << dropped.err.Text();
  }
};

// A live bid section of a project: the ledger's writes of contracts find a contract only while
// its bid section is one.
inline void LiveBidsection(std::int64_t id, std::int64_t projectId) {
  ExecSql("INSERT INTO cm_bidsection (id, name, project_id, isdelete) VALUES (" +
          std::to_string(id) + ", 'bid " + std::to_string(id) + "', " + std::to_string(projectId) +
          ", 0)");
}

// A write of money on a contract as a clerk (account 7) makes it, dated 2026-05-01.
inline dao::MoneyWrite MoneyOn(dao::MoneyKind kind, std::int64_t projectId,
                               std::int64_t bidsectionId, std::int64_t contractId,
                               std::int64_t cents) {
  dao::MoneyWrite w;
  w.Kind = kind;
  w.ProjectId = projectId;
  w.BidsectionId = bidsectionId;
  w.ContractId = contractId;
  w.Time = *DateTime::Parse("2026-05-01");
  w.Cents = cents;
  w.Way = "转账";
  w.CreateUser = "clerk";
  w.AccountId = 7;
  return w;
}

// Test fixture: settings loaded and the ledger tables empty.
class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadTestSettings();
    ClearTables(kLedgerTables);
  }
  db::Engine& Engine() { return TestEngine(); }
};

}  // namespace cm::test::ledger
