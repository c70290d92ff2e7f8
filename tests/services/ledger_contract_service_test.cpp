// Contract creation through the contract service against the real database: request reading
// and escaping, the section that will hold a contract, the contract itself, and the tree of the
// sections still free for one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dao/ledger_test_support.h"
#include "services/contract_service_impl.h"
#include "web/utils/utils.h"

namespace cm::test::ledger {
namespace {

using viewmodels::Contracts;
using viewmodels::TreeSectionContract;

// Sections of project 3, bid section 4, income tree (type 1):
//   tree 10 "top"    depth 0, serial 1, no children
//   tree 20 "full"   depth 0, serial 2, with child 21 (serial 1)
//   tree 30 "deep"   depth 2, serial 1, path 9-9-, children 31 (serial 1) and 32 (serial 3)
//   tree 40 "signed" depth 1, carrying contract 77
class ContractServiceTest : public LedgerTest {
 protected:
  // Tests also call this in mid-run to get back to the starting rows, so it has to work more than
  // once. The base set-up runs before the sections are inserted.
  void SetUp() override {
    LedgerTest::SetUp();
    Section(10, 0, "top", 0, 1, "", 0);
    Section(20, 0, "full", 0, 2, "", 0);
    Section(21, 20, "full child", 1, 1, "2-", 0);
    Section(30, 0, "deep", 2, 1, "9-9-", 0);
    Section(31, 30, "deep 1", 3, 1, "9-9-1-", 0);
    Section(32, 30, "deep 3", 3, 3, "9-9-1-", 0);
    Section(40, 0, "signed", 1, 1, "8-", 77);
  }

  // Puts each row in project 3 and bid section 4. Depth and path are stored as given, not worked
  // out from the parent: "deep" has depth 2 and path 9-9- while hanging under parent 0. A contract
  // of 0 means the section is free.
  static void Section(std::int64_t treeId, std::int64_t parent, const std::string& name,
                      std::int64_t depth, std::int64_t serial, const std::string& attribution,
                      std::int64_t contract) {
    InsertLedgerSections({{.treeId = treeId,
                           .parentId = parent,
                           .name = name,
                           .depth = depth,
                           .serial = serial,
                           .attribution = attribution,
                           .projectId = 3,
                           .bidsectionId = 4,
                           .contractId = contract}});
  }

  // The target is copied from the path, and the request is moved into the context last, once it is
  // filled.
  static http::Context JsonRequest(std::string body) {
    http::Request request;
    request.method = "POST";
    request.path = "/api/contract/add";
    request.target = request.path;
    request.body = std::move(body);
    return http::Context(std::move(request));
  }

  // The encrypted Id names the parent of the section to be created, not the new section itself.
  static TreeSectionContract SectionRequest(std::int64_t parentTreeId) {
    TreeSectionContract request;
    request.Id = web::EncryptId(parentTreeId);
    request.Name = "新合同项";
    request.Code2 = "C-1";
    return request;
  }

