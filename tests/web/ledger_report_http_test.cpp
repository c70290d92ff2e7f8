// The ledger's reconciliation report through HTTP against the running server and the real
// database: the figures of a small ledger (exact sums, an over-paid contract, a stored total that
// disagrees with its rows), which bid sections each caller sees, and the workbook as openpyxl
// reads it back (sheets, header, frozen pane, number format, SUM formulas and their values).
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/api_client.h"
#include "support/ledger_requests.h"
#include "support/python.h"
#include "support/sql_values.h"
#include "support/test_env.h"
#include "web/utils/utils.h"

namespace cm {
namespace {

using test::ApiAnswer;
using test::CallApi;
using test::Scalar;

constexpr std::int64_t kProject = 73;
constexpr std::int64_t kOtherProject = 74;
constexpr std::string_view kXlsxType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

struct Account {
  std::string token;
  std::string encryptedId;
};

Account MakeAccount(const std::string& role, std::int64_t project, bool admin) {
  const std::string name = "report" + role + std::to_string(getpid());
  Account account;
  account.token = test::LoginAs(name, "secret1");
  test::ExecSql("UPDATE cm_project_account SET project_id=" + std::to_string(project) +
                ", is_admin=" + (admin ? "1" : "0") +
                ", enable=1, bidsection_ids='' WHERE account='" + name + "'");
  account.encryptedId = web::EncryptId(
      test::ScalarInt("SELECT id FROM cm_project_account WHERE account='" + name + "'"));
  return account;
}

std::string Fields(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body = "{";
  for (const auto& [key, value] : fields) {
    if (body.size() > 1) body += ',';
    body += "\"" + key + "\":\"" + value + "\"";
  }
  return body + "}";
}

std::string Decrypted(const std::string& encrypted) {
  return std::to_string(web::GetDecryptId(encrypted).value);
}

// The report in one line per bid section: its name, its totals (type:count:price:settled:
// remaining) and its contracts (code:type:price:returned:paid:remaining:status plus O for over
// and M for mismatch).
std::vector<std::string> Summary(const rapidjson::Value& data) {
  std::vector<std::string> lines;
  for (const auto& bid : data["bidsections"].GetArray()) {
    std::string line = bid["name"].GetString();
    for (const auto& t : bid["totals"].GetArray())
      line += " | " + std::to_string(t["contractsType"].GetInt()) + ":" +
              std::to_string(t["count"].GetInt()) + ":" + t["price"].GetString() + ":" +
              t["settled"].GetString() + ":" + t["remaining"].GetString();
    for (const auto& c : bid["contracts"].GetArray())
      line += std::string(" | ") + c["code"].GetString() + ":" +
              std::to_string(c["contractsType"].GetInt()) + ":" + c["price"].GetString() + ":" +
              c["returned"].GetString() + ":" + c["paid"].GetString() + ":" +
              c["remaining"].GetString() + ":" + std::to_string(c["status"].GetInt()) +
              (c["over"].GetBool() ? "O" : "") + (c["mismatch"].GetBool() ? "M" : "");
    lines.push_back(line);
  }
  return lines;
}

class LedgerReportHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadTestSettings();
    test::ClearTables({"cm_tree", "cm_bidsection", "cm_tree_contracts", "cm_contracts",
                       "cm_contracts_return", "cm_contracts_paid", "cm_bid_account",
                       "cm_permission_account", "cm_ledger_history", "cm_idempotency_key"});
    test::MarkSectionsEditedByHand();
    admin_ = MakeAccount("admin", kProject, true);
    reader_ = MakeAccount("reader", kProject, false);
    outsider_ = MakeAccount("outsider", kProject, false);
    foreign_ = MakeAccount("foreign", kOtherProject, true);

