// The contract ledger's routes through HTTP against the running server and the real database:
// who may do what (one table of routes and roles), the folder and bid-section tree, members and
// their rights, contracts with their sections, lists, the history, and concurrent creation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "web/ledger_http_fixture.h"

namespace cm {
namespace {

// Every route of the ledger against every kind of caller: the admin; the writer with every
// contract right; the reader with access only; the adder with access and add but not delete; the
// outsider, of the project but a member of no bid section; the admin of another project. Each
// route's body is fixed, so that every caller sends the same request and an allowed call gets the
// same answer: code 0, the workbook, or a refusal for what the request says (never for who sent
// it). A call that is not allowed is refused with 403 没有权限; ids of another project name
// nothing there.
TEST_F(LedgerHttpTest, WhoMayDoWhat) {
  const Account adder = MakeAccount("adder", kProject, false);
  ASSERT_EQ(Call(admin_, "POST", "/api/ledger/member",
                 Body({{"bidsectionId", bid_}, {"accountId", adder.encryptedId}}))
                .Code(),
            0);
  const std::string adderRights = R"({"bidsectionId":")" + bid_ + R"(","accountId":")" +
                                  adder.encryptedId +
                                  R"(","contractAccess":1,"contractAdd":1,"contractDelete":0})";
  ASSERT_EQ(Call(admin_, "POST", "/api/ledger/permission", adderRights).Code(), 0);

  // Folders to move, to delete and to restore.
  const std::string zero = web::EncryptId(0);
  const std::string moved = DataId(
      Call(admin_, "POST", "/api/ledger/folder", Body({{"parentId", zero}, {"name", "移"}})));
  const std::string deleted = DataId(
      Call(admin_, "POST", "/api/ledger/folder", Body({{"parentId", zero}, {"name", "删"}})));
  const std::string restored = DataId(
      Call(admin_, "POST", "/api/ledger/folder", Body({{"parentId", zero}, {"name", "复"}})));
  ASSERT_EQ(Call(admin_, "DELETE", "/api/ledger/node", Body({{"id", restored}})).Code(), 0);
  // A return on the fixture's contract, a payment on an expenditure contract, and a closed
  // contract with a return and its proof.
  const std::string spend = NewContract(admin_, "S-1", 2);
  const std::string closed = NewContract(admin_, "Z-1", 1);
  const std::string returned =
      DataId(Call(admin_, "POST", "/api/ledger/contract/return",
                  test::MoneyBody({.contractId = contract_, .price = "1.00"})));
  const std::string paid = DataId(Call(admin_, "POST", "/api/ledger/contract/payment",
                                       test::MoneyBody({.contractId = spend, .price = "1.00"})));
  const std::string closedRow =
      DataId(Call(admin_, "POST", "/api/ledger/contract/return",
                  test::MoneyBody({.contractId = closed, .price = "1.00"})));
  const std::string proof = DataId(Call(admin_, "POST", "/api/ledger/annex",
                                        R"({"dataType":1,"dataId":")" + closedRow +
                                            R"(","name":"p.pdf","path":"hetongwenjian/p.pdf"})"));
  ASSERT_EQ(Call(admin_, "POST", "/api/ledger/contract/close", Body({{"id", closed}})).Code(), 0);
  ASSERT_FALSE(spend.empty() || returned.empty() || paid.empty() || proof.empty());

  const std::string q = "?bidsectionId=" + bid_;
  const std::string none = web::EncryptId(999999);
  const std::string workbook = "<workbook>";
  const std::string noBid = "未找到标段", noContract = "未找到合同", noNode = "未找到节点";
  // Y: allowed; N: 403 没有权限; U: not found (the route's answer for ids of another project).
  enum Access { Y, N, U };
  struct Route {
    std::string method, target, body;
    std::string allowed;  // an allowed call's answer: "" for code 0, workbook, or its refusal
    std::string unknown;  // the answer to the admin of another project, when not allowed
    Access admin, writer, reader, adder, outsider, foreign;
  };
  const std::vector<Route> routes = {
      {"GET", "/api/ledger/tree", "", "", "", Y, Y, Y, Y, Y, Y},
      {"POST", "/api/ledger/folder", Body({{"parentId", folder_}, {"name", "新目录"}}), "", noNode,
       Y, N, N, N, N, U},
      {"POST", "/api/ledger/bidsection", Body({{"parentId", folder_}, {"name", "新标段"}}), "",
       noNode, Y, N, N, N, N, U},
      {"POST", "/api/ledger/node/rename", Body({{"id", folder_}, {"name", "一标段组"}}), "", noNode,
       Y, N, N, N, N, U},
      {"POST", "/api/ledger/node/move", Body({{"id", moved}, {"folderId", folder_}}), "", noNode, Y,
       N, N, N, N, U},
      {"DELETE", "/api/ledger/node", Body({{"id", deleted}}), "", noNode, Y, N, N, N, N, U},
      {"POST", "/api/ledger/node/restore", Body({{"id", restored}}), "", noNode, Y, N, N, N, N, U},
      {"GET", "/api/ledger/history" + q, "", "", noBid, Y, Y, Y, Y, N, U},
      {"GET", "/api/ledger/history?contractId=" + contract_, "", "", noContract, Y, Y, Y, Y, N, U},
      {"GET", "/api/ledger/members" + q, "", "", noBid, Y, N, N, N, N, U},
      {"POST", "/api/ledger/member",
       Body({{"bidsectionId", bid_}, {"accountId", reader_.encryptedId}}), "该账号已是标段成员",
       noBid, Y, N, N, N, N, U},
      {"DELETE", "/api/ledger/member",
       Body({{"bidsectionId", bid_}, {"accountId", outsider_.encryptedId}}), "该账号不是标段成员",
       noBid, Y, N, N, N, N, U},
      {"POST", "/api/ledger/permission", adderRights, "", noBid, Y, N, N, N, N, U},
      {"GET", "/api/ledger/permission" + q, "", "", noBid, Y, Y, Y, Y, Y, U},
      {"GET", "/api/ledger/sections" + q + "&treeType=1", "", "", noBid, Y, Y, Y, Y, N, U},
      {"GET", "/api/ledger/contracts" + q, "", "", noBid, Y, Y, Y, Y, N, U},
      {"GET", "/api/ledger/contract?id=" + contract_, "", "", noContract, Y, Y, Y, Y, N, U},
      {"POST", "/api/ledger/contract", ContractBody("HT-0", 1), "合同编号已存在", noBid, Y, Y, N, Y,
       N, U},
      {"POST", "/api/ledger/contract/update", EditBody(contract_), "", noContract, Y, Y, N, Y, N,
       U},
      {"POST", "/api/ledger/contract/close", Body({{"id", closed}}), "", noContract, Y, Y, N, Y, N,
       U},
      {"POST", "/api/ledger/contract/unlock", Body({{"id", contract_}}), "", noContract, Y, Y, N, Y,
       N, U},
      {"DELETE", "/api/ledger/contract", Body({{"id", contract_}}),
       "合同已有回款或支付记录,不能删除", noContract, Y, Y, N, N, N, U},
      {"GET", "/api/ledger/contract/returns?contractId=" + contract_, "", "", noContract, Y, Y, Y,
       Y, N, U},
      {"GET", "/api/ledger/contract/payments?contractId=" + spend, "", "", noContract, Y, Y, Y, Y,
       N, U},
      {"POST", "/api/ledger/contract/return",
       test::MoneyBody({.contractId = contract_, .price = "0.01"}), "", noContract, Y, Y, N, Y, N,
       U},
      {"POST", "/api/ledger/contract/payment",
       test::MoneyBody({.contractId = spend, .price = "0.01"}), "", noContract, Y, Y, N, Y, N, U},
      {"POST", "/api/ledger/contract/return/update",
       test::MoneyBody({.contractId = contract_, .price = "2.00", .id = returned}), "", noContract,
       Y, Y, N, Y, N, U},
      {"POST", "/api/ledger/contract/payment/update",
       test::MoneyBody({.contractId = spend, .price = "2.00", .id = paid}), "", noContract, Y, Y, N,
       Y, N, U},
      {"DELETE", "/api/ledger/contract/return", Body({{"id", none}, {"contractId", contract_}}),
       "未找到回款", noContract, Y, Y, N, N, N, U},
      {"DELETE", "/api/ledger/contract/payment", Body({{"id", none}, {"contractId", spend}}),
       "未找到支付", noContract, Y, Y, N, N, N, U},
      {"GET", "/api/ledger/report", "", "", "", Y, Y, Y, Y, Y, Y},
      {"GET", "/api/ledger/report" + q, "", "", noBid, Y, Y, Y, Y, N, U},
      {"GET", "/api/ledger/report/export", "", workbook, "", Y, Y, Y, Y, Y, Y},
      {"GET", "/api/ledger/report/export" + q, "", workbook, noBid, Y, Y, Y, Y, N, U},
      {"GET", "/api/ledger/annexes?dataType=1&dataId=" + returned, "", "", "未找到回款", Y, Y, Y, Y,
       N, U},
      {"POST", "/api/ledger/annex",
       R"({"dataType":1,"dataId":")" + returned +
           R"(","name":"a.pdf","path":"hetongwenjian/a.pdf"})",
       "", "未找到回款", Y, Y, N, Y, N, U},
      {"DELETE", "/api/ledger/annex", Body({{"id", proof}}), "合同已关闭", "未找到附件", Y, Y, N, N,
       N, U},
  };
  const std::vector<std::pair<const Account*, std::string>> callers = {
      {&admin_, "admin"}, {&writer_, "writer"},     {&reader_, "reader"},
      {&adder, "adder"},  {&outsider_, "outsider"}, {&foreign_, "foreign admin"}};
  for (const Route& route : routes) {
    const Access expected[] = {route.admin, route.writer,   route.reader,
                               route.adder, route.outsider, route.foreign};
    for (std::size_t i = 0; i < callers.size(); ++i) {
      ApiAnswer a = Call(*callers[i].first, route.method, route.target, route.body);
      SCOPED_TRACE(route.method + " " + route.target + " as " + callers[i].second + ": " +
                   a.raw.body.substr(0, 200));
      switch (expected[i]) {
        case Y:
          EXPECT_NE(a.raw.status, 403);
          if (route.allowed == workbook) {
            EXPECT_EQ(a.raw.status, 200);
            EXPECT_EQ(a.raw.Header("Content-Type"),
                      "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
          } else if (route.allowed.empty()) {
            EXPECT_EQ(a.raw.status, 200);
            EXPECT_EQ(a.Code(), 0);
          } else {
            EXPECT_EQ(a.Code(), -1);
            EXPECT_EQ(a.Msg(), route.allowed);
          }
          break;
        case N:
          EXPECT_EQ(a.raw.status, 403);
          EXPECT_EQ(a.Code(), -1);
          EXPECT_EQ(a.Msg(), "没有权限");
          break;
        case U:
          EXPECT_EQ(a.raw.status, 200);
          EXPECT_EQ(a.Code(), -1);
          EXPECT_EQ(a.Msg(), route.unknown);
          break;
      }
    }
    // Without a token every route answers the token check's 401.
    EXPECT_EQ(CallApi(route.method, route.target, test::JsonHeaders(), route.body).raw.status, 401)
        << route.method << " " << route.target;
  }
  // A contract id that does not decrypt names no contract; a disabled account may do nothing,
  // also where the named contract is read together with the caller.
  EXPECT_EQ(Call(writer_, "GET", "/api/ledger/contract?id=not-an-id").Msg(), "未找到合同");
  test::ExecSql("UPDATE cm_project_account SET enable=0 WHERE id=" + std::to_string(writer_.id));
  for (const std::string& target :
       {"/api/ledger/contract?id=" + contract_, "/api/ledger/contracts" + q}) {
    ApiAnswer a = Call(writer_, "GET", target);
    EXPECT_EQ(a.raw.status, 403) << target;
    EXPECT_EQ(a.Msg(), "没有权限") << target;
  }
  ExpectSoundLedger();
}