  services::contractService service_{Engine()};
};

TEST_F(ContractServiceTest, ReadingEscapesCodeNameAndPriceOnly) {
  // In the raw string, \" is JSON's own escape, so the price arrives as 1'2" and becomes
  // 1&#39;2&#34;. Each character is escaped once: < gives &lt; and not &amp;lt;. Content keeps its
  // < as sent.
  auto read = service_.ValidRuleContractAdd(JsonRequest(
      R"({"treeId":"t","bidsectionId":"b","code":"<HT>","name":"a&b<c>","price":"1'2\"",)"
      R"("content":"x<y","contractsType":2})"));
  ASSERT_FALSE(read.err) << read.err.Text();
  EXPECT_EQ(read.value.Name, "a&amp;b&lt;c&gt;");
  EXPECT_EQ(read.value.Code, "&lt;HT&gt;");
  EXPECT_EQ(read.value.Price, "1&#39;2&#34;");
  EXPECT_EQ(read.value.Content, "x<y");
  EXPECT_EQ(read.value.ContractsType, 2);
}

TEST_F(ContractServiceTest, ReadingReportsEveryMissingFieldOrABadBody) {
  // Both absent fields are reported in one message, and the value is still filled beside the
  // error, as the name shows.
  auto missing =
      service_.ValidRuleContractAdd(JsonRequest(R"({"treeId":"t","bidsectionId":"b","name":"n"})"));
  ASSERT_TRUE(missing.err);
  EXPECT_EQ(missing.err.Text(), "code: 合同编号不能为空; price: 合同金额不能为空.");
  EXPECT_EQ(missing.value.Name, "n");

  auto bad = service_.ValidRuleContractAdd(JsonRequest("{not json"));
  EXPECT_TRUE(bad.err);
}

TEST_F(ContractServiceTest, RuleSetsNameTheirFields) {
  // With nothing filled in, each rule set lists the fields it requires, ordered by field name.
  // Editing asks for the content, parties, signers and signing date, but not for the code that
  // adding requires.
  Contracts empty;
  const std::vector<std::pair<Error, std::string>> cases = {
      {empty.ValidateAdd(),
       "bidsectionId: 标段ID不能为空; code: 合同编号不能为空; name: 名称不能为空; price: "
       "合同金额不能为空; treeId: 项目节ID不能为空."},
      {empty.ValidateEdi(),
       "bidsectionId: 标段ID不能为空; content: 合同内容不能为空; name: 名称不能为空; partyA: "
       "甲方名称不能为空; partyASigner: 甲方签约人不能为空; partyB: 乙方不能为空; partyBSigner: "
       "乙方签约人不能为空; price: 合同金额不能为空; signerTime: 合同签约日期不能为空; treeId: "
       "项目节ID不能为空."},
      {empty.ValidateDel(),
       "bidsectionId: 标段ID不能为空; id: 合同ID不能为空; treeId: 项目节ID不能为空."},
      {empty.ValidateBidsectionId(), "bidsectionId: 标段ID不能为空."},
  };
  for (const auto& [err, text] : cases) EXPECT_EQ(err.Text(), text);
  // Only the bid section id is set, so this rule must ignore the other empty fields.
  Contracts filled;
  filled.BidsectionId = "b";
  EXPECT_FALSE(filled.ValidateBidsectionId());
}

TEST_F(ContractServiceTest, SectionForAContract) {
  // The new section goes one level below its parent, after the highest serial among the children.
  // For "deep" (depth 2, serial 1, path 9-9-) that is depth 3 and serial 4, since the children
  // have 1 and 3 and the gap at 2 is not filled; the code is 9-9- plus 1- plus 4.
  struct Case {
    std::string title;
    std::int64_t parent;
    std::int64_t serial, depth;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"a top-level section without children", 10, 1, 1, "1-1"},
      {"a deeper section after serials 1 and 3", 30, 4, 3, "9-9-1-4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Removes the section added by the previous case, so that 40 is the highest id again and 41
    // the next.
    SetUp();
    auto added = service_.ContractSectionAdd(SectionRequest(c.parent));
    ASSERT_FALSE(added.err) << added.err.Text();
    EXPECT_EQ(added.value.Id, 41) << "highest id + 1";
    EXPECT_EQ(added.value.TreeId, 41);
    EXPECT_EQ(added.value.ParentId, c.parent);
    EXPECT_EQ(added.value.Serial, c.serial);
    EXPECT_EQ(added.value.Depth, c.depth);
    EXPECT_EQ(added.value.Code, c.code);
    // The request carries no project, bid section or tree type, so 3, 4 and 1 must come from the
    // parent's row. CONCAT_WS skips NULL values, so a NULL column would shorten the string and
    // fail the comparison.
    EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', name, code2, code, project_id, bidsection_id, "
                     "tree_type, contract_id) FROM cm_tree_contracts WHERE id=41"),
              "新合同项|C-1|" + c.code + "|3|4|1|0");
  }

  // Once the top-level section has a child, a second one is refused.
  SetUp();
  // This add gives section 10 its first child, 41. The same request is then refused, while "deep"
  // at depth 2 took a further child above: having children rules out a top-level parent only.
  ASSERT_FALSE(service_.ContractSectionAdd(SectionRequest(10)).err);
  Error second = service_.ContractSectionAdd(SectionRequest(10)).err;
  ASSERT_TRUE(second);
  EXPECT_EQ(second.Text(), "该项目节不允许添加合同,请在下一层级新建合同");
}

TEST_F(ContractServiceTest, SectionForAContractRefusals) {
  // Section 20 is top-level and already has child 21, section 40 carries contract 77, and 999 does
  // not exist.
  const std::vector<std::pair<TreeSectionContract, std::string>> cases = {
      {SectionRequest(20), "该项目节不允许添加合同,请在下一层级新建合同"},
      {SectionRequest(40), "合同项禁止添加子项"},
      {SectionRequest(999), "未找到项目节"},
  };
  const std::string before = Snapshot();
  for (const auto& [request, message] : cases) {
    Error err = service_.ContractSectionAdd(request).err;
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), message);
  }
  TreeSectionContract garbled = SectionRequest(10);
  garbled.Id = "not-an-id";
  EXPECT_EQ(service_.ContractSectionAdd(garbled).err.Text(), "ID 解析错误");
  // One comparison after the whole run is enough, because a write by any of the refused requests
  // would still show here.
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ContractServiceTest, SectionForAContractIsStoredWholeOrNotAtAll) {
  // The add inserts the row first and sets its project and bid section with a later update. When
  // that update fails, the inserted row must disappear too, or a section without a place would be
  // left behind.
  ExpectFailedWriteChangesNothing(
      {"placing the new row in its project and bid section, after the insert", "cm_tree_contracts",
       "BEFORE UPDATE", "TRUE", "新增失败"},
      [&] { return service_.ContractSectionAdd(SectionRequest(10)).err; }, Snapshot);
}

