// The exact bytes of GET /api/ledger/tree: key order, nesting, children by serial, the sums of
// folders over their subtree, amounts with two places, escaping, an empty folder, a deleted bid
// section left out; for an admin and for a member who sees one bid section only.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "web/ledger_http_fixture.h"

namespace cm {
namespace {

// The template with every @name@ replaced by names.at(name).
std::string Fill(std::string text, const std::map<std::string, std::string>& names) {
  // The marks must come in pairs and the template can hold no other '@'. Ids put into the result
  // are not searched again, because the scan runs over the template and writes to a separate
  // string.
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    // Each turn copies the plain text before the next mark, adds the id, and goes on behind the
    // closing mark. For "a@x@b" with x mapped to "1": open is 1 and close is 3, "a" and "1" are
    // added, at becomes 4, and the next turn finds no mark and adds "b".
    const std::size_t open = text.find('@', at);
    if (open == std::string::npos) {
      out.append(text, at);
      break;
    }
    const std::size_t close = text.find('@', open + 1);
    out.append(text, at, open - at);
    // A name missing from the map makes at() throw std::out_of_range, so a misspelt mark ends the
    // test instead of staying in the expected text.
    out += names.at(text.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return out;
}

// Adds nothing to its base: it gives the test a suite name of its own while the accounts, the ids
// and the call helpers come from LedgerHttpTest.
class LedgerTreeAnswerTest : public LedgerHttpTest {};

// The order of the calls below decides the serials, depths and sums written out in the expected
// answers. A step added, dropped or swapped here means new figures there.
TEST_F(LedgerTreeAnswerTest, Bytes) {
  auto folder = [&](const std::string& parent, const std::string& name) {
    return DataId(
        Call(admin_, "POST", "/api/ledger/folder", Body({{"parentId", parent}, {"name", name}})));
  };
  // A bid section has two ids: its place in the tree, which move and delete take, and the bid
  // section itself, which the answer gives as bidsectionId.
  struct Bid {
    std::string node, bid;
  };
  auto bidsection = [&](const std::string& parent, const std::string& name) {
    ApiAnswer a = Call(admin_, "POST", "/api/ledger/bidsection",
                       Body({{"parentId", parent}, {"name", name}}));
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a lambda
    // that returns a Bid.
    EXPECT_EQ(a.Code(), 0) << a.raw.body;
    // A refused call yields two empty ids, so the members of "data" are read only from a
    // successful answer.
    if (a.Code() != 0) return Bid{};
    return Bid{a.json["data"]["id"].GetString(), a.json["data"]["bidsectionId"].GetString()};
  };
  // New bid sections get ids that no node has, so that each id in the answer tells its row.
  test::ExecSql("ALTER TABLE cm_bidsection AUTO_INCREMENT=101");
  // The encrypted 0 serves twice: as the parent of a node at the top, and as the bidsectionId that
  // the answer gives for a folder.
  const std::string zero = web::EncryptId(0);
  const std::string empty = folder(zero, "空目录");
  const std::string group = folder(zero, "二组&<b>");
  const std::string inner = folder(group, "内");
  const Bid second = bidsection(inner, "二标段");
  const Bid fourth = bidsection(group, "四标段");
  // Created last in its folder and deleted at once. It has no entry in the names map, and the
  // expected answers hold only "内" (serial 0) and "四标段" (serial 1) below the group.
  const Bid gone = bidsection(group, "删标段");
  ASSERT_EQ(Call(admin_, "DELETE", "/api/ledger/node", Body({{"id", gone.node}})).Code(), 0);
  // The first bid section moves in after the second: it comes later by serial, earlier by id.
  ASSERT_EQ(
      Call(admin_, "POST", "/api/ledger/node/move", Body({{"id", bidNode_}, {"folderId", inner}}))
          .Code(),
      0);
  // The empty folder moves to the end of the top: it comes after a folder with a higher id.
  ASSERT_EQ(Call(admin_, "POST", "/api/ledger/node/move", Body({{"id", empty}, {"folderId", zero}}))
                .Code(),
            0);
  // One contract of each type, to tell the two sums apart: type 2 goes to contractsPay (50.25),
  // type 1 to contractsIncome. The expected income of 100.07 is this 0.07 plus 100.00 from the
  // fixture's contract, and the count of contracts is 3.
  NewContract(admin_, "T-2", 2, "50.25");
  NewContract(admin_, "T-3", 1, "0.07");
  // The amount ends in a zero that the answer must keep: contractsReturned is "30.10" on the bid
  // section and on both folders above it. Nothing is paid out, so contractsPaid stays "0.00".
  ASSERT_EQ(Call(admin_, "POST", "/api/ledger/contract/return",
                 test::MoneyBody({.contractId = contract_, .price = "30.10", .time = "2026-01-02"}))
                .Code(),
            0);

  // The ids are known only at run time, so the expected answers name them by these keys. Both
  // templates share the map; the reader's simply uses fewer of the keys.
  const std::map<std::string, std::string> names = {{"0", zero},
                                                    {"first", folder_},
                                                    {"empty", empty},
                                                    {"group", group},
                                                    {"inner", inner},
                                                    {"second", second.node},
                                                    {"secondBid", second.bid},
                                                    {"fourth", fourth.node},
                                                    {"fourthBid", fourth.bid},
                                                    {"bidNode", bidNode_},
                                                    {"bid", bid_}};

  struct Case {
    const char* who;
    const Account* account;
    const char* answer;
  };
  const Case cases[] = {
      {"admin", &admin_, R"json({
  "code": 0,
  "data": [
    {
      "id": "@first@",
      "parentId": "@0@",
      "name": "一标段组",
      "isfolder": 1,
      "bidsectionId": "@0@",
      "depth": 0,
      "serial": 0,
      "accounts": 0,
      "contracts": 0,
      "contractsIncome": "0.00",
      "contractsPay": "0.00",
      "contractsReturned": "0.00",
      "contractsPaid": "0.00",
      "children": []
    },
    {
      "id": "@group@",
      "parentId": "@0@",
      "name": "二组\u0026\u003cb\u003e",
      "isfolder": 1,
      "bidsectionId": "@0@",
      "depth": 0,
      "serial": 2,
      "accounts": 2,
      "contracts": 3,
      "contractsIncome": "100.07",
      "contractsPay": "50.25",
      "contractsReturned": "30.10",
      "contractsPaid": "0.00",
      "children": [
        {
          "id": "@inner@",
          "parentId": "@group@",
          "name": "内",
          "isfolder": 1,
          "bidsectionId": "@0@",
          "depth": 1,
          "serial": 0,
          "accounts": 2,
          "contracts": 3,
          "contractsIncome": "100.07",
          "contractsPay": "50.25",
          "contractsReturned": "30.10",
          "contractsPaid": "0.00",
          "children": [
            {
              "id": "@second@",
              "parentId": "@inner@",
              "name": "二标段",
              "isfolder": 0,
              "bidsectionId": "@secondBid@",
              "depth": 2,
              "serial": 0,
              "accounts": 0,
              "contracts": 0,
              "contractsIncome": "0.00",
              "contractsPay": "0.00",
              "contractsReturned": "0.00",
              "contractsPaid": "0.00",
              "children": []
            },
            {
              "id": "@bidNode@",
              "parentId": "@inner@",
              "name": "一标段",
              "isfolder": 0,
              "bidsectionId": "@bid@",
              "depth": 2,
              "serial": 1,
              "accounts": 2,
              "contracts": 3,
              "contractsIncome": "100.07",
              "contractsPay": "50.25",
              "contractsReturned": "30.10",
              "contractsPaid": "0.00",
              "children": []
            }
          ]
        },
        {
          "id": "@fourth@",
          "parentId": "@group@",
          "name": "四标段",
          "isfolder": 0,
          "bidsectionId": "@fourthBid@",
          "depth": 1,
          "serial": 1,
          "accounts": 0,
          "contracts": 0,
          "contractsIncome": "0.00",
          "contractsPay": "0.00",
          "contractsReturned": "0.00",
          "contractsPaid": "0.00",
          "children": []
        }
      ]
    },
    {
      "id": "@empty@",
      "parentId": "@0@",
      "name": "空目录",
      "isfolder": 1,
      "bidsectionId": "@0@",
      "depth": 0,
      "serial": 3,
      "accounts": 0,
      "contracts": 0,
      "contractsIncome": "0.00",
      "contractsPay": "0.00",
      "contractsReturned": "0.00",
      "contractsPaid": "0.00",
      "children": []
    }
  ],
  "msg": ""
}
)json"},
      // The reader is a member of the first bid section only.
      {"reader", &reader_, R"json({
  "code": 0,
  "data": [
    {
      "id": "@group@",
      "parentId": "@0@",
      "name": "二组\u0026\u003cb\u003e",
      "isfolder": 1,
      "bidsectionId": "@0@",
      "depth": 0,
      "serial": 2,
      "accounts": 2,
      "contracts": 3,
      "contractsIncome": "100.07",
      "contractsPay": "50.25",
      "contractsReturned": "30.10",
      "contractsPaid": "0.00",
      "children": [
        {
          "id": "@inner@",
          "parentId": "@group@",
          "name": "内",
          "isfolder": 1,
          "bidsectionId": "@0@",
          "depth": 1,
          "serial": 0,
          "accounts": 2,
          "contracts": 3,
          "contractsIncome": "100.07",
          "contractsPay": "50.25",
          "contractsReturned": "30.10",
          "contractsPaid": "0.00",
          "children": [
            {
              "id": "@bidNode@",
              "parentId": "@inner@",
              "name": "一标段",
              "isfolder": 0,
              "bidsectionId": "@bid@",
              "depth": 2,
              "serial": 1,
              "accounts": 2,
              "contracts": 3,
              "contractsIncome": "100.07",
              "contractsPay": "50.25",
              "contractsReturned": "30.10",
              "contractsPaid": "0.00",
              "children": []
            }
          ]
        }
      ]
    }
  ],
  "msg": ""
}
)json"},
  };
  for (const Case& c : cases) {
    ApiAnswer tree = Call(*c.account, "GET", "/api/ledger/tree");
    // Compares the raw text and not parsed JSON, since parsing would hide a change of key order,
    // spacing or escaping. EXPECT lets the reader's case run even when the admin's fails.
    EXPECT_EQ(tree.raw.body, Fill(c.answer, names)) << c.who;
  }
}

}  // namespace
}  // namespace cm
