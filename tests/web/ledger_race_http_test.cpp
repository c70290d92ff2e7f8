// Pairs of ledger writers racing each other through HTTP against the running server and the real
// database. The clients of a race start at one moment, for a few rounds on fresh rows; the tables
// then hold exactly what was answered: a write answered as done is stored as answered, a refused
// one is absent, every total is the sum of its rows, and every status follows the rule (1 once
// the money reaches the price, else 0; 2 with locking 1 while closed).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/together.h"
#include "web/ledger_http_fixture.h"

namespace cm {
namespace {

using test::ApiCall;
using test::Together;

// An amount in cents as the ledger stores and answers it: "12.30".
std::string Yuan(std::int64_t cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ".%02" PRId64, cents / 100, cents % 100);
  return text;
}

std::string Decrypted(const std::string& encrypted) {
  return std::to_string(web::GetDecryptId(encrypted).value);
}

constexpr char kCloseRoute[] = "/api/ledger/contract/close";
constexpr char kDeleteNodeRoute[] = "/api/ledger/node";
constexpr char kRestoreNodeRoute[] = "/api/ledger/node/restore";

class LedgerRaceHttpTest : public LedgerHttpTest {
 protected:
  // A return ("return") or payment ("payment") of the amount on the contract, as who.
  static ApiCall Money(const Account& who, const std::string& kind, const std::string& contract,
                       const std::string& price) {
    const std::string body = test::MoneyBody({.contractId = contract, .price = price});
    return [&who, kind, body] { return Call(who, "POST", "/api/ledger/contract/" + kind, body); };
  }
  // A request whose body names one row by its encrypted id.
  static ApiCall Naming(const Account& who, const std::string& method, const std::string& path,
                        const std::string& id) {
    return
        [&who, method, path, body = Body({{"id", id}})] { return Call(who, method, path, body); };
  }

  // The first count answers are money writes of the amount on the contract (table
  // cm_contracts_return or cm_contracts_paid). Each one done is stored as answered: the row of
  // its id, on that contract, with that amount; each other one is refused with one of the texts;
  // the contract has no rows besides earlier ones and those done. How many were done.
  static int StoredAsAnswered(const std::vector<ApiAnswer>& answers, std::size_t count,
                              const std::string& table, const std::string& contract,
                              const std::string& price, const std::set<std::string>& refusals,
                              int earlier = 0) {
    int done = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const ApiAnswer& a = answers[i];
      if (a.Code() != 0) {
        EXPECT_TRUE(refusals.count(a.Msg())) << a.raw.body;
        continue;
      }
      ++done;
      const auto& data = a.json["data"];
      if (!data.IsObject() || !data.HasMember("id") || !data["id"].IsString()) {
        ADD_FAILURE() << "no row id: " << a.raw.body;
        continue;
      }
      EXPECT_EQ(
          Scalar("SELECT price FROM " + table + " WHERE id=" + Decrypted(data["id"].GetString()) +
                 " and contracts_id=" + Decrypted(contract)),
          price)
          << "answered done but not stored as answered: " << a.raw.body;
    }
    EXPECT_EQ(
        Scalar("SELECT COUNT(*) FROM " + table + " WHERE contracts_id=" + Decrypted(contract)),
        std::to_string(earlier + done));
    return done;
  }

  // The contract's price, total received (type 1) or paid (type 2), status and locking, as
  // "price|total|status|locking", both in cm_contracts and in its section's copies.
  static void ExpectContract(const std::string& contract, int type, const std::string& expected) {
    const std::string id = Decrypted(contract);
    EXPECT_EQ(
        Scalar("SELECT CONCAT_WS('|', price, " + std::string(type == 2 ? "paid" : "returned") +
               ", status, locking) FROM cm_contracts WHERE id=" + id),
        expected);
    EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', contract_price, " +
                     std::string(type == 2 ? "contracts_paid" : "contract_returned") +
                     ", contract_status, contract_locking) FROM cm_tree_contracts WHERE "
                     "contract_id=" +
                     id),
              expected)
        << "the section's copies";
  }

  // The bid section node's column.
  std::string Node(const std::string& column) const {
    return Scalar("SELECT " + column +
                  " FROM cm_tree WHERE isfolder=0 and bidsection_id=" + Decrypted(bid_));
  }
};