TEST_F(LedgerHttpTest, FolderTreeMovesDeletesAndRestores) {
  const std::string top = DataId(Call(admin_, "POST", "/api/ledger/folder",
                                      Body({{"parentId", web::EncryptId(0)}, {"name", "二组"}})));
  const std::string inner =
      DataId(Call(admin_, "POST", "/api/ledger/folder", Body({{"parentId", top}, {"name", "内"}})));
  ApiAnswer second = Call(admin_, "POST", "/api/ledger/bidsection",
                          Body({{"parentId", inner}, {"name", "二标段"}}));
  ASSERT_EQ(second.Code(), 0) << second.raw.body;
  const std::string secondNode = second.json["data"]["id"].GetString();

  // Moves that would cut a subtree off, or put a node under a bid section, are refused.
  struct Refusal {
    std::string id, folderId, msg;
  } refusals[] = {{top, inner, "不能移动到自身或下级目录"},
                  {top, top, "不能移动到自身或下级目录"},
                  {inner, bidNode_, "目标不是目录"},
                  {inner, web::EncryptId(999999), "未找到节点"}};
  for (const Refusal& r : refusals) {
    ApiAnswer a = Call(admin_, "POST", "/api/ledger/node/move",
                       Body({{"id", r.id}, {"folderId", r.folderId}}));
    EXPECT_EQ(a.Msg(), r.msg) << a.raw.body;
  }
  // The first bid section moves into the inner folder; the figures of every folder above it
  // are the sums over its subtree.
  ASSERT_EQ(
      Call(admin_, "POST", "/api/ledger/node/move", Body({{"id", bidNode_}, {"folderId", inner}}))
          .Code(),
      0);
  NewContract(admin_, "T-2", 2, "50.25");
  ApiAnswer tree = Call(admin_, "GET", "/api/ledger/tree");
  ASSERT_EQ(tree.Code(), 0) << tree.raw.body;
  const auto& roots = tree.json["data"];
  ASSERT_EQ(roots.Size(), 2u);
  const auto& topView = roots[1];
  EXPECT_STREQ(topView["name"].GetString(), "二组");
  EXPECT_EQ(topView["contracts"].GetInt(), 2);
  EXPECT_EQ(topView["accounts"].GetInt(), 2);
  EXPECT_STREQ(topView["contractsIncome"].GetString(), "100.00");
  EXPECT_STREQ(topView["contractsPay"].GetString(), "50.25");
  const auto& innerView = topView["children"][0];
  ASSERT_EQ(innerView["children"].Size(), 2u);
  EXPECT_STREQ(innerView["children"][1]["name"].GetString(), "一标段");
  EXPECT_EQ(innerView["children"][1]["depth"].GetInt(), 2);
  EXPECT_EQ(roots[0]["children"].Size(), 0u);  // the first folder is empty now

  // A member sees its bid section and the folders above it only.
  ApiAnswer mine = Call(reader_, "GET", "/api/ledger/tree");
  ASSERT_EQ(mine.json["data"].Size(), 1u);
  ASSERT_EQ(mine.json["data"][0]["children"][0]["children"].Size(), 1u);
  EXPECT_STREQ(mine.json["data"][0]["children"][0]["children"][0]["name"].GetString(), "一标段");

  // Deleting the inner folder takes both bid sections with it; a restore brings back exactly
  // what that delete took, after the last live child of the parent.
  ASSERT_EQ(Call(admin_, "DELETE", "/api/ledger/node", Body({{"id", inner}})).Code(), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_bidsection WHERE isdelete=1"), "2");
  EXPECT_EQ(Call(admin_, "GET", "/api/ledger/contracts?bidsectionId=" + bid_).Msg(), "未找到标段");
  EXPECT_EQ(Call(admin_, "POST", "/api/ledger/node/restore", Body({{"id", secondNode}})).Msg(),
            "该节点无法恢复");  // deleted with its folder, not by a delete of its own
  const std::string later = DataId(
      Call(admin_, "POST", "/api/ledger/folder", Body({{"parentId", top}, {"name", "后来"}})));
  ASSERT_EQ(Call(admin_, "POST", "/api/ledger/node/restore", Body({{"id", inner}})).Code(), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_bidsection WHERE isdelete=1"), "0");
  EXPECT_EQ(Call(admin_, "GET", "/api/ledger/contracts?bidsectionId=" + bid_).Code(), 0);
  tree = Call(admin_, "GET", "/api/ledger/tree");
  const auto& children = tree.json["data"][1]["children"];
  ASSERT_EQ(children.Size(), 2u);
  EXPECT_STREQ(children[0]["name"].GetString(), "后来");
  EXPECT_STREQ(children[1]["name"].GetString(), "内");
  EXPECT_EQ(children[1]["children"].Size(), 2u);
  EXPECT_EQ(Call(admin_, "POST", "/api/ledger/node/restore", Body({{"id", inner}})).Msg(),
            "未找到节点");  // live again: nothing to restore
  (void)later;

  // A node under a deleted parent is not restored on its own.
  ASSERT_EQ(Call(admin_, "DELETE", "/api/ledger/node", Body({{"id", secondNode}})).Code(), 0);
  ASSERT_EQ(Call(admin_, "DELETE", "/api/ledger/node", Body({{"id", inner}})).Code(), 0);
  EXPECT_EQ(Call(admin_, "POST", "/api/ledger/node/restore", Body({{"id", secondNode}})).Msg(),
            "上级目录已删除,请先恢复上级");

  // A rename is in the history with the name before and after it.
  ASSERT_EQ(
      Call(admin_, "POST", "/api/ledger/node/rename", Body({{"id", top}, {"name", "新名"}})).Code(),
      0);
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('#', operation, node_id, before_data, after_data) FROM "
                   "cm_ledger_history ORDER BY id DESC LIMIT 1"),
            "renameNode#" + std::to_string(web::GetDecryptId(top).value) +
                R"(#{"name":"二组"}#{"name":"新名"})");
  EXPECT_EQ(Call(admin_, "POST", "/api/ledger/node/rename",
                 Body({{"id", top}, {"name", std::string(65, 'x')}}))
                .Msg(),
            "name: 名称不能超过64个字符.");
  // A bid section's node renamed renames its bid section, and the bid section's history says so.
  ASSERT_EQ(Call(admin_, "POST", "/api/ledger/node/restore", Body({{"id", inner}})).Code(), 0);
  ASSERT_EQ(Call(admin_, "POST", "/api/ledger/node/rename",
                 Body({{"id", bidNode_}, {"name", "一标段改"}}))
                .Code(),
            0);
  EXPECT_EQ(Scalar("SELECT name FROM cm_bidsection WHERE id=" +
                   std::to_string(web::GetDecryptId(bid_).value)),
            "一标段改");
  ApiAnswer history = Call(admin_, "GET", "/api/ledger/history?bidsectionId=" + bid_);
  ASSERT_EQ(history.Code(), 0) << history.raw.body;
  const auto& newest = history.json["data"]["items"][0];
  EXPECT_STREQ(newest["operation"].GetString(), "renameNode") << history.raw.body;
  EXPECT_STREQ(newest["before"]["name"].GetString(), "一标段");
  EXPECT_STREQ(newest["after"]["name"].GetString(), "一标段改");
  ExpectSoundLedger();
}

