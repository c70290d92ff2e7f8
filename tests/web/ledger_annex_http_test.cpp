// Annexes of the ledger's returns, payments and contracts through HTTP against the running server
// and the real database: attaching by object key and by stored upload, lists, deletes, the owner's
// annex count after each, refusals that write nothing, rights, concurrent adds and keyed repeats.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "web/ledger_http_fixture.h"

namespace cm {
namespace {

// Exercises the annex routes with the fixture's accounts and its income contract, and checks
// answers against what the tables hold. A test makes an owner with NewMoneyRow, attaches files
// through Attach or a body from AnnexBody, then compares the owner's stored count with the annexes
// it should have. Routes take encrypted ids and SQL takes plain ones, so Decimal converts between
// them. Returns and payments keep an annex count, contracts do not, and ExpectSoundLedger checks
// the ledger's invariants after the writes.
class LedgerAnnexHttpTest : public LedgerHttpTest {
 protected:
  void TearDown() override {
    // Later test programs make returns with the same ids; no annex of these may count for them.
    test::ClearTables({"cm_annex"});
  }

  // A return (or, with kind "payment", a payment) of 1.00 on contract; its encrypted id.
  std::string NewMoneyRow(const std::string& contract, const std::string& kind = "return") {
    // kind is the last part of the route, so it must be return or payment. If the creation is
    // refused, DataId records a test failure and gives an empty id.
    return DataId(Call(writer_, "POST", "/api/ledger/contract/" + kind,
                       test::MoneyBody({.contractId = contract, .price = "1.00"})));
  }
  // sourceKey is path or uploadId and names the member that holds source. The texts go in
  // unescaped, so a quote or backslash in them would break the JSON.
  static std::string AnnexBody(int dataType, const std::string& dataId, const std::string& name,
                               const std::string& sourceKey, const std::string& source) {
    return R"({"dataType":)" + std::to_string(dataType) + R"(,"dataId":")" + dataId +
           R"(","name":")" + name + R"(",")" + sourceKey + R"(":")" + source + R"("})";
  }
  ApiAnswer Attach(const Account& who, int dataType, const std::string& dataId,
                   const std::string& name) {
    // The object key is built from the name, so different names give different keys: a.pdf becomes
    // hetongwenjian/2026/a.pdf.
    return Call(who, "POST", "/api/ledger/annex",
                AnnexBody(dataType, dataId, name, "path", "hetongwenjian/2026/" + name));
  }
  static std::string Decimal(const std::string& encrypted) {
    // Expects an id that the service or EncryptId produced, as the decrypted value goes into the
    // SQL unchecked.
    return std::to_string(web::GetDecryptId(encrypted).value);
  }
  static std::string ReturnAnnexes(const std::string& row) {
    // Scalar gives text, which is why the counts are compared with strings such as "2".
    return Scalar("SELECT annexes FROM cm_contracts_return WHERE id=" + Decimal(row));
  }
  // A stored upload, as POST /api/upload records one; its encrypted id.
  static std::string StoredUpload(const std::string& path) {
    test::ExecSql("INSERT INTO cm_upload (name, path, ext) VALUES ('proof.pdf', '" + path +
                  "', 'application/pdf')");
    // The highest id is the row just inserted as long as nothing else adds uploads in between.
    // path is pasted into the SQL, so it must hold no quote.
    return web::EncryptId(test::ScalarInt("SELECT MAX(id) FROM cm_upload"));
  }
};