// Payments and a close at once: the close answered done leaves the contract closed and locked;
// payments are kept when done and absent when refused as closed.
TEST_F(LedgerRaceHttpTest, CloseAmongPayments) {
  constexpr int kRounds = 4;
  constexpr int kPayments = 16;
  std::int64_t paidCents = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string contract = NewContract(admin_, "C-" + std::to_string(round), 2, "100000.00");
    std::vector<ApiCall> calls;
    for (int i = 0; i < kPayments; ++i)
      calls.push_back(Money(i % 2 ? admin_ : writer_, "payment", contract, "1.01"));
    calls.push_back(Naming(writer_, "POST", kCloseRoute, contract));
    const std::vector<ApiAnswer> answers = Together(calls);
    EXPECT_EQ(answers.back().Code(), 0) << answers.back().raw.body;
    const int done =
        StoredAsAnswered(answers, kPayments, "cm_contracts_paid", contract, "1.01", {"合同已关闭"});
    paidCents += done * 101;
    ExpectContract(contract, 2, "100000.00|" + Yuan(done * 101) + "|2|1");
  }
  EXPECT_EQ(Node("contracts_paid"), Yuan(paidCents));
  ExpectSoundLedger();
}

// Returns and deletes of their contract at once: a contract with returns is not deleted, and a
// return after the delete finds no contract; so a return answered done is kept with its contract.
TEST_F(LedgerRaceHttpTest, DeleteAmongReturns) {
  constexpr int kRounds = 5;
  constexpr int kReturns = 12;
  constexpr int kDeletes = 4;
  std::int64_t returnedCents = 0;
  int kept = 1;  // the fixture's contract
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string contract = NewContract(admin_, "D-" + std::to_string(round), 1, "100000.00");
    std::vector<ApiCall> calls;
    for (int i = 0; i < kReturns; ++i)
      calls.push_back(Money(i % 2 ? admin_ : writer_, "return", contract, "1.01"));
    for (int i = 0; i < kDeletes; ++i)
      calls.push_back(Naming(i % 2 ? admin_ : writer_, "DELETE", "/api/ledger/contract", contract));
    const std::vector<ApiAnswer> answers = Together(calls);
    const int done = StoredAsAnswered(answers, kReturns, "cm_contracts_return", contract, "1.01",
                                      {"未找到合同"});
    returnedCents += done * 101;
    int removed = 0;
    for (std::size_t i = kReturns; i < answers.size(); ++i) {
      const ApiAnswer& a = answers[i];
      if (a.Code() == 0) {
        ++removed;
        continue;
      }
      EXPECT_TRUE(a.Msg() == "合同已有回款或支付记录,不能删除" || a.Msg() == "未找到合同")
          << a.raw.body;
    }
    EXPECT_LE(removed, 1);
    if (removed != 0) {
      EXPECT_EQ(done, 0) << "returns answered done on a contract that was deleted";
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_contracts WHERE id=" + Decrypted(contract)), "0");
    } else {
      ++kept;
      ExpectContract(contract, 1, "100000.00|" + Yuan(done * 101) + "|0|0");
    }
  }
  EXPECT_EQ(Node("CONCAT_WS('|', contracts, contracts_returned)"),
            std::to_string(kept) + "|" + Yuan(returnedCents));
  ExpectSoundLedger();
}

// An unlock and payments on a closed contract at once: payments are kept when done and absent
// when refused as closed; the contract ends unlocked with the status its money gives.
TEST_F(LedgerRaceHttpTest, UnlockAmongPayments) {
  constexpr int kRounds = 4;
  constexpr int kPayments = 16;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Fully paid when every payment gets through.
    const std::string contract = NewContract(admin_, "U-" + std::to_string(round), 2, "17.00");
    ASSERT_EQ(Money(admin_, "payment", contract, "1.00")().Code(), 0);
    ASSERT_EQ(Naming(admin_, "POST", kCloseRoute, contract)().Code(), 0);
    std::vector<ApiCall> calls;
    for (int i = 0; i < kPayments; ++i)
      calls.push_back(Money(i % 2 ? admin_ : writer_, "payment", contract, "1.00"));
    calls.push_back(Naming(writer_, "POST", "/api/ledger/contract/unlock", contract));
    const std::vector<ApiAnswer> answers = Together(calls);
    EXPECT_EQ(answers.back().Code(), 0) << answers.back().raw.body;
    const int done = StoredAsAnswered(answers, kPayments, "cm_contracts_paid", contract, "1.00",
                                      {"合同已关闭"}, 1);
    const std::int64_t paid = 100 * (1 + done);
    ExpectContract(contract, 2, "17.00|" + Yuan(paid) + (paid >= 1700 ? "|1|0" : "|0|0"));
  }
  ExpectSoundLedger();
}