TEST_F(LedgerHttpTest, MembersAndTheirRights) {
  const std::string q = "?bidsectionId=" + bid_;
  ApiAnswer members = Call(admin_, "GET", "/api/ledger/members" + q);
  ASSERT_EQ(members.json["data"].Size(), 2u) << members.raw.body;
  EXPECT_EQ(members.json["data"][0]["accountId"].GetString(), writer_.encryptedId);
  EXPECT_EQ(members.json["data"][0]["contract"]["delete"].GetInt(), 1);
  EXPECT_EQ(members.json["data"][1]["contract"]["add"].GetInt(), 0);

  struct Refusal {
    std::string method, path, body, msg;
  } refusals[] = {
      {"POST", "/api/ledger/member",
       Body({{"bidsectionId", bid_}, {"accountId", reader_.encryptedId}}), "该账号已是标段成员"},
      {"POST", "/api/ledger/member",
       Body({{"bidsectionId", bid_}, {"accountId", foreign_.encryptedId}}), "未找到账号"},
      {"DELETE", "/api/ledger/member",
       Body({{"bidsectionId", bid_}, {"accountId", outsider_.encryptedId}}), "该账号不是标段成员"},
      {"POST", "/api/ledger/permission",
       Body({{"bidsectionId", bid_}, {"accountId", outsider_.encryptedId}}), "该账号不是标段成员"},
      {"POST", "/api/ledger/permission",
       R"({"bidsectionId":")" + bid_ + R"(","accountId":")" + reader_.encryptedId +
           R"(","contractAdd":2})",
       "权限值只能为0或1"},
      {"POST", "/api/ledger/member", "{not json", "解析参数出错"},
      {"POST", "/api/ledger/member", Body({{"accountId", reader_.encryptedId}}),
       "bidsectionId: 标段ID不能为空."},
  };
  for (const Refusal& r : refusals) {
    ApiAnswer a = Call(admin_, r.method, r.path, r.body);
    EXPECT_EQ(a.Code(), -1) << r.body;
    EXPECT_EQ(a.Msg(), r.msg) << r.body;
  }
  EXPECT_EQ(Scalar("SELECT accounts FROM cm_tree WHERE isfolder=0"), "2");

  // The reader gets the add right and can then create contracts; its own view says so.
  ASSERT_EQ(Call(admin_, "POST", "/api/ledger/permission",
                 R"({"bidsectionId":")" + bid_ + R"(","accountId":")" + reader_.encryptedId +
                     R"(","contractAccess":1,"contractAdd":1,"qualityAccess":1})")
                .Code(),
            0);
  ApiAnswer own = Call(reader_, "GET", "/api/ledger/permission" + q);
  EXPECT_EQ(own.json["data"]["contract"]["add"].GetInt(), 1) << own.raw.body;
  EXPECT_EQ(own.json["data"]["contract"]["delete"].GetInt(), 0);
  EXPECT_EQ(own.json["data"]["quality"]["access"].GetInt(), 1);
  EXPECT_FALSE(NewContract(reader_, "R-1", 1).empty());
  ApiAnswer adminView = Call(admin_, "GET", "/api/ledger/permission" + q);
  EXPECT_EQ(adminView.json["data"]["safe"]["delete"].GetInt(), 1);

  // Removed, the reader loses the bid section and every right in it.
  ASSERT_EQ(Call(admin_, "DELETE", "/api/ledger/member",
                 Body({{"bidsectionId", bid_}, {"accountId", reader_.encryptedId}}))
                .Code(),
            0);
  EXPECT_EQ(Scalar("SELECT accounts FROM cm_tree WHERE isfolder=0"), "1");
  EXPECT_EQ(Call(reader_, "GET", "/api/ledger/contracts" + q).raw.status, 403);
  EXPECT_EQ(Scalar("SELECT bidsection_ids FROM cm_project_account WHERE id=" +
                   std::to_string(reader_.id)),
            "[]");

  ApiAnswer history = Call(admin_, "GET", "/api/ledger/history" + q);
  ASSERT_EQ(history.Code(), 0) << history.raw.body;
  const auto& items = history.json["data"]["items"];
  EXPECT_STREQ(items[0]["operation"].GetString(), "removeMember");
  EXPECT_STREQ(items[1]["operation"].GetString(), "createContract");
  // The contract's section was opened with it: the history names that section.
  EXPECT_EQ(std::to_string(items[1]["after"]["treeId"].GetInt64()),
            Scalar("SELECT tree_id FROM cm_contracts WHERE code='R-1'"));
  EXPECT_STREQ(items[2]["operation"].GetString(), "setPermission");
  EXPECT_EQ(items[2]["before"]["contract"]["add"].GetInt(), 0);
  EXPECT_EQ(items[2]["after"]["contract"]["add"].GetInt(), 1);
  EXPECT_EQ(items[0]["accountId"].GetString(), admin_.encryptedId);
}