    first_ = NewBidsection("一标段");
    second_ = NewBidsection("二:标段/[x]");  // no valid sheet name as it stands
    ASSERT_FALSE(first_.empty() || second_.empty());
    // The reader reads the first bid section; the outsider is a member of it without any right.
    for (const Account* member : {&reader_, &outsider_})
      ASSERT_EQ(Call(admin_, "POST", "/api/ledger/member",
                     Fields({{"bidsectionId", first_}, {"accountId", member->encryptedId}}))
                    .Code(),
                0);
    ASSERT_EQ(Call(admin_, "POST", "/api/ledger/permission",
                   R"({"bidsectionId":")" + first_ + R"(","accountId":")" + outsider_.encryptedId +
                       R"(","contractAccess":0})")
                  .Code(),
              0);

    const std::string sr1 = NewContract(first_, "SR-1", 1, "1000.00");
    const std::string sr2 = NewContract(first_, "SR-2", 1, "500");
    const std::string zc1 = NewContract(first_, "ZC-1", 2, "300.00");
    const std::string zc2 = NewContract(first_, "ZC-2", 2, "200.00");
    const std::string x1 = NewContract(second_, "X-1", 1, "99.99");
    ASSERT_FALSE(sr1.empty() || sr2.empty() || zc1.empty() || zc2.empty() || x1.empty());
    firstIncome_ = sr1;
    AddMoney("return", sr1, "250.10");
    AddMoney("return", sr1, "0.20");
    AddMoney("payment", zc1, "300.00");
    // The service refuses both states, so they are written directly: ZC-2 over-paid with a row
    // that matches its total, SR-2 with a total that no row backs.
    test::ExecSql(
        "INSERT INTO cm_contracts_paid (contracts_id, project_id, bidsection_id, time, "
        "price, create_time) VALUES (" +
        Decrypted(zc2) + ", " + std::to_string(kProject) + ", " + Decrypted(first_) +
        ", NOW(), 250.00, NOW())");
    test::ExecSql("UPDATE cm_contracts SET paid = 250.00, status = 1 WHERE id = " + Decrypted(zc2));
    test::ExecSql("UPDATE cm_contracts SET returned = 10.00 WHERE id = " + Decrypted(sr2));
  }

  static ApiAnswer Call(const Account& who, const std::string& method, const std::string& target,
                        const std::string& body = "") {
    return CallApi(method, target, test::JsonHeaders(who.token), body);
  }
  std::string NewBidsection(const std::string& name) {
    ApiAnswer a = Call(admin_, "POST", "/api/ledger/bidsection",
                       Fields({{"parentId", web::EncryptId(0)}, {"name", name}}));
    EXPECT_EQ(a.Code(), 0) << a.raw.body;
    return a.Code() == 0 ? a.json["data"]["bidsectionId"].GetString() : "";
  }
  // A contract under a new section of the bid section's tree of its type.
  std::string NewContract(const std::string& bid, const std::string& code, int type,
                          const std::string& price) {
    const std::string parent = web::EncryptId(test::ScalarInt(
        "SELECT tree_id FROM cm_tree_contracts WHERE bidsection_id=" + Decrypted(bid) +
        " and tree_type=" + std::to_string(type) + " and depth=1 ORDER BY id LIMIT 1"));
    ApiAnswer a = Call(admin_, "POST", "/api/ledger/contract",
                       R"({"bidsectionId":")" + bid + R"(","parentId":")" + parent +
                           R"(","name":"合同)" + code + R"(","code":")" + code + R"(","price":")" +
                           price + R"(","contractsType":)" + std::to_string(type) + "}");
    EXPECT_EQ(a.Code(), 0) << a.raw.body;
    return a.Code() == 0 ? a.json["data"]["id"].GetString() : "";
  }
  void AddMoney(const std::string& kind, const std::string& contract, const std::string& price) {
    ApiAnswer a =
        Call(admin_, "POST", "/api/ledger/contract/" + kind,
             test::MoneyBody({.contractId = contract, .price = price, .time = "2026-05-20"}));
    EXPECT_EQ(a.Code(), 0) << a.raw.body;
  }

  Account admin_, reader_, outsider_, foreign_;
  std::string first_, second_, firstIncome_;
};

TEST_F(LedgerReportHttpTest, FiguresAreExactAndFlagged) {
  ApiAnswer a = Call(admin_, "GET", "/api/ledger/report");
  ASSERT_EQ(a.Code(), 0) << a.raw.body;
  const std::vector<std::string> expected = {
      "一标段 | 1:2:1500.00:260.30:1239.70 | 2:2:500.00:550.00:-50.00"
      " | SR-1:1:1000.00:250.30:0.00:749.70:0 | SR-2:1:500.00:10.00:0.00:490.00:0M"
      " | ZC-1:2:300.00:0.00:300.00:0.00:1 | ZC-2:2:200.00:0.00:250.00:-50.00:1O",
      "二:标段/[x] | 1:1:99.99:0.00:99.99 | 2:0:0.00:0.00:0.00"
      " | X-1:1:99.99:0.00:0.00:99.99:0",
  };
  EXPECT_EQ(Summary(a.json["data"]), expected) << a.raw.body;
  // Ids are encrypted as everywhere.
  const auto& bids = a.json["data"]["bidsections"];
  ASSERT_EQ(bids.Size(), 2u);
  EXPECT_EQ(bids[0]["bidsectionId"].GetString(), first_);
  EXPECT_EQ(bids[1]["bidsectionId"].GetString(), second_);
  EXPECT_EQ(bids[0]["contracts"][0]["id"].GetString(), firstIncome_);

  // One bid section by its id: the same figures for it alone.
  ApiAnswer one = Call(admin_, "GET", "/api/ledger/report?bidsectionId=" + second_);
  ASSERT_EQ(one.Code(), 0) << one.raw.body;
  EXPECT_EQ(Summary(one.json["data"]), std::vector<std::string>{expected[1]});

  ApiAnswer unknownKey = Call(admin_, "GET", "/api/ledger/report?page=1");
  EXPECT_EQ(unknownKey.Code(), -1);
  EXPECT_EQ(unknownKey.Msg(), "解析参数出错");
}

