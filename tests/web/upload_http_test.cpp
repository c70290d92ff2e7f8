// Contract documents through HTTP against the running server: upload, attach to a section,
// the section view's document slots, and the download.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/api_client.h"
#include "support/test_env.h"
#include "web/utils/utils.h"

namespace cm {
namespace {

namespace fs = std::filesystem;
using test::Headers;

using Answer = test::ApiAnswer;
using test::CallApi;

// The directory the server serves /public from and writes uploads into.
fs::path WebDir() {
  // An unset variable and an empty one both fall back to web under the current directory. The
  // tests look at stored files on disk through this path, so it has to be the directory the
  // running server uses.
  const char* dir = std::getenv("CM_TEST_WEB_DIR");
  return dir && *dir ? fs::path(dir) : fs::current_path() / "web";
}

std::string ReadFile(const fs::path& path) {
  // Binary mode keeps every byte as stored. A path that cannot be opened gives an empty string, so
  // a missing file shows up as a failed comparison and not as an exception.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t PublicFileCount() {
  std::size_t n = 0;
  // The scan does not descend into subdirectories. The number only has meaning as a before and
  // after pair around one request, so nothing else may write to the directory meanwhile.
  for (const auto& entry : fs::directory_iterator(WebDir() / "public"))
    n += entry.is_regular_file();
  return n;
}

std::string Unique(std::string_view stem) {
  static std::atomic<int> counter{0};
  // The "n" separates the process id digits from the counter: process 1234567 gets "up34567n0" and
  // then "up34567n1" for the stem "up". Without it, 12 followed by 3 and 1 followed by 23 would
  // give the same name.
  return std::string(stem) + std::to_string(getpid() % 100000) + "n" + std::to_string(counter++);
}

// A multipart form with one part; filename nullopt makes it a plain value part.
std::string OnePartForm(std::string_view field, std::optional<std::string_view> filename,
                        std::string_view type, std::string_view data) {
  std::string body = "--UpLoAdBoUnDaRy\r\nContent-Disposition: form-data; name=\"";
  body.append(field).append("\"");
  // The name goes in unescaped, so backslashes and NUL bytes reach the server exactly as the
  // caller wrote them. An empty name still sends filename="", which is a different case from
  // leaving the parameter out.
  if (filename) body.append("; filename=\"").append(*filename).append("\"");
  body += "\r\n";
  if (!type.empty()) body.append("Content-Type: ").append(type).append("\r\n");
  // The blank line ends the part headers. The CRLF after the data belongs to the closing
  // delimiter, so the stored file must equal the data without it.
  body.append("\r\n").append(data).append("\r\n--UpLoAdBoUnDaRy--\r\n");
  return body;
}

Answer Upload(std::string_view body) {
  // The boundary here must match the one written by OnePartForm. No token is sent: uploads in
  // these tests work without a login, unlike attaching.
  return CallApi("POST", "/api/upload",
                 {{"Content-Type", "multipart/form-data; boundary=UpLoAdBoUnDaRy"}}, body);
}

Answer UploadFile(std::string_view filename, std::string_view type, std::string_view data) {
  return Upload(OnePartForm("file", filename, type, data));
}

// Bytes that a careless parser or a text-mode write would damage.
std::string BinaryContent() {
  // The boundary text appears once after a bare LF and once after a bare CR. Only CRLF in front of
  // it makes a delimiter, so a parser that accepts less would cut the file short here.
  std::string data = "%PDF-1.4\n--UpLoAdBoUnDaRy\r--UpLoAdBoUnDaRy without CRLF before it\r\n";
  // 7 and 256 have no common factor, so the sequence 0, 7, 14 and so on passes through all 256
  // byte values, 16 times each in 4096 steps. NUL, CR and LF are therefore included.
  for (int i = 0; i < 4096; ++i) data.push_back(static_cast<char>(i * 7 % 256));
  return data;
}

struct UploadRow {
  std::string name, path, ext;
  // The default of -1 tells a missing row from an uploaded one, which is recorded with tree_id 0.
  std::int64_t tree_id = -1;
};

UploadRow ReadUploadRow(std::int64_t id) {
  auto rs =
      test::TestEngine().Query("SELECT name, path, ext, tree_id FROM cm_upload WHERE id = ?", {id});
  EXPECT_FALSE(rs.err) << rs.err.Text();
  // A failed query or an absent row gives the default record, whose empty strings then fail the
  // caller's comparisons.
  if (rs.err || rs.value.rows.empty()) return {};
  const auto& row = rs.value.rows[0];
  return {row[0].value_or(""), row[1].value_or(""), row[2].value_or(""),
          std::atoll(row[3].value_or("-1").c_str())};
}

// One login serves the whole suite: the token is fetched once and shared through a static pointer,
// and both Attach helpers need it. Each test makes its own sections and documents, so the tests do
// not depend on each other's rows.
class UploadHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::LoadTestSettings();
    // The directory must exist before the tests scan it, because directory_iterator throws on a
    // missing path.
    fs::create_directories(WebDir() / "public");
    token_ = new std::string(Login());
  }
  static void TearDownTestSuite() {
    delete token_;
    token_ = nullptr;
  }