TEST_F(LedgerHttpTest, ContractsCreatedListedEditedAndDeleted) {
  // Expenditure contracts are stored as such; a contract can also take an existing free section.
  const std::string pay = NewContract(writer_, "P-1", 2, "80.00");
  ApiAnswer detail = Call(writer_, "GET", "/api/ledger/contract?id=" + pay);
  ASSERT_EQ(detail.Code(), 0) << detail.raw.body;
  EXPECT_EQ(detail.json["data"]["contractsType"].GetInt(), 2);
  EXPECT_STREQ(detail.json["data"]["remaining"].GetString(), "80.00");
  EXPECT_STREQ(detail.json["data"]["price"].GetString(), "80.00");
  // Its section comes after the four of the expenditure tree's first section (2-1).
  EXPECT_STREQ(detail.json["data"]["sectionCode"].GetString(), "2-1-5");
  const std::string freeLeaf = web::EncryptId(test::ScalarInt(
      "SELECT s.tree_id FROM cm_tree_contracts s WHERE s.tree_type=1 and s.contract_id=0 "
      "and s.bidsection_id > 0 and NOT EXISTS (SELECT 1 FROM cm_tree_contracts c WHERE "
      "c.parent_id = s.tree_id) ORDER BY s.id LIMIT 1"));
  const std::string onLeaf = R"({"bidsectionId":")" + bid_ + R"(","treeId":")" + freeLeaf +
                             R"(","name":"叶","code":"L-1","price":"1.5","contractsType":1})";
  ASSERT_EQ(Call(admin_, "POST", "/api/ledger/contract", onLeaf).Code(), 0);

  // Refusals write nothing, not even the section opened for the contract.
  const std::string sections = Scalar("SELECT COUNT(*) FROM cm_tree_contracts");
  const std::string contracts = Scalar("SELECT COUNT(*) FROM cm_contracts");
  auto withPrice = [&](const std::string& price) {
    return R"({"bidsectionId":")" + bid_ + R"(","parentId":")" + incomeParent_ +
           R"(","name":"n","code":"X-1","contractsType":1,"price":)" + price + "}";
  };
  struct Refusal {
    std::string body, msg;
  } refusals[] = {
      {ContractBody("HT-0", 1), "合同编号已存在"},
      {onLeaf, "该项目节上已经存在合同"},
      {ContractBody("X-2", 3), "contractsType: 合同类型只能为1或2."},
      {R"({"bidsectionId":")" + bid_ + R"(","treeId":")" + expenditureParent_ +
           R"(","name":"n","code":"X-3","price":"1","contractsType":2})",
       "该项目节下有子项,不能新建合同"},
      {R"({"bidsectionId":")" + bid_ + R"(","treeId":")" + incomeParent_ +
           R"(","name":"n","code":"X-4","price":"1","contractsType":2})",
       "项目节不属于该类合同"},
      {R"({"bidsectionId":")" + bid_ +
           R"(","name":"n","code":"X-5","price":"1","contractsType":1})",
       "treeId: 项目节ID不能为空."},
      {R"({"bidsectionId":")" + bid_ + R"(","parentId":")" + incomeParent_ + R"(","name":")" +
           std::string(65, 'n') + R"(","code":"X-6","price":"1","contractsType":1})",
       "name: 不能超过64个字符."},
      {"{\"bidsectionId\":\"" + bid_ + "\",\"price\":5}", "解析参数出错"},
  };
  for (const Refusal& r : refusals) {
    ApiAnswer a = Call(admin_, "POST", "/api/ledger/contract", r.body);
    EXPECT_EQ(a.Msg(), r.msg) << r.body << " -> " << a.raw.body;
  }
  const std::string badAmount = "price: 合同金额应为大于0、最多两位小数且不超过9999999999.99的数.";
  for (const auto& [price, msg] :
       std::vector<std::pair<std::string, std::string>>{{"\"0\"", badAmount},
                                                        {"\"-1\"", badAmount},
                                                        {"\"1.234\"", badAmount},
                                                        {"\"1e12\"", badAmount},
                                                        {"\"1,000\"", badAmount},
                                                        {"\"\"", "price: 合同金额不能为空."},
                                                        {"\"10000000000.00\"", badAmount},
                                                        {"\" 1\"", badAmount}}) {
    ApiAnswer a = Call(admin_, "POST", "/api/ledger/contract", withPrice(price));
    EXPECT_EQ(a.Code(), -1) << price;
    EXPECT_EQ(a.Msg(), msg) << price;
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_tree_contracts"), sections);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_contracts"), contracts);

  // Lists: newest first, filtered, paged, with the total. K-2 is received in full, K-3 was made
  // in 2001, and K-5 has a per cent sign in its name.
  std::string k2;
  for (int i = 1; i <= 24; ++i) {
    const std::string id = NewContract(admin_, "K-" + std::to_string(i), 1 + i % 2);
    if (i == 2) k2 = id;
  }
  ASSERT_EQ(Call(writer_, "POST", "/api/ledger/contract/return",
                 test::MoneyBody({.contractId = k2, .price = "100.00"}))
                .Code(),
            0);
  test::ExecSql("UPDATE cm_contracts SET create_time='2001-06-30 12:00:00' WHERE code='K-3'");
  test::ExecSql("UPDATE cm_contracts SET name='五%折' WHERE code='K-5'");
  test::ExecSql("UPDATE cm_tree_contracts SET contract_name='五%折' WHERE contract_code='K-5'");
  auto list = [&](const std::string& query) {
    ApiAnswer a = Call(reader_, "GET", "/api/ledger/contracts?bidsectionId=" + bid_ + query);
    EXPECT_EQ(a.Code(), 0) << a.raw.body;
    return a;
  };
  ApiAnswer all = list("");
  EXPECT_EQ(all.json["data"]["total"].GetInt(), 27);
  EXPECT_EQ(all.json["data"]["items"].Size(), 20u);
  EXPECT_STREQ(all.json["data"]["items"][0]["code"].GetString(), "K-24");
  EXPECT_EQ(list("&page=2&pageSize=20").json["data"]["items"].Size(), 7u);
  EXPECT_EQ(list("&contractsType=2").json["data"]["total"].GetInt(), 13);
  EXPECT_EQ(list("&keyword=K-1").json["data"]["total"].GetInt(), 11);  // K-1, K-10..K-19
  // Each of these filters finds exactly one contract; "%" is no wildcard.
  for (const auto& [query, code] : {std::pair<std::string, std::string>{"&keyword=%25", "K-5"},
                                    {"&status=1", "K-2"},
                                    {"&year=2001", "K-3"},
                                    {"&year=2001&contractsType=2", "K-3"}}) {
    ApiAnswer found = list(query);
    ASSERT_EQ(found.json["data"]["total"].GetInt(), 1) << query << " -> " << found.raw.body;
    EXPECT_STREQ(found.json["data"]["items"][0]["code"].GetString(), code.c_str()) << query;
  }
  EXPECT_EQ(list("&year=2001&contractsType=1").json["data"]["total"].GetInt(), 0);
  EXPECT_EQ(list("&status=1&contractsType=2").json["data"]["total"].GetInt(), 0);
  for (const char* bad : {"&pageSize=101", "&page=0", "&status=5", "&contractsType=3", "&x=1"})
    EXPECT_EQ(Call(reader_, "GET", "/api/ledger/contracts?bidsectionId=" + bid_ + bad).Code(), -1)
        << bad;

  // Edit, close (edits refused then), unlock; the tree's figures follow the prices.
  ASSERT_EQ(Call(writer_, "POST", "/api/ledger/contract/update", EditBody(contract_)).Code(), 0);
  detail = Call(writer_, "GET", "/api/ledger/contract?id=" + contract_);
  EXPECT_STREQ(detail.json["data"]["name"].GetString(), "改名");
  EXPECT_STREQ(detail.json["data"]["signerTime"].GetString(), "2026-03-01 00:00:00");
  EXPECT_EQ(Scalar("SELECT contract_price FROM cm_tree_contracts WHERE contract_id=" +
                   std::to_string(web::GetDecryptId(contract_).value)),
            "120.50");
  ASSERT_EQ(Call(writer_, "POST", "/api/ledger/contract/close", Body({{"id", contract_}})).Code(),
            0);
  EXPECT_EQ(Call(writer_, "POST", "/api/ledger/contract/update", EditBody(contract_)).Msg(),
            "合同已关闭");
  ASSERT_EQ(Call(writer_, "POST", "/api/ledger/contract/unlock", Body({{"id", contract_}})).Code(),
            0);
  // Unlocked, a contract takes the status its money gives: nothing received yet.
  EXPECT_EQ(
      Call(writer_, "GET", "/api/ledger/contract?id=" + contract_).json["data"]["status"].GetInt(),
      0);
  // Income: HT-0 at its new 120.50, L-1 at 1.50 and the twelve K- contracts of even number at
  // 100.00 each.
  EXPECT_EQ(Scalar("SELECT contracts_income FROM cm_tree WHERE isfolder=0"), "1322.00");
  EXPECT_EQ(Scalar("SELECT contracts FROM cm_tree WHERE isfolder=0"), "27");

  // A contract with money on it is not deleted; one without goes with its section.
  const std::int64_t payId = web::GetDecryptId(pay).value;
  test::ExecSql(
      "INSERT INTO cm_contracts_paid (contracts_id, project_id, bidsection_id, price) "
      "VALUES (" +
      std::to_string(payId) + ", " + std::to_string(kProject) + ", " +
      std::to_string(web::GetDecryptId(bid_).value) + ", 1.00)");
  EXPECT_EQ(Call(writer_, "DELETE", "/api/ledger/contract", Body({{"id", pay}})).Msg(),
            "合同已有回款或支付记录,不能删除");
  test::ExecSql("DELETE FROM cm_contracts_paid");
  ASSERT_EQ(Call(writer_, "DELETE", "/api/ledger/contract", Body({{"id", pay}})).Code(), 0);
  EXPECT_EQ(
      Scalar("SELECT COUNT(*) FROM cm_tree_contracts WHERE contract_id=" + std::to_string(payId)),
      "0");
  EXPECT_EQ(Scalar("SELECT contracts FROM cm_tree WHERE isfolder=0"), "26");
  EXPECT_EQ(Call(writer_, "GET", "/api/ledger/contract?id=" + pay).Msg(), "未找到合同");
  ExpectSoundLedger();
}