// Which bid sections each caller gets from both routes. The reader holds the access right in the
// first bid section only, the outsider is a member of it without rights, the foreign admin is of
// another project.
TEST_F(LedgerReportHttpTest, EachCallerSeesWhatItMayRead) {
  // The foreign admin's project has a bid section of its own: it sees that one, and only that.
  ASSERT_EQ(Call(foreign_, "POST", "/api/ledger/bidsection",
                 Fields({{"parentId", web::EncryptId(0)}, {"name", "外项目标段"}}))
                .Code(),
            0);
  const std::string denied = "403 没有权限";
  const std::string unknown = "未找到标段";
  struct Case {
    std::string name;
    const Account* who;
    std::string query;
    std::string outcome;  // the bid sections' names joined with ",", or a refusal
  };
  const std::vector<Case> cases = {
      {"admin, all", &admin_, "", "一标段,二:标段/[x]"},
      {"admin, one", &admin_, "?bidsectionId=" + first_, "一标段"},
      {"reader, all", &reader_, "", "一标段"},
      {"reader, its own", &reader_, "?bidsectionId=" + first_, "一标段"},
      {"reader, another", &reader_, "?bidsectionId=" + second_, denied},
      {"outsider, all", &outsider_, "", ""},
      {"outsider, without the right", &outsider_, "?bidsectionId=" + first_, denied},
      {"foreign admin, all of its project", &foreign_, "", "外项目标段"},
      {"foreign admin, another project's", &foreign_, "?bidsectionId=" + first_, unknown},
      {"no such bid section", &admin_, "?bidsectionId=" + web::EncryptId(987654), unknown},
      {"not an id", &admin_, "?bidsectionId=xyz", unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiAnswer a = Call(*c.who, "GET", "/api/ledger/report" + c.query);
    std::string got;
    if (a.raw.status == 403) {
      got = "403 " + a.Msg();
    } else if (a.Code() != 0) {
      got = a.Msg();
    } else {
      for (const auto& bid : a.json["data"]["bidsections"].GetArray())
        got += (got.empty() ? "" : ",") + std::string(bid["name"].GetString());
    }
    EXPECT_EQ(got, c.outcome) << a.raw.body;

    // The export is refused alike, and otherwise answers a workbook.
    test::HttpResponse x = test::HttpRequest("GET", "/api/ledger/report/export" + c.query,
                                             {{"Authorization", "Bearer " + c.who->token}});
    if (c.outcome == denied) {
      EXPECT_EQ(x.status, 403);
    } else if (c.outcome == unknown) {
      EXPECT_EQ(x.status, 200);
      EXPECT_NE(x.body.find(unknown), std::string::npos) << x.body;
    } else {
      EXPECT_EQ(x.status, 200);
      EXPECT_EQ(x.Header("Content-Type"), kXlsxType);
    }
  }
  EXPECT_EQ(CallApi("GET", "/api/ledger/report").raw.status, 401);
  EXPECT_EQ(test::HttpRequest("GET", "/api/ledger/report/export").status, 401);
}

// Every sheet as openpyxl reads it: title, frozen pane, then each row's cells as texts (amounts
// with two decimals, a formula as "=SUM(...) -> its cached value"), with the number formats of
// the amount cells.
constexpr std::string_view kReadBack = R"(
import sys, json, openpyxl
formulas = openpyxl.load_workbook(sys.argv[1])
values = openpyxl.load_workbook(sys.argv[1], data_only=True)
def text(v):
    if v is None: return ""
    if isinstance(v, (int, float)): return "%.2f" % v
    return str(v)
out = []
for ws in formulas.worksheets:
    rows, formats = [], set()
    for row in ws.iter_rows():
        cells = []
        for c in row:
            if c.data_type == "f":
                cells.append(c.value + " -> " + text(values[ws.title][c.coordinate].value))
            else:
                cells.append(text(c.value))
            if c.row > 1 and c.column in (4, 5, 6):
                formats.add(c.data_type + " " + c.number_format)
        rows.append(" | ".join(cells))
    out.append({"title": ws.title, "freeze": ws.freeze_panes, "rows": rows,
                "formats": sorted(formats)})
print(json.dumps(out, ensure_ascii=False))
)";