TEST_F(LedgerAnnexHttpTest, AttachedListedAndDeletedWithTheOwnersCount) {
  const std::string row = NewMoneyRow(contract_);
  ASSERT_FALSE(row.empty());
  const std::string upload = StoredUpload("/public/123proof.pdf");

  ApiAnswer byPath = Attach(writer_, 1, row, "回款凭证.pdf");
  ASSERT_EQ(byPath.Code(), 0) << byPath.raw.body;
  EXPECT_EQ(byPath.Msg(), "新增成功");
  // Kept for the delete further down, which removes this annex and leaves the one made from the
  // upload.
  const std::string first = byPath.json["data"]["id"].GetString();
  EXPECT_EQ(ReturnAnnexes(row), "1");
  // The name sent here wins over the upload's own name, proof.pdf, while the file path comes from
  // the upload row. The list below shows both.
  ApiAnswer byUpload = Call(writer_, "POST", "/api/ledger/annex",
                            AnnexBody(1, row, "银行回单.pdf", "uploadId", upload));
  ASSERT_EQ(byUpload.Code(), 0) << byUpload.raw.body;
  EXPECT_EQ(ReturnAnnexes(row), "2");

  // The list: both annexes with their count, ids encrypted, the key of the account id with one c.
  ApiAnswer list =
      Call(reader_, "GET", "/api/ledger/annexes?dataType=1&dataId=" + row + "&pageSize=1");
  ASSERT_EQ(list.Code(), 0) << list.raw.body;
  const auto& data = list.json["data"];
  // total counts both annexes although the page holds one.
  EXPECT_EQ(data["total"].GetInt(), 2);
  EXPECT_EQ(data["pageSize"].GetInt(), 1);
  ASSERT_EQ(data["items"].Size(), 1u);
  list = Call(reader_, "GET", "/api/ledger/annexes?dataType=1&dataId=" + row);
  ASSERT_EQ(list.json["data"]["items"].Size(), 2u) << list.raw.body;
  // rapidjson keeps members in the order they were sent, so this checks the order of the keys as
  // well as their names.
  std::vector<std::string> keys;
  for (const auto& member : list.json["data"]["items"][0].GetObject())
    keys.emplace_back(member.name.GetString());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "filename", "filepath", "accountName", "acountId",
                                            "createTime"}));
  // A set, so the test does not depend on the order in which the two annexes are listed.
  std::set<std::string> files;
  for (const auto& item : list.json["data"]["items"].GetArray()) {
    files.insert(std::string(item["filename"].GetString()) + " " + item["filepath"].GetString());
    // The reader asks, but the account shown is the writer, who attached both files.
    EXPECT_EQ(item["acountId"].GetString(), writer_.encryptedId);
    EXPECT_STREQ(item["accountName"].GetString(), "用户writer");
  }
  EXPECT_EQ(files, (std::set<std::string>{"回款凭证.pdf hetongwenjian/2026/回款凭证.pdf",
                                          "银行回单.pdf /public/123proof.pdf"}));
  // The list of returns must show the same count as the annexes themselves.
  ApiAnswer returns = Call(reader_, "GET", "/api/ledger/contract/returns?contractId=" + contract_);
  EXPECT_EQ(returns.json["data"]["items"][0]["annexes"].GetInt(), 2) << returns.raw.body;

  // Deleting one keeps the count right; both writes are in the contract's history.
  ApiAnswer deleted = Call(writer_, "DELETE", "/api/ledger/annex", Body({{"id", first}}));
  ASSERT_EQ(deleted.Code(), 0) << deleted.raw.body;
  EXPECT_EQ(deleted.Msg(), "删除成功");
  EXPECT_EQ(ReturnAnnexes(row), "1");
  // Repeating the delete must find nothing, and the history below must then hold a single
  // deleteAnnex.
  EXPECT_EQ(Call(writer_, "DELETE", "/api/ledger/annex", Body({{"id", first}})).Msg(),
            "未找到附件");
  // The pattern leaves out the entries of other operations, and ordering by id puts the writes in
  // the order they happened.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(operation ORDER BY id) FROM cm_ledger_history WHERE "
                   "operation LIKE '%Annex' and contract_id=" +
                   Decimal(contract_)),
            "addAnnex,addAnnex,deleteAnnex");

  // Contract files and proofs of payments; contracts keep no count of their files.
  const std::string spend = NewContract(admin_, "E-1", 2, "50.00");
  // Payments belong to expenditure contracts, type 2, so the fixture's income contract cannot
  // serve here.
  const std::string payment = NewMoneyRow(spend, "payment");
  // The kind decides what dataId refers to: a contract for 4 and 6, a payment for 5.
  ASSERT_EQ(Attach(writer_, 4, contract_, "合同.pdf").Code(), 0);
  ASSERT_EQ(Attach(writer_, 6, spend, "采购合同.pdf").Code(), 0);
  ASSERT_EQ(Attach(writer_, 5, payment, "付款凭证.pdf").Code(), 0);
  EXPECT_EQ(Scalar("SELECT annexes FROM cm_contracts_paid WHERE id=" + Decimal(payment)), "1");
  EXPECT_EQ(Call(reader_, "GET", "/api/ledger/annexes?dataType=4&dataId=" + contract_)
                .json["data"]["total"]
                .GetInt(),
            1);
  ExpectSoundLedger();

  // Deleting an owner takes its annexes with it.
  ASSERT_EQ(Call(writer_, "DELETE", "/api/ledger/contract/payment",
                 Body({{"id", payment}, {"contractId", spend}}))
                .Code(),
            0);
  ASSERT_EQ(Call(writer_, "DELETE", "/api/ledger/contract", Body({{"id", spend}})).Code(), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_annex WHERE data_type IN (5, 6)"), "0");
  // Two remain: the return's annex from the upload, since the one added by path was deleted, and
  // the file of the income contract.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_annex WHERE data_type IN (1, 4)"), "2");
  ExpectSoundLedger();
}