// Many clerks at once: on one free section exactly one contract is created; under one parent
// with one number exactly one, and no section is left behind by the others.
TEST_F(LedgerHttpTest, ConcurrentCreationHasOneWinner) {
  const std::string freeLeaf = web::EncryptId(test::ScalarInt(
      "SELECT s.tree_id FROM cm_tree_contracts s WHERE s.tree_type=1 and s.contract_id=0 "
      "and s.bidsection_id > 0 and NOT EXISTS (SELECT 1 FROM cm_tree_contracts c WHERE "
      "c.parent_id = s.tree_id) ORDER BY s.id LIMIT 1"));
  const std::int64_t sectionsBefore = test::ScalarInt("SELECT COUNT(*) FROM cm_tree_contracts");
  auto race = [&](const std::function<std::string(int)>& body) {
    std::atomic<int> won{0};
    std::vector<std::thread> clerks;
    for (int i = 0; i < 12; ++i)
      clerks.emplace_back([&, i] {
        if (Call(i % 2 ? admin_ : writer_, "POST", "/api/ledger/contract", body(i)).Code() == 0)
          ++won;
      });
    for (auto& clerk : clerks) clerk.join();
    return won.load();
  };
  EXPECT_EQ(race([&](int i) {
              return R"({"bidsectionId":")" + bid_ + R"(","treeId":")" + freeLeaf +
                     R"(","name":"n","code":"S-)" + std::to_string(i) +
                     R"(","price":"1","contractsType":1})";
            }),
            1);
  EXPECT_EQ(race([&](int) { return ContractBody("SAME", 1); }), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_tree_contracts"), std::to_string(sectionsBefore + 1));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_contracts"), "3");
  ExpectSoundLedger();
}

