#pragma once
// The fixture of the ledger's HTTP tests: a project with an admin, a writer holding every contract
// right, a reader with access only, a member of no bid section and an admin of another project;
// a folder with one bid section and one income contract; helpers to call the routes as each.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/api_client.h"
#include "support/ledger_invariants.h"
#include "support/ledger_requests.h"
#include "support/sql_values.h"
#include "support/test_env.h"
#include "web/utils/utils.h"

namespace cm {
namespace {  // each test file has a copy of its own

using test::ApiAnswer;
using test::CallApi;
using test::Scalar;

constexpr std::int64_t kProject = 71;
constexpr std::int64_t kOtherProject = 72;

inline std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Every invariant of the ledger, as cm-admin check finds them, holds.
inline void ExpectSoundLedger() {
  for (const std::string& v : test::LedgerInvariantViolations(test::TestEngine()))
    ADD_FAILURE() << v;
}

// A logged-in account placed in a project; its token and id.
struct Account {
  std::string token;
  std::int64_t id = 0;
  std::string encryptedId;
};

// The account of a role, named "用户<role>" (the name lists show).
inline Account MakeAccount(const std::string& role, std::int64_t project, bool admin) {
  const std::string login = "ledger" + role + std::to_string(getpid());
  Account account;
  account.token = test::LoginAs(login, "secret1");
  test::ExecSql("UPDATE cm_project_account SET project_id=" + std::to_string(project) +
                ", is_admin=" + (admin ? "1" : "0") + ", name='用户" + role +
                "', enable=1, bidsection_ids='' WHERE account='" + login + "'");
  account.id = test::ScalarInt("SELECT id FROM cm_project_account WHERE account='" + login + "'");
  account.encryptedId = web::EncryptId(account.id);
  return account;
}

class LedgerHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadTestSettings();
    test::ClearTables({"cm_tree", "cm_bidsection", "cm_tree_contracts", "cm_contracts",
                       "cm_contracts_return", "cm_contracts_paid", "cm_bid_account",
                       "cm_permission_account", "cm_ledger_history", "cm_idempotency_key",
                       "cm_annex"});
    test::MarkSectionsEditedByHand();
    admin_ = MakeAccount("admin", kProject, true);
    writer_ = MakeAccount("writer", kProject, false);
    reader_ = MakeAccount("reader", kProject, false);
    outsider_ = MakeAccount("outsider", kProject, false);
    foreign_ = MakeAccount("foreign", kOtherProject, true);

    folder_ = DataId(Call(admin_, "POST", "/api/ledger/folder",
                          Body({{"parentId", web::EncryptId(0)}, {"name", "一标段组"}})));
    ApiAnswer bid = Call(admin_, "POST", "/api/ledger/bidsection",
                         Body({{"parentId", folder_}, {"name", "一标段"}}));
    ASSERT_EQ(bid.Code(), 0) << bid.raw.body;
    bidNode_ = bid.json["data"]["id"].GetString();
    bid_ = bid.json["data"]["bidsectionId"].GetString();
    for (const Account* member : {&writer_, &reader_})
      ASSERT_EQ(Call(admin_, "POST", "/api/ledger/member",
                     Body({{"bidsectionId", bid_}, {"accountId", member->encryptedId}}))
                    .Code(),
                0);
    ApiAnswer rights =
        Call(admin_, "POST", "/api/ledger/permission",
             R"({"bidsectionId":")" + bid_ + R"(","accountId":")" + writer_.encryptedId +
                 R"(","contractAccess":1,"contractAdd":1,"contractDelete":1})");
    ASSERT_EQ(rights.Code(), 0) << rights.raw.body;
    incomeParent_ = SectionOf(1);
    expenditureParent_ = SectionOf(2);
    contract_ = NewContract(admin_, "HT-0", 1);
    ASSERT_FALSE(contract_.empty());
  }

  static ApiAnswer Call(const Account& who, const std::string& method, const std::string& target,
                        const std::string& body = "") {
    return CallApi(method, target, test::JsonHeaders(who.token), body);
  }
  static std::string Body(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body = "{";
    for (const auto& [key, value] : fields) {
      if (body.size() > 1) body += ',';
      body += Quoted(key) + ":" + Quoted(value);
    }
    return body + "}";
  }
  static std::string DataId(const ApiAnswer& a) {
    EXPECT_EQ(a.Code(), 0) << a.raw.body;
    return a.Code() == 0 ? a.json["data"]["id"].GetString() : "";
  }
  // An encrypted section of the bid section's tree of a type that takes new contract sections.
  std::string SectionOf(int treeType) {
    return web::EncryptId(test::ScalarInt(
        "SELECT tree_id FROM cm_tree_contracts WHERE bidsection_id=" +
        std::to_string(web::GetDecryptId(bid_).value) +
        " and tree_type=" + std::to_string(treeType) + " and depth=1 ORDER BY id LIMIT 1"));
  }
  std::string ContractBody(const std::string& code, int type, const std::string& price = "100.00") {
    return R"({"bidsectionId":")" + bid_ + R"(","parentId":")" +
           (type == 1 ? incomeParent_ : expenditureParent_) + R"(","name":"合同)" + code +
           R"(","code":")" + code + R"(","price":")" + price + R"(","contractsType":)" +
           std::to_string(type) + "}";
  }
  // Creates a contract as who; its encrypted id, empty on failure.
  std::string NewContract(const Account& who, const std::string& code, int type,
                          const std::string& price = "100.00") {
    ApiAnswer a = Call(who, "POST", "/api/ledger/contract", ContractBody(code, type, price));
    EXPECT_EQ(a.Code(), 0) << a.raw.body;
    return a.Code() == 0 ? a.json["data"]["id"].GetString() : "";
  }
  std::string EditBody(const std::string& id) {
    return R"({"id":")" + id +
           R"(","name":"改名","content":"内容","price":"120.50","partyA":"甲","partyASigner":"甲签",)"
           R"("partyB":"乙","partyBSigner":"乙签","signerTime":"2026-03-01"})";
  }

  Account admin_, writer_, reader_, outsider_, foreign_;
  std::string folder_, bidNode_, bid_, incomeParent_, expenditureParent_, contract_;
};

}  // namespace
}  // namespace cm