// What the annex routes refuse, each writing nothing, and who may use them.
TEST_F(LedgerAnnexHttpTest, RefusalsAndRights) {
  const std::string row = NewMoneyRow(contract_);
  const std::string spend = NewContract(admin_, "E-2", 2, "50.00");
  const std::string closed = NewContract(admin_, "Z", 1, "100.00");
  // The return and its annex must exist before the contract is closed, because a closed contract
  // refuses new annexes.
  const std::string closedRow = NewMoneyRow(closed);
  ApiAnswer kept = Attach(writer_, 1, closedRow, "kept.pdf");
  ASSERT_EQ(kept.Code(), 0) << kept.raw.body;
  const std::string keptAnnex = kept.json["data"]["id"].GetString();
  ASSERT_EQ(Call(admin_, "POST", "/api/ledger/contract/close", Body({{"id", closed}})).Code(), 0);
  const std::string upload = StoredUpload("/public/9proof.pdf");
  // Joins three numbers into one text: annex rows, the sum of the returns' counts, and history
  // rows. A refusal that wrote to one of these would change the text.
  auto written = [] {
    return Scalar(
        "SELECT CONCAT_WS('|', (SELECT COUNT(*) FROM cm_annex), (SELECT SUM(annexes) "
        "FROM cm_contracts_return), (SELECT COUNT(*) FROM cm_ledger_history))");
  };
  // Taken after the setup writes, so a later difference can come only from the requests under
  // test.
  const std::string before = written();

  const std::string kinds =
      "dataType: 附件类型应为1(回款证明)、4(收入合同文件)、5(支出证明)或6(支出合同文件).";
  const std::string badPath = "path: 应为hetongwenjian/下的对象路径,不含..,不超过255个字符.";
  // Starts with the quote that closes a value, so it must follow a body whose last text is still
  // open, such as "name":"a.pdf. After an open uploadId it yields a body with both sources.
  const std::string okPath = R"(","path":"hetongwenjian/a.pdf"})";
  // A body and the exact message it must get. Limits are tested from outside: a name of 65
  // characters against 64, and a path of 14 + 250 = 264 against 255.
  struct Refusal {
    std::string body, msg;
  } refusals[] = {
      {R"({"dataId":")" + row + R"(","name":"a.pdf)" + okPath, "dataType: 附件类型不能为空."},
      {AnnexBody(2, row, "a.pdf", "path", "hetongwenjian/a.pdf"), kinds},
      {AnnexBody(3, row, "a.pdf", "path", "hetongwenjian/a.pdf"), kinds},
      {AnnexBody(7, row, "a.pdf", "path", "hetongwenjian/a.pdf"), kinds},
      {R"({"dataType":"1","dataId":")" + row + R"(","name":"a.pdf)" + okPath, kinds},
      {R"({"dataType":1,"name":"a.pdf)" + okPath, "dataId: 所属记录ID不能为空."},
      {AnnexBody(1, "nonsense", "a.pdf", "path", "hetongwenjian/a.pdf"), "未找到回款"},
      {AnnexBody(5, row, "a.pdf", "path", "hetongwenjian/a.pdf"), "未找到支付"},
      {AnnexBody(4, web::EncryptId(999999), "a.pdf", "path", "hetongwenjian/a.pdf"), "未找到合同"},
      {AnnexBody(4, spend, "a.pdf", "path", "hetongwenjian/a.pdf"),
       "dataType: 附件类型与所属记录不符."},
      {AnnexBody(6, contract_, "a.pdf", "path", "hetongwenjian/a.pdf"),
       "dataType: 附件类型与所属记录不符."},
      {AnnexBody(1, row, "", "path", "hetongwenjian/a.pdf"), "name: 文件名不能为空."},
      {AnnexBody(1, row, std::string(65, 'n'), "path", "hetongwenjian/a.pdf"),
       "name: 文件名不能超过64个字符."},
      {R"({"dataType":1,"dataId":")" + row + R"(","name":"a.pdf"})",
       "uploadId: uploadId与path应给出且只给出其一."},
      {R"({"dataType":1,"dataId":")" + row + R"(","name":"a.pdf","uploadId":")" + upload + okPath,
       "uploadId: uploadId与path应给出且只给出其一."},
      {AnnexBody(1, row, "a.pdf", "uploadId", web::EncryptId(999999)),
       "uploadId: 未找到上传的文件."},
      {AnnexBody(1, row, "a.pdf", "uploadId", "nonsense"), "uploadId: 未找到上传的文件."},
      {AnnexBody(1, row, "a.pdf", "path", "other/a.pdf"), badPath},
      {AnnexBody(1, row, "a.pdf", "path", "/hetongwenjian/a.pdf"), badPath},
      {AnnexBody(1, row, "a.pdf", "path", "hetongwenjian/"), badPath},
      {AnnexBody(1, row, "a.pdf", "path", "hetongwenjian/../secret.pdf"), badPath},
      {AnnexBody(1, row, "a.pdf", "path", "hetongwenjian/" + std::string(250, 'p')), badPath},
      {AnnexBody(1, closedRow, "a.pdf", "path", "hetongwenjian/a.pdf"), "合同已关闭"},
      {R"({"dataType":1,"dataId":")" + row + R"(","name":12,"path":"hetongwenjian/a.pdf"})",
       "解析参数出错"},
  };
  // The writer holds the contract rights, so these refusals come from the body or the state of the
  // contract and not from missing rights.
  for (const Refusal& r : refusals) {
    ApiAnswer a = Call(writer_, "POST", "/api/ledger/annex", r.body);
    EXPECT_EQ(a.Code(), -1) << r.body;
    EXPECT_EQ(a.Msg(), r.msg) << r.body << " -> " << a.raw.body;
  }
  // The writer may delete annexes elsewhere, as the first test shows; here the closed contract
  // stops it.
  EXPECT_EQ(Call(writer_, "DELETE", "/api/ledger/annex", Body({{"id", keptAnnex}})).Msg(),
            "合同已关闭");
  EXPECT_EQ(Call(writer_, "DELETE", "/api/ledger/annex", "{}").Msg(), "id: 附件ID不能为空.");
  // Listing turns down an unknown kind with the same message as attaching.
  EXPECT_EQ(Call(writer_, "GET", "/api/ledger/annexes?dataType=2&dataId=" + row).Msg(), kinds);
  EXPECT_EQ(
      Call(writer_, "GET", "/api/ledger/annexes?dataType=1&dataId=" + row + "&pageSize=101").Msg(),
      "pageSize: 每页条数为1到100.");
  // One comparison covers the whole run of refusals above.
  EXPECT_EQ(written(), before);

  // Rights of the owner's bid section: the reader reads, the member of no bid section sees
  // nothing, the admin of another project finds nothing.
  enum Outcome { ok, denied, unknown };
  const std::string list = "/api/ledger/annexes?dataType=1&dataId=" + row;
  // A request sent as one account. who points at an account of the fixture, which outlives the
  // table.
  struct Case {
    const Account* who;
    std::string method, target, body;
    Outcome expected;
  } cases[] = {
      {&reader_, "GET", list, "", ok},
      {&reader_, "POST", "/api/ledger/annex",
       AnnexBody(1, row, "r.pdf", "path", "hetongwenjian/r.pdf"), denied},
      {&reader_, "DELETE", "/api/ledger/annex", Body({{"id", keptAnnex}}), denied},
      {&outsider_, "GET", list, "", denied},
      // Rights are decided before the kind is matched to its owner: a kind that does not fit
      // tells nothing about the owner to one without rights there.
      {&outsider_, "POST", "/api/ledger/annex",
       AnnexBody(4, spend, "k.pdf", "path", "hetongwenjian/k.pdf"), denied},
      {&outsider_, "POST", "/api/ledger/annex",
       AnnexBody(1, row, "o.pdf", "path", "hetongwenjian/o.pdf"), denied},
      {&foreign_, "GET", list, "", unknown},
      {&foreign_, "POST", "/api/ledger/annex",
       AnnexBody(1, row, "f.pdf", "path", "hetongwenjian/f.pdf"), unknown},
      {&foreign_, "DELETE", "/api/ledger/annex", Body({{"id", keptAnnex}}), unknown},
      {&admin_, "GET", list, "", ok},
  };
  for (const Case& c : cases) {
    ApiAnswer a = Call(*c.who, c.method, c.target, c.body);
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body + " -> " + a.raw.body);
    // Missing rights show in the HTTP status, 403. An owner in another project answers 200 with
    // code -1, like a record that does not exist.
    EXPECT_EQ(a.raw.status, c.expected == denied ? 403 : 200);
    EXPECT_EQ(a.Code(), c.expected == ok ? 0 : -1);
    if (c.expected == denied) {
      // The reader's delete names an annex of the closed contract, yet the answer is about rights,
      // so rights are decided before the closed state.
      EXPECT_EQ(a.Msg(), "没有权限");
    } else if (c.expected == unknown) {
      // Just the beginning is compared, since the rest names the kind of record, which differs
      // between routes.
      EXPECT_TRUE(a.Msg().starts_with("未找到")) << a.Msg();
    }
  }
  // A request without a token gets 401, apart from the 403 of an account that lacks the rights.
  EXPECT_EQ(CallApi("GET", list, test::JsonHeaders()).raw.status, 401);
  // The rows expected to succeed are reads, so the state from before the refusals must still hold.
  EXPECT_EQ(written(), before);
}