// Money through the routes: the roll-ups of the worked example, exact to the cent.
TEST_F(LedgerHttpTest, ReturnsAndPaymentsRollUpExactly) {
  const std::string a = NewContract(admin_, "A", 1, "200.00");
  const std::string b = NewContract(admin_, "B", 1, "100.00");
  const std::string c = NewContract(admin_, "C", 1, "0.80");
  auto pay = [&](const std::string& contract, const std::string& price,
                 const std::string& kind = "return") {
    ApiAnswer answer =
        Call(writer_, "POST", "/api/ledger/contract/" + kind,
             test::MoneyBody({.contractId = contract, .price = price, .way = "转账"}));
    EXPECT_EQ(answer.Code(), 0) << answer.raw.body;
    return answer;
  };
  auto node = [&] { return Scalar("SELECT contracts_returned FROM cm_tree WHERE isfolder=0"); };
  auto contract = [&](const std::string& id) {
    return Scalar("SELECT CONCAT_WS('|', returned, status, locking) FROM cm_contracts WHERE id=" +
                  std::to_string(web::GetDecryptId(id).value));
  };
  pay(a, "100.00");
  ApiAnswer second = pay(a, "50.00");
  pay(b, "30.00");
  EXPECT_EQ(contract(a), "150.00|0|0");
  EXPECT_EQ(node(), "180.00");
  EXPECT_STREQ(second.json["data"]["contract"]["returned"].GetString(), "150.00");
  EXPECT_STREQ(second.json["data"]["contract"]["remaining"].GetString(), "50.00");
  EXPECT_EQ(second.json["data"]["contract"]["status"].GetInt(), 0);
  pay(a, "50.00");
  EXPECT_EQ(contract(a), "200.00|1|0");
  EXPECT_EQ(node(), "230.00");
  pay(c, "0.10");
  pay(c, "0.70");
  EXPECT_EQ(contract(c), "0.80|1|0");
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', contract_returned, contract_status) FROM "
                   "cm_tree_contracts WHERE contract_id=" +
                   std::to_string(web::GetDecryptId(c).value)),
            "0.80|1");

  // An edit and a delete move every total by their difference.
  ApiAnswer rows = Call(reader_, "GET", "/api/ledger/contract/returns?contractId=" + a);
  ASSERT_EQ(rows.json["data"]["total"].GetInt(), 3) << rows.raw.body;
  const std::string newest = rows.json["data"]["items"][0]["id"].GetString();
  const std::string oldest = rows.json["data"]["items"][2]["id"].GetString();
  EXPECT_STREQ(rows.json["data"]["items"][2]["price"].GetString(), "100.00");
  EXPECT_STREQ(rows.json["data"]["items"][0]["way"].GetString(), "转账");
  ASSERT_EQ(
      Call(writer_, "POST", "/api/ledger/contract/return/update",
           test::MoneyBody({.contractId = a, .price = "20.00", .time = "2026-05-02", .id = newest}))
          .Code(),
      0);
  EXPECT_EQ(contract(a), "170.00|0|0");
  EXPECT_EQ(node(), "200.80");
  ASSERT_EQ(Call(writer_, "DELETE", "/api/ledger/contract/return",
                 Body({{"id", oldest}, {"contractId", a}}))
                .Code(),
            0);
  EXPECT_EQ(contract(a), "70.00|0|0");
  EXPECT_EQ(node(), "100.80");

  // Payments go to expenditure contracts alone, and likewise roll up.
  const std::string p = NewContract(admin_, "P", 2, "10.00");
  ApiAnswer paid = pay(p, "9.99", "payment");
  EXPECT_STREQ(paid.json["data"]["contract"]["paid"].GetString(), "9.99");
  EXPECT_STREQ(paid.json["data"]["contract"]["remaining"].GetString(), "0.01");
  EXPECT_EQ(Scalar("SELECT contracts_paid FROM cm_tree WHERE isfolder=0"), "9.99");
  ExpectSoundLedger();
}