// Payments and an edit that lowers the price at once, on a contract already paid close to the
// new price: what is paid never exceeds the price in effect. A payment beyond it is refused, and
// so is a price below what is already paid.
TEST_F(LedgerRaceHttpTest, PriceCutAmongPayments) {
  constexpr int kRounds = 4;
  constexpr int kPayments = 12;
  std::int64_t payCents = 0;  // the prices of the bid section's expenditure contracts
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string contract = NewContract(admin_, "E-" + std::to_string(round), 2, "100.00");
    ASSERT_EQ(Money(admin_, "payment", contract, "45.00")().Code(), 0);
    std::string cut = EditBody(contract);
    cut.replace(cut.find("120.50"), 6, "50.00");
    std::vector<ApiCall> calls;
    for (int i = 0; i < kPayments; ++i)
      calls.push_back(Money(i % 2 ? admin_ : writer_, "payment", contract, "11.00"));
    calls.push_back([&, cut] { return Call(writer_, "POST", "/api/ledger/contract/update", cut); });
    const std::vector<ApiAnswer> answers = Together(calls);
    const ApiAnswer& edit = answers.back();
    if (edit.Code() != 0) {
      EXPECT_EQ(edit.Msg(), "合同金额低于已收付金额") << edit.raw.body;
    }
    const std::int64_t price = edit.Code() == 0 ? 5000 : 10000;
    payCents += price;
    const int done = StoredAsAnswered(answers, kPayments, "cm_contracts_paid", contract, "11.00",
                                      {"超出合同金额"}, 1);
    // Fully paid only by five payments with the price kept.
    const std::int64_t paid = 4500 + 1100 * done;
    EXPECT_LE(paid, price) << "paid beyond the price";
    ExpectContract(contract, 2, Yuan(price) + "|" + Yuan(paid) + (paid >= price ? "|1|0" : "|0|0"));
  }
  EXPECT_EQ(Node("contracts_pay"), Yuan(payCents));
  ExpectSoundLedger();
}

// One account added to two bid sections at once, then removed from both at once: it is a member
// of both, with one membership and one set of rights each, and then of neither.
TEST_F(LedgerRaceHttpTest, MemberOfTwoBidSectionsAtOnce) {
  ApiAnswer second = Call(admin_, "POST", "/api/ledger/bidsection",
                          Body({{"parentId", folder_}, {"name", "二标段"}}));
  ASSERT_EQ(second.Code(), 0) << second.raw.body;
  const std::string bid2 = second.json["data"]["bidsectionId"].GetString();
  const std::string b1 = Decrypted(bid_), b2 = Decrypted(bid2);
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Account member = MakeAccount("race" + std::to_string(round), kProject, false);
    const std::string id = std::to_string(member.id);
    auto both = [&](const std::string& method) {
      std::vector<ApiCall> calls;
      for (const std::string& bid : {bid_, bid2})
        calls.push_back(
            [&, method, body = Body({{"bidsectionId", bid}, {"accountId", member.encryptedId}})] {
              return Call(admin_, method, "/api/ledger/member", body);
            });
      for (const ApiAnswer& a : Together(calls)) EXPECT_EQ(a.Code(), 0) << method << a.raw.body;
    };
    // Its bid sections as the account lists them; its memberships and its rights in each bid
    // section; the member counts of the two bid-section nodes.
    auto state = [&] {
      auto rowsIn = [&](const std::string& table, const std::string& bid) {
        return "(SELECT COUNT(*) FROM " + table +
               " WHERE account_id=a.id and bidsection_id=" + bid + ")";
      };
      return Scalar(
          "SELECT CONCAT_WS('|', JSON_LENGTH(bidsection_ids), JSON_CONTAINS("
          "bidsection_ids, '{\"id\":" +
          b1 +
          "}'), JSON_CONTAINS(bidsection_ids, "
          "'{\"id\":" +
          b2 + "}'), " + rowsIn("cm_bid_account", b1) + ", " + rowsIn("cm_bid_account", b2) + ", " +
          rowsIn("cm_permission_account", b1) + ", " + rowsIn("cm_permission_account", b2) +
          ", (SELECT GROUP_CONCAT(accounts ORDER BY bidsection_id) FROM cm_tree WHERE "
          "isfolder=0)) FROM cm_project_account a WHERE a.id=" +
          id);
    };
    both("POST");
    // The fixture's writer and reader are members of the first bid section.
    EXPECT_EQ(state(), "2|1|1|1|1|1|1|3,1");
    both("DELETE");
    EXPECT_EQ(state(), "0|0|0|0|0|0|0|2,0");
  }
  ExpectSoundLedger();
}