  static std::string Login() {
    std::string token = test::LoginAs(Unique("up"), "secret1");
    EXPECT_FALSE(token.empty());
    return token;
  }

  // A section out of every tree view (its parent does not exist); its row id.
  static std::int64_t NewSection() {
    // Both document slots start at 0, the value the tests read as an empty slot.
    auto added = test::TestEngine().Exec(
        "INSERT INTO cm_tree_contracts (tree_id, parent_id, name, depth, serial, attribution, "
        "sort, contract_id, contract_id2, create_time) "
        "VALUES (0, -7001, 'upload test section', 3, 1, '', 0, 0, 0, NOW())",
        {});
    EXPECT_FALSE(added.err) << added.err.Text();
    auto id = static_cast<std::int64_t>(added.value.last_insert_id);
    // The section's tree_id is its own row id, which is known only after the insert, so the row
    // starts with 0 and is corrected here.
    test::ExecSql("UPDATE cm_tree_contracts SET tree_id = id WHERE id = " + std::to_string(id));
    return id;
  }

  // The first value is the PDF slot and the second the Excel slot. {-1, -1} means the row could
  // not be read, which differs from {0, 0} for a section without documents.
  static std::pair<std::int64_t, std::int64_t> Slots(std::int64_t section) {
    auto rs = test::TestEngine().Query(
        "SELECT contract_id, contract_id2 FROM cm_tree_contracts WHERE id = ?", {section});
    EXPECT_FALSE(rs.err);
    if (rs.err || rs.value.rows.empty()) return {-1, -1};
    return {std::atoll(rs.value.rows[0][0]->c_str()), std::atoll(rs.value.rows[0][1]->c_str())};
  }

  // Takes the body as raw text so that AttachRequestErrors can send incomplete or malformed JSON.
  // The overload below builds a well-formed body from a plain section id and a document id that is
  // already encrypted.
  static Answer Attach(const std::string& body) {
    return CallApi("POST", "/api/contract/file", test::JsonHeaders(*token_), body);
  }
  static Answer Attach(std::int64_t section, const std::string& document) {
    return Attach(R"({"id":")" + web::EncryptId(section) + R"(","contractId":")" + document +
                  R"("})");
  }

  // Uploads and checks the success answer; the encrypted document id.
  static std::string MustUpload(std::string_view filename, std::string_view type,
                                std::string_view data) {
    // The checks are non-fatal, so a failed upload is recorded and the caller still continues with
    // whatever the answer held as data.
    Answer up = UploadFile(filename, type, data);
    EXPECT_EQ(up.raw.status, 200);
    EXPECT_EQ(up.Code(), 0) << up.raw.body;
    EXPECT_EQ(up.Msg(), "上传成功");
    return up.Data();
  }

  static std::int64_t DocumentId(const std::string& encrypted) {
    // Clients see document ids only in encrypted form. Decrypting here gives the row id for direct
    // database checks, which requires the test process and the server to agree on the encryption.
    auto id = web::GetDecryptId(encrypted);
    EXPECT_FALSE(id.err) << encrypted;
    return id.value;
  }

  static std::string* token_;
};
std::string* UploadHttpTest::token_ = nullptr;