// What money writes refuse, each writing nothing.
TEST_F(LedgerHttpTest, MoneyRefusals) {
  const std::string income = NewContract(admin_, "I", 1, "100.00");
  const std::string spend = NewContract(admin_, "E", 2, "100.00");
  const std::string closed = NewContract(admin_, "Z", 1, "100.00");
  auto body = [](const std::string& contract, const std::string& price) {
    return test::MoneyBody({.contractId = contract, .price = price});
  };
  ApiAnswer kept = Call(admin_, "POST", "/api/ledger/contract/return", body(closed, "1.00"));
  ASSERT_EQ(kept.Code(), 0) << kept.raw.body;
  const std::string keptRow = kept.json["data"]["id"].GetString();
  ASSERT_EQ(Call(admin_, "POST", "/api/ledger/contract/close", Body({{"id", closed}})).Code(), 0);
  // The rows and totals: the closed contract's one return of 1.00 and nothing else.
  auto money = [] {
    return Scalar(
        "SELECT CONCAT_WS('|', (SELECT COUNT(*) FROM cm_contracts_return), (SELECT COUNT(*) FROM "
        "cm_contracts_paid), (SELECT SUM(returned) FROM cm_contracts), (SELECT SUM(paid) FROM "
        "cm_contracts), (SELECT contracts_returned FROM cm_tree WHERE isfolder=0))");
  };
  const std::string kept1 = "1|0|1.00|0.00|1.00";
  ASSERT_EQ(money(), kept1);

  const std::string badAmount = "price: 金额应为大于0、最多两位小数且不超过9999999999.99的数.";
  struct Refusal {
    std::string path, body, msg;
  } refusals[] = {
      {"return", body(income, "0"), badAmount},
      {"return", body(income, "-1.00"), badAmount},
      {"return", body(income, "1.234"), badAmount},
      {"return", body(income, "1e12"), badAmount},
      {"return", body(income, "1,000"), badAmount},
      {"return", body(income, "10000000000.00"), badAmount},
      {"return", body(income, ""), "price: 金额不能为空."},
      {"return", R"({"contractId":")" + income + R"(","time":"2026-05-01","price":12})",
       "解析参数出错"},
      {"return", R"({"contractId":")" + income + R"(","price":"1"})", "time: 日期不能为空."},
      {"return", body(spend, "1.00"), "回款只能登记在收入合同上"},
      {"payment", body(income, "1.00"), "支付只能登记在支出合同上"},
      {"return", body(closed, "1.00"), "合同已关闭"},
      {"return/update", test::MoneyBody({.contractId = closed, .price = "2.00", .id = keptRow}),
       "合同已关闭"},
      {"return/update", test::MoneyBody({.contractId = income, .price = "2.00", .id = keptRow}),
       "未找到回款"},
      {"return", body(income, "100.01"), "超出合同金额"},
  };
  for (const Refusal& r : refusals) {
    ApiAnswer a = Call(admin_, "POST", "/api/ledger/contract/" + r.path, r.body);
    EXPECT_EQ(a.Code(), -1) << r.body;
    EXPECT_EQ(a.Msg(), r.msg) << r.body << " -> " << a.raw.body;
  }
  ApiAnswer over = Call(admin_, "POST", "/api/ledger/contract/return", body(income, "100.01"));
  EXPECT_STREQ(over.json["data"]["remaining"].GetString(), "100.00") << over.raw.body;
  EXPECT_EQ(Call(admin_, "DELETE", "/api/ledger/contract/return",
                 Body({{"id", keptRow}, {"contractId", closed}}))
                .Msg(),
            "合同已关闭");
  EXPECT_EQ(money(), kept1);
}