struct ReadSheet {
  std::string title;
  std::string freeze;
  std::vector<std::string> rows;
  std::vector<std::string> formats;
};

std::vector<ReadSheet> ReadWorkbook(const std::string& bytes) {
  test::TempPath file(".xlsx");
  file.Write(bytes);
  test::PythonRun run = test::RunPython(kReadBack, file.Path());
  EXPECT_EQ(run.status, 0) << run.output;
  rapidjson::Document doc;
  doc.Parse(run.output.c_str());
  std::vector<ReadSheet> sheets;
  if (!doc.IsArray()) {
    ADD_FAILURE() << run.output;
    return sheets;
  }
  for (const auto& s : doc.GetArray()) {
    ReadSheet sheet{
        s["title"].GetString(), s["freeze"].IsString() ? s["freeze"].GetString() : "", {}, {}};
    for (const auto& r : s["rows"].GetArray()) sheet.rows.push_back(r.GetString());
    for (const auto& f : s["formats"].GetArray()) sheet.formats.push_back(f.GetString());
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

const std::string kHeader =
    "类型 | 合同编号 | 合同名称 | 合同金额 | 已回款/已支付 | 未回/未付 | 状态 | 超额 | 不符";

TEST_F(LedgerReportHttpTest, WorkbookReadsBackWithFormulasAndFormats) {
  test::HttpResponse x = test::HttpRequest("GET", "/api/ledger/report/export",
                                           {{"Authorization", "Bearer " + admin_.token}});
  ASSERT_EQ(x.status, 200) << x.body;
  EXPECT_EQ(x.Header("Content-Type"), kXlsxType);
  EXPECT_EQ(x.Header("Content-Disposition"),
            "attachment; filename=\"ledger-report.xlsx\"; "
            "filename*=UTF-8''%E5%AF%B9%E8%B4%A6%E6%8A%A5%E8%A1%A8.xlsx");

  const std::vector<ReadSheet> sheets = ReadWorkbook(x.body);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].title, "一标段");
  EXPECT_EQ(sheets[1].title, "二_标段__x_");
  const std::vector<std::string> first = {
      kHeader,
      "收入合同 | SR-1 | 合同SR-1 | 1000.00 | 250.30 | 749.70 | 履约中 |  | ",
      "收入合同 | SR-2 | 合同SR-2 | 500.00 | 10.00 | 490.00 | 履约中 |  | 是",
      "收入合同合计 |  | 共2份 | =SUM(D2:D3) -> 1500.00 | =SUM(E2:E3) -> 260.30 | "
      "=SUM(F2:F3) -> 1239.70 |  |  | ",
      "支出合同 | ZC-1 | 合同ZC-1 | 300.00 | 300.00 | 0.00 | 已结清 |  | ",
      "支出合同 | ZC-2 | 合同ZC-2 | 200.00 | 250.00 | -50.00 | 已结清 | 是 | ",
      "支出合同合计 |  | 共2份 | =SUM(D5:D6) -> 500.00 | =SUM(E5:E6) -> 550.00 | "
      "=SUM(F5:F6) -> -50.00 |  |  | ",
  };
  const std::vector<std::string> second = {
      kHeader,
      "收入合同 | X-1 | 合同X-1 | 99.99 | 0.00 | 99.99 | 履约中 |  | ",
      "收入合同合计 |  | 共1份 | =SUM(D2:D2) -> 99.99 | =SUM(E2:E2) -> 0.00 | "
      "=SUM(F2:F2) -> 99.99 |  |  | ",
      "支出合同合计 |  | 共0份 | 0.00 | 0.00 | 0.00 |  |  | ",
  };
  EXPECT_EQ(sheets[0].rows, first);
  EXPECT_EQ(sheets[1].rows, second);
  for (const ReadSheet& sheet : sheets) {
    SCOPED_TRACE(sheet.title);
    EXPECT_EQ(sheet.freeze, "A2");
    // Amounts are numbers or formulas, all shown with two decimals.
    EXPECT_EQ(sheet.formats, (std::vector<std::string>{"f 0.00", "n 0.00"}));
  }

  // Without any bid section to show: one sheet with the header only.
  test::HttpResponse none = test::HttpRequest("GET", "/api/ledger/report/export",
                                              {{"Authorization", "Bearer " + outsider_.token}});
  ASSERT_EQ(none.status, 200) << none.body;
  const std::vector<ReadSheet> empty = ReadWorkbook(none.body);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].title, "对账");
  EXPECT_EQ(empty[0].rows, std::vector<std::string>{kHeader});
  EXPECT_EQ(empty[0].freeze, "A2");
}

}  // namespace
}  // namespace cm