TEST_F(ContractServiceTest, AddCreatesAContractOfTheRequestedTypeOnTheSection) {
  // The request mixes fields that Add takes over with two it must not. ProjectId is not even a
  // number, yet the contract gets project 3 and bid section 4 from section 31, and Content stays
  // empty. The contract type 2 does come from the request.
  Contracts request;
  request.Code = "HT-9";
  request.Name = "桥梁工程";
  request.Price = "300.00";
  request.ContractsType = 2;
  request.ProjectId = "ignored";
  request.Content = "not copied";
  ASSERT_FALSE(service_.Add(request, 31));

  // The empty part in "0||1" is the content: it is stored as an empty string, since CONCAT_WS
  // would drop a NULL and give "0|1".
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', code, name, price, contracts_type, returned, paid, "
                   "tree_id, project_id, bidsection_id, status, content, "
                   "create_time IS NOT NULL) FROM cm_contracts"),
            "HT-9|桥梁工程|300.00|2|0.00|0.00|31|3|4|0||1");
  // The contract's id is not known in advance, so the query compares it with the single row of
  // cm_contracts and yields 1 on a match. Name, code and price are copied onto the section as
  // well.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', contract_id = (SELECT id FROM cm_contracts), "
                   "contract_name, contract_code, contract_price) FROM cm_tree_contracts WHERE "
                   "tree_id=31"),
            "1|桥梁工程|HT-9|300.00");

  // Taken after the successful add, so the comparison shows that the refused ones leave the first
  // contract and its section as they were.
  const std::string before = Snapshot();
  EXPECT_EQ(service_.Add(request, 31).Text(), "该项目节上已经存在合同");
  EXPECT_EQ(service_.Add(request, 999).Text(), "未找到项目节");
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ContractServiceTest, TreeOfSectionsWithoutContract) {
  // A section of another bid section does not show.
  InsertLedgerSections(
      {{.treeId = 50, .name = "elsewhere", .serial = 5, .projectId = 3, .bidsectionId = 99}});
  // The arguments are bid section, project and tree type, in that order.
  TreeSectionContract root = service_.GetSecionTreeNotContract(4, 3, 1);
  EXPECT_EQ(root.Name, "root");
  // The root is not a stored section; it stands for parent 0 and carries that id encrypted like
  // any other.
  EXPECT_EQ(root.Id, web::EncryptId(0));
  std::vector<std::string> top;
  for (const auto& child : root.Children) top.push_back(child.Name);
  // Top-level rows by serial; "deep" hangs under parent 0 as well. "signed" carries a contract.
  EXPECT_EQ(top, (std::vector<std::string>{"top", "deep", "full"}));
  // Asserted, not expected, because the next line indexes the first child. Position 2 is "full",
  // whose serial 2 puts it after "top" and "deep", both with serial 1.
  ASSERT_EQ(root.Children[2].Children.size(), 1u);
  EXPECT_EQ(root.Children[2].Children[0].Name, "full child");
  // IsEnd is true here although "full" has a child, so it cannot be read as "has no children"; the
  // child itself has none.
  EXPECT_TRUE(root.Children[2].IsEnd);

  // The expenditure tree (type 2) has sections of its own, apart from the income tree's.
  EXPECT_TRUE(service_.GetSecionTreeNotContract(4, 3, 2).Children.empty());
  // Same project and bid section as the others, so the tree type alone has to keep this row apart.
  InsertLedgerSections({{.treeId = 60,
                         .name = "expenditure",
                         .serial = 1,
                         .projectId = 3,
                         .bidsectionId = 4,
                         .treeType = 2}});
  const TreeSectionContract expenditure = service_.GetSecionTreeNotContract(4, 3, 2);
  ASSERT_EQ(expenditure.Children.size(), 1u);
  EXPECT_EQ(expenditure.Children[0].Name, "expenditure");
  // The income tree still has its three top-level sections, so the new row did not leak into it.
  EXPECT_EQ(service_.GetSecionTreeNotContract(4, 3, 1).Children.size(), 3u);
}

}  // namespace
}  // namespace cm::test::ledger