// Contracts created while the bid section's node, or the folder above it, is deleted: a create
// is stored as answered or refused as of no bid section; the deleted bid section's contracts are
// not found and take no money, and after the restore all of it is back.
TEST_F(LedgerRaceHttpTest, NodeDeleteAmongContractCreation) {
  const std::string spend = NewContract(admin_, "S", 2, "1000.00");
  const std::int64_t sections = test::ScalarInt("SELECT COUNT(*) FROM cm_tree_contracts");
  constexpr int kRounds = 4;
  constexpr int kCreates = 12;
  int created = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string& node = round % 2 ? folder_ : bidNode_;
    std::vector<ApiCall> calls;
    for (int i = 0; i < kCreates; ++i)
      calls.push_back(
          [&, i,
           body = ContractBody("N-" + std::to_string(round) + "-" + std::to_string(i), 1 + i % 2)] {
            return Call(i % 2 ? admin_ : writer_, "POST", "/api/ledger/contract", body);
          });
    calls.push_back(Naming(admin_, "DELETE", kDeleteNodeRoute, node));
    const std::vector<ApiAnswer> answers = Together(calls);
    EXPECT_EQ(answers.back().Code(), 0) << answers.back().raw.body;
    for (int i = 0; i < kCreates; ++i) {
      const ApiAnswer& a = answers[i];
      if (a.Code() != 0) {
        EXPECT_EQ(a.Msg(), "未找到标段") << a.raw.body;
        continue;
      }
      ++created;
      EXPECT_EQ(Scalar("SELECT code FROM cm_contracts WHERE id=" +
                       Decrypted(a.json["data"]["id"].GetString())),
                "N-" + std::to_string(round) + "-" + std::to_string(i));
    }
    // A refused create left neither its contract nor the section opened for it.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_contracts"), std::to_string(2 + created));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_tree_contracts"), std::to_string(sections + created));

    EXPECT_EQ(Call(admin_, "GET", "/api/ledger/contract?id=" + contract_).Msg(), "未找到合同");
    EXPECT_EQ(Money(admin_, "return", contract_, "1.00")().Msg(), "未找到合同");
    EXPECT_EQ(Money(admin_, "payment", spend, "1.00")().Msg(), "未找到合同");
    EXPECT_EQ(Call(admin_, "POST", "/api/ledger/contract", ContractBody("late", 1)).Msg(),
              "未找到标段");
    EXPECT_EQ(Scalar("SELECT (SELECT COUNT(*) FROM cm_contracts_return) + (SELECT COUNT(*) FROM "
                     "cm_contracts_paid)"),
              std::to_string(2 * round));

    ASSERT_EQ(Naming(admin_, "POST", kRestoreNodeRoute, node)().Code(), 0);
    EXPECT_EQ(Call(admin_, "GET", "/api/ledger/contract?id=" + contract_).Code(), 0);
    EXPECT_EQ(Money(admin_, "return", contract_, "1.00")().Code(), 0);
    EXPECT_EQ(Money(admin_, "payment", spend, "1.00")().Code(), 0);
  }
  EXPECT_EQ(Node("CONCAT_WS('|', contracts, contracts_returned, contracts_paid)"),
            std::to_string(2 + created) + "|" + Yuan(100 * kRounds) + "|" + Yuan(100 * kRounds));
  ExpectSoundLedger();
}

// Payments while the contract's bid-section node is deleted: a payment is stored as answered or
// refused as of no contract; the deleted bid section takes no payment until it is restored.
TEST_F(LedgerRaceHttpTest, NodeDeleteAmongPayments) {
  const std::string contract = NewContract(admin_, "P", 2, "100000.00");
  constexpr int kRounds = 3;
  constexpr int kPayments = 16;
  int rows = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<ApiCall> calls;
    for (int i = 0; i < kPayments; ++i)
      calls.push_back(Money(i % 2 ? admin_ : writer_, "payment", contract, "1.01"));
    calls.push_back(Naming(admin_, "DELETE", kDeleteNodeRoute, bidNode_));
    const std::vector<ApiAnswer> answers = Together(calls);
    EXPECT_EQ(answers.back().Code(), 0) << answers.back().raw.body;
    rows += StoredAsAnswered(answers, kPayments, "cm_contracts_paid", contract, "1.01",
                             {"未找到合同"}, rows);

    ApiAnswer refused = Money(writer_, "payment", contract, "1.01")();
    EXPECT_EQ(refused.Msg(), "未找到合同") << refused.raw.body;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_contracts_paid"), std::to_string(rows));
    if (refused.Code() == 0) ++rows;  // what follows is checked from what is stored

    ASSERT_EQ(Naming(admin_, "POST", kRestoreNodeRoute, bidNode_)().Code(), 0);
    ApiAnswer again = Money(writer_, "payment", contract, "1.01")();
    EXPECT_EQ(again.Code(), 0) << again.raw.body;
    if (again.Code() == 0) ++rows;
    ExpectContract(contract, 2, "100000.00|" + Yuan(101 * rows) + "|0|0");
    EXPECT_EQ(Node("contracts_paid"), Yuan(101 * rows));
  }
  ExpectSoundLedger();
}

}  // namespace
}  // namespace cm