TEST_F(UploadHttpTest, PdfRoundTripThroughSectionViewAndDownload) {
  const std::string content = BinaryContent();
  const std::string fid = MustUpload("report.pdf", "application/pdf", content);
  const std::int64_t documentId = DocumentId(fid);

  UploadRow row = ReadUploadRow(documentId);
  EXPECT_EQ(row.name, "report.pdf");
  EXPECT_EQ(row.ext, "application/pdf");
  EXPECT_EQ(row.tree_id, 0);
  ASSERT_TRUE(row.path.starts_with("/public/") && row.path.ends_with("report.pdf")) << row.path;
  // The path is "/public/" (8 characters), a stamp, then "report.pdf" (10 characters). A path of
  // 37 characters leaves 37 - 8 - 10 = 19 for the stamp. The assertion above must come first,
  // since a shorter path would make the subtraction wrap around.
  std::string stamp = row.path.substr(8, row.path.size() - 8 - 10);
  EXPECT_EQ(stamp.size(), 19u);
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
  // The leading slash is dropped because joining an absolute path with operator/ would discard
  // WebDir().
  EXPECT_EQ(ReadFile(WebDir() / row.path.substr(1)), content);

  const std::int64_t section = NewSection();
  Answer attached = Attach(section, fid);
  EXPECT_EQ(attached.Code(), 0) << attached.raw.body;
  EXPECT_EQ(attached.Msg(), "保存成功");
  EXPECT_EQ(Slots(section), std::make_pair(documentId, std::int64_t{0}));

  Answer view = CallApi("GET", "/api/contract/section?id=" + web::EncryptId(section));
  ASSERT_EQ(view.Code(), 0) << view.raw.body;
  const auto& pdf = view.json["result"]["pdfData"];
  EXPECT_STREQ(pdf["fid"].GetString(), fid.c_str());
  EXPECT_STREQ(pdf["filename"].GetString(), "report.pdf");
  EXPECT_STREQ(pdf["filepath"].GetString(), row.path.c_str());
  EXPECT_STREQ(pdf["ext"].GetString(), "application/pdf");
  // An empty slot is still present in the view, with an empty fid.
  EXPECT_STREQ(view.json["result"]["excelData"]["fid"].GetString(), "");

  test::HttpResponse download = test::HttpRequest("GET", "/api/upload/file?id=" + fid);
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body, content);
  // The download carries this fixed type although the row records application/pdf.
  EXPECT_EQ(download.Header("Content-Type"), "text/html; charset=utf-8;");
  EXPECT_EQ(download.Header("Content-Disposition"), "attachment;filename=report.pdf");
  EXPECT_EQ(download.Header("X-Content-Type-Options"), "nosniff");

  test::HttpResponse slice =
      test::HttpRequest("GET", "/api/upload/file?id=" + fid, {{"Range", "bytes=10-99"}});
  EXPECT_EQ(slice.status, 206);
  // Both ends of a byte range are inclusive, so 10-99 is 99 - 10 + 1 = 90 bytes.
  EXPECT_EQ(slice.body, content.substr(10, 90));

  // A second PDF takes the slot; the first document stays recorded and on disk.
  const std::string second = MustUpload("report2.pdf", "application/pdf", "second");
  EXPECT_EQ(Attach(section, second).Msg(), "保存成功");
  EXPECT_EQ(Slots(section).first, DocumentId(second));
  EXPECT_EQ(ReadUploadRow(documentId).name, "report.pdf");
  EXPECT_EQ(ReadFile(WebDir() / row.path.substr(1)), content);
}

TEST_F(UploadHttpTest, AttachChoosesTheSlotByContentType) {
  const std::int64_t section = NewSection();
  const std::string excel = MustUpload("sheet.xls", "application/vnd.ms-excel", "xls bytes");
  EXPECT_EQ(Attach(section, excel).Msg(), "保存成功");
  // The Excel type goes to the second slot and leaves the PDF slot at 0.
  EXPECT_EQ(Slots(section), std::make_pair(std::int64_t{0}, DocumentId(excel)));

  // Other types are stored and downloadable, but fill no slot.
  const std::string png = MustUpload("photo.png", "image/png", "\x89PNG");
  Answer attached = Attach(section, png);
  EXPECT_EQ(attached.Code(), 0);
  EXPECT_EQ(attached.Msg(), "保存成功");
  // The success answer alone does not show that a slot was filled. The earlier Excel document must
  // still be there, neither replaced nor cleared.
  EXPECT_EQ(Slots(section), std::make_pair(std::int64_t{0}, DocumentId(excel)));
  EXPECT_EQ(test::HttpRequest("GET", "/api/upload/file?id=" + png).body, "\x89PNG");

  // A document id that names no row is not an error either.
  EXPECT_EQ(Attach(section, web::EncryptId(999999999)).Msg(), "保存成功");
  EXPECT_EQ(Slots(section), std::make_pair(std::int64_t{0}, DocumentId(excel)));
}