// Many clerks attaching proofs to one return at once, past what a small count column holds: the
// count equals the rows.
TEST_F(LedgerAnnexHttpTest, ConcurrentAddsLoseNothing) {
  const std::string row = NewMoneyRow(contract_);
  // A second return of the same contract, so concurrent adds meet on one owner and also on two
  // owners under one contract.
  const std::string other = NewMoneyRow(contract_);
  std::atomic<int> failed{0};
  std::vector<std::thread> clerks;
  for (int i = 0; i < 12; ++i)
    clerks.emplace_back([&, i] {
      for (int n = 0; n < 12; ++n) {
        const std::string name = "p" + std::to_string(i) + "-" + std::to_string(n) + ".pdf";
        // n % 6 is 0 for n = 0 and 6, so a clerk sends 2 files to other and 10 to row. Twelve
        // clerks make 24 and 120. Odd clerks act as the admin and even ones as the writer.
        if (Attach(i % 2 ? admin_ : writer_, 1, n % 6 ? row : other, name).Code() != 0) ++failed;
      }
    });
  for (auto& clerk : clerks) clerk.join();
  // No add may be turned away because others were running; a lost request would also spoil the
  // counts below.
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(ReturnAnnexes(row), "120");
  EXPECT_EQ(ReturnAnnexes(other), "24");
  // Counts the rows themselves, so a stored count that drifted from them would show.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_annex WHERE data_type=1 and data_id=" + Decimal(row)),
            "120");
  ExpectSoundLedger();
}

