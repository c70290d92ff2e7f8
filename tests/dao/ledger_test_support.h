#pragma once
// Fixtures of the contract ledger's tests: table snapshots to prove that a failed transaction
// left every row as it was (with the failures of support/failing_trigger.h), live bid sections and
// money written through the ledger's own store.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "dao/ledger_money_dao.h"
#include "datasource/dbhelper.h"
#include "support/failing_trigger.h"
#include "support/ledger_rows.h"
#include "support/sql_values.h"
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