TEST_F(UploadHttpTest, AttachRequestErrors) {
  const std::string section = web::EncryptId(NewSection());
  const std::string document = web::EncryptId(1);
  // The first three bodies lack a member or are not JSON and give the parse message. The last two
  // are complete, but one id cannot be decrypted: a malformed section id, then a document id cut
  // to five characters.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":")" + section + R"("})", "解析参数出错"},
      {R"({"contractId":")" + document + R"("})", "解析参数出错"},
      {"not json", "解析参数出错"},
      {R"({"id":"bad!","contractId":")" + document + R"("})", "ID 解析错误"},
      {R"({"id":")" + section + R"(","contractId":")" + web::EncryptId(-1).substr(0, 5) + R"("})",
       "ID 解析错误"},
  };
  for (const auto& [body, msg] : cases) {
    Answer a = Attach(body);
    EXPECT_EQ(a.Code(), -1) << body;
    EXPECT_EQ(a.Msg(), msg) << body;
  }
  // The body is well formed, so the missing token is what the 401 answers.
  test::HttpResponse no_token =
      test::HttpRequest("POST", "/api/contract/file", {{"Content-Type", "application/json"}},
                        R"({"id":")" + section + R"(","contractId":")" + document + R"("})");
  EXPECT_EQ(no_token.status, 401);
}

TEST_F(UploadHttpTest, FileNameIsReducedToItsLastPathElement) {
  // The doubled backslashes in the second name are sent as two characters each, the quoted-string
  // spelling of one. The last element is report.pdf whether or not the pairs are collapsed.
  for (std::string_view client :
       {"dir/sub/report.pdf", "C:\\\\docs\\\\report.pdf", "dir/report.pdf/"}) {
    SCOPED_TRACE(client);
    std::string fid = MustUpload(client, "application/pdf", "x");
    UploadRow row = ReadUploadRow(DocumentId(fid));
    EXPECT_EQ(row.name, "report.pdf");
    // Searching from index 1 skips the leading slash. The next one must be at index 7, where
    // "/public/" ends, so no client directory has come in before it.
    EXPECT_TRUE(row.path.ends_with("report.pdf") && row.path.find('/', 1) == 7) << row.path;
    EXPECT_TRUE(fs::exists(WebDir() / row.path.substr(1)));
  }
}

TEST_F(UploadHttpTest, RefusedUploadsWriteNothing) {
  const std::pair<const char*, std::string> cases[] = {
      {"field not named file", OnePartForm("document", "a.pdf", "application/pdf", "x")},
      {"file field without filename", OnePartForm("file", std::nullopt, "", "x")},
      {"empty filename", OnePartForm("file", "", "application/pdf", "x")},
      {"dot dot", OnePartForm("file", "..", "application/pdf", "x")},
      {"dot dot after a path", OnePartForm("file", "a/b/..", "application/pdf", "x")},
      {"only separators", OnePartForm("file", "/\\\\/", "application/pdf", "x")},
      {"unterminated form",
       "--UpLoAdBoUnDaRy\r\nContent-Disposition: form-data; name=\"file\"; "
       "filename=\"a.pdf\"\r\n\r\nno closing delimiter"},
  };
  for (const auto& [label, body] : cases) {
    SCOPED_TRACE(label);
    // Counted anew for each case, so a file left by one case is not blamed on the next.
    std::size_t files_before = PublicFileCount();
    Answer a = Upload(body);
    // A refusal is still HTTP 200; the failure shows only in the code and message of the body.
    EXPECT_EQ(a.raw.status, 200);
    EXPECT_EQ(a.Code(), -1) << a.raw.body;
    EXPECT_EQ(a.Msg(), "上传失败");
    EXPECT_EQ(PublicFileCount(), files_before);
  }

  // Not a multipart request at all.
  Answer json = CallApi("POST", "/api/upload", {{"Content-Type", "application/json"}}, "{}");
  EXPECT_EQ(json.Msg(), "上传失败");
  // A NUL inside the name (it arrives in the quoted string) is refused too.
  Answer nul = UploadFile(std::string_view("a\0b.pdf", 7), "application/pdf", "x");
  EXPECT_EQ(nul.Msg(), "上传失败");
}