// A bid section's totals hold many contracts near the largest price, and its money.
TEST_F(LedgerHttpTest, BidSectionTotalsHoldLargeContracts) {
  const std::string top = "9999999999.99";
  const std::string first = NewContract(admin_, "L-1", 1, top);
  NewContract(admin_, "L-2", 1, top);
  NewContract(admin_, "L-3", 1, top);
  // With the fixture's income contract of 100.00.
  EXPECT_EQ(Scalar("SELECT contracts_income FROM cm_tree WHERE isfolder=0"), "30000000099.97");
  ApiAnswer paid = Call(writer_, "POST", "/api/ledger/contract/return",
                        test::MoneyBody({.contractId = first, .price = top}));
  ASSERT_EQ(paid.Code(), 0) << paid.raw.body;
  EXPECT_EQ(Scalar("SELECT contracts_returned FROM cm_tree WHERE isfolder=0"), top);
  ExpectSoundLedger();
}

// Many clerks paying at once on one contract and on others of the same bid section, half of
// them with keys of their own: every total equals the sum of its rows.
TEST_F(LedgerHttpTest, ConcurrentPaymentsLoseNothing) {
  const std::string first = NewContract(admin_, "M1", 2, "100000.00");
  const std::string second = NewContract(admin_, "M2", 2, "100000.00");
  std::atomic<int> failed{0};
  std::vector<std::thread> clerks;
  for (int i = 0; i < 16; ++i)
    clerks.emplace_back([&, i] {
      for (int n = 0; n < 4; ++n) {
        const std::string& contract = (i + n) % 3 ? first : second;
        test::Headers headers = test::JsonHeaders((i % 2 ? admin_ : writer_).token);
        if (i % 4 < 2)
          headers.emplace_back("Idempotency-Key", "clerk-" + std::to_string(i * 4 + n));
        ApiAnswer a = CallApi("POST", "/api/ledger/contract/payment", headers,
                              test::MoneyBody({.contractId = contract, .price = "1.01"}));
        if (a.Code() != 0) ++failed;
      }
    });
  for (auto& clerk : clerks) clerk.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_contracts_paid"), "64");
  EXPECT_EQ(Scalar("SELECT contracts_paid FROM cm_tree WHERE isfolder=0"), "64.64");
  EXPECT_EQ(Scalar("SELECT SUM(paid) FROM cm_contracts"), "64.64");
  ExpectSoundLedger();
}

// An Idempotency-Key makes a repeated creating request write once and answer as the first did.
TEST_F(LedgerHttpTest, RepeatedKeysWriteOnce) {
  const std::string spend = NewContract(admin_, "K", 2, "1000.00");
  const std::string payment = test::MoneyBody({.contractId = spend, .price = "12.30"});
  auto keyed = [&](const Account& who, const std::string& path, const std::string& key,
                   const std::string& body) {
    test::Headers headers = test::JsonHeaders(who.token);
    headers.emplace_back("Idempotency-Key", key);
    return CallApi("POST", path, headers, body);
  };
  const std::string route = "/api/ledger/contract/payment";
  ApiAnswer first = keyed(writer_, route, "pay-1", payment);
  ASSERT_EQ(first.Code(), 0) << first.raw.body;
  EXPECT_EQ(first.raw.Header("Idempotent-Replayed"), "");
  ApiAnswer again = keyed(writer_, route, "pay-1", payment);
  EXPECT_EQ(again.raw.status, 200);
  EXPECT_EQ(again.raw.body, first.raw.body);
  EXPECT_EQ(again.raw.Header("Idempotent-Replayed"), "true");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_contracts_paid"), "1");
  EXPECT_EQ(Scalar("SELECT paid FROM cm_contracts WHERE contracts_type=2"), "12.30");

  // The same key with another body or on another route is refused; keys are per account.
  ApiAnswer otherBody = keyed(writer_, route, "pay-1", payment + " ");
  EXPECT_EQ(otherBody.raw.status, 422);
  EXPECT_EQ(otherBody.Code(), -1);
  EXPECT_EQ(keyed(writer_, "/api/ledger/contract", "pay-1", ContractBody("KK", 1)).raw.status, 422);
  EXPECT_EQ(keyed(admin_, route, "pay-1", payment).Code(), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_contracts_paid"), "2");
  for (const std::string& bad : {std::string(), std::string(256, 'k'), std::string("a b")}) {
    ApiAnswer refused = keyed(writer_, route, bad, payment);
    EXPECT_EQ(refused.Msg(), "Idempotency-Key: 应为1到255个可见ASCII字符.") << bad;
  }

  // A contract created with a key is created once; its replay names the same contract.
  ApiAnswer made = keyed(writer_, "/api/ledger/contract", "make-1", ContractBody("KC", 1));
  ASSERT_EQ(made.Code(), 0) << made.raw.body;
  EXPECT_EQ(keyed(writer_, "/api/ledger/contract", "make-1", ContractBody("KC", 1)).raw.body,
            made.raw.body);

  // Many clients sending one keyed request at once: one row; every other answer is the first
  // one again or says that it is still running.
  std::vector<ApiAnswer> answers(12);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < answers.size(); ++i)
    clients.emplace_back([&, i] { answers[i] = keyed(writer_, route, "burst", payment); });
  for (auto& client : clients) client.join();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_contracts_paid"), "3");
  std::set<std::string> bodies;
  for (const ApiAnswer& a : answers) {
    if (a.raw.status == 409) continue;
    EXPECT_EQ(a.raw.status, 200) << a.raw.body;
    bodies.insert(a.raw.body);
  }
  EXPECT_EQ(bodies.size(), 1u);
  EXPECT_EQ(Scalar("SELECT paid FROM cm_contracts WHERE contracts_type=2"), "36.90");
}

}  // namespace
}  // namespace cm