// A repeated keyed attach writes once and answers as the first did.
TEST_F(LedgerAnnexHttpTest, RepeatedKeysWriteOnce) {
  const std::string row = NewMoneyRow(contract_);
  const std::string body = AnnexBody(1, row, "k.pdf", "path", "hetongwenjian/k.pdf");
  // Builds its own headers because Call has no way to pass an extra one.
  auto keyed = [&](const std::string& key, const std::string& sent) {
    test::Headers headers = test::JsonHeaders(writer_.token);
    headers.emplace_back("Idempotency-Key", key);
    return CallApi("POST", "/api/ledger/annex", headers, sent);
  };
  ApiAnswer first = keyed("annex-1", body);
  ASSERT_EQ(first.Code(), 0) << first.raw.body;
  ApiAnswer again = keyed("annex-1", body);
  // The whole body must match, including the new annex's id, which a second write would not
  // repeat.
  EXPECT_EQ(again.raw.body, first.raw.body);
  EXPECT_EQ(again.raw.Header("Idempotent-Replayed"), "true");
  // The added space leaves the JSON meaning the same but changes the text, and the key is then
  // refused with 422. A key is tied to the exact body first sent with it.
  EXPECT_EQ(keyed("annex-1", body + " ").raw.status, 422);
  // Three requests were sent under one key, and one annex is there.
  EXPECT_EQ(ReturnAnnexes(row), "1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cm_annex"), "1");
  ExpectSoundLedger();
}

}  // namespace
}  // namespace cm