TEST_F(UploadHttpTest, OverlongContentTypeFailsAfterTheFileIsWritten) {
  // The stored name has a stamp in front, so the file can only be found by its ending. A unique
  // name keeps files of earlier tests from matching.
  const std::string name = Unique("sheet") + ".xlsx";
  const std::string xlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  // The case depends on a type too long for the record, so its length is pinned here.
  ASSERT_EQ(xlsx.size(), 65u);
  Answer a = UploadFile(name, xlsx, "PK");
  EXPECT_EQ(a.Code(), -1);
  EXPECT_EQ(a.Msg(), "上传失败");
  bool on_disk = false;
  for (const auto& entry : fs::directory_iterator(WebDir() / "public"))
    on_disk |= entry.path().filename().string().ends_with(name);
  EXPECT_TRUE(on_disk) << "the written file stays when the record cannot be inserted";
}

TEST_F(UploadHttpTest, DownloadErrors) {
  // Rows whose file cannot be sent: nothing there or not openable is 404, something there that
  // cannot be examined (a symbolic link loop) is 500; each with the catch-all answer.
  const std::string loop = Unique("loop") + ".pdf";
  const fs::path loop_path = WebDir() / "public" / loop;
  // The link points to itself, so resolving it fails with a loop error and not with "not found".
  // That is what separates the 500 case from the 404 ones.
  fs::create_symlink(loop_path, loop_path);
  const struct {
    const char* label;
    std::string path;  // recorded path; empty: no row at all
    int status;
  } cases[] = {
      {"no row", "", 404},
      {"file gone", "/public/0gone-missing.pdf", 404},
      {"below a file", "/docs/swagger.json/x.pdf", 404},
      {"a directory", "/public", 404},
      {"symbolic link loop", "/public/" + loop, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string id = web::EncryptId(999999999);
    if (!c.path.empty()) {
      // The row is inserted directly because an upload records a path of the server's own making,
      // not one of these.
      auto added = test::TestEngine().Exec(
          "INSERT INTO cm_upload (name, path, tree_id, ext) VALUES ('x.pdf', ?, 0, "
          "'application/pdf')",
          {c.path});
      ASSERT_FALSE(added.err) << added.err.Text();
      id = web::EncryptId(static_cast<std::int64_t>(added.value.last_insert_id));
    }
    test::HttpResponse r = test::HttpRequest("GET", "/api/upload/file?id=" + id);
    EXPECT_EQ(r.status, c.status) << id;
    rapidjson::Document body;
    body.Parse(r.body.c_str());
    ASSERT_TRUE(body.IsObject()) << r.body;
    EXPECT_EQ(body["code"].GetInt(), -1);
    EXPECT_STREQ(body["msg"].GetString(), "请求错误，请检查");
  }
  // This removes the link itself without following it, so the broken entry does not stay in the
  // directory other tests scan.
  fs::remove(loop_path);

  // An id that cannot be decrypted and a missing id get the same parameter message, unlike a valid
  // id without a row, which is the 404 case above.
  Answer bad_id = CallApi("GET", "/api/upload/file?id=not-an-id");
  EXPECT_EQ(bad_id.Code(), -1);
  EXPECT_EQ(bad_id.Msg(), "解析异常,请检查参数");
  Answer no_id = CallApi("GET", "/api/upload/file");
  EXPECT_EQ(no_id.Msg(), "解析异常,请检查参数");

  // The id is unusable here too, yet the message names the extra key, so an unknown query key is
  // reported ahead of the bad id.
  Answer unknown_key = CallApi("GET", "/api/upload/file?id=x&cacheBust=1");
  EXPECT_EQ(unknown_key.Code(), -1);
  EXPECT_NE(unknown_key.Msg().find("cacheBust"), std::string::npos) << unknown_key.Msg();
}

TEST_F(UploadHttpTest, UploadedHtmlIsNotServedAsActiveContent) {
  const std::string fid = MustUpload("evil.html", "text/html", "<script>alert(1)</script>");
  UploadRow row = ReadUploadRow(DocumentId(fid));
  // This fetches the file by its recorded path under /public, not through the download endpoint,
  // so it covers the headers of static serving.
  test::HttpResponse r = test::HttpRequest("GET", row.path);
  EXPECT_EQ(r.status, 200);
  // The generic type and the attachment disposition make a browser save the page instead of
  // rendering it, and nosniff keeps it from guessing HTML from the content.
  EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
  EXPECT_TRUE(r.Header("Content-Disposition").starts_with("attachment"))
      << r.Header("Content-Disposition");
  EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
}

}  // namespace
}  // namespace cm
