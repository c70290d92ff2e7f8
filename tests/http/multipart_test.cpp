/*
 * Feeds hand-made form bodies to ParseMultipart and checks either the parts that come back or that
 * the input is refused as a whole. Form assembles well-formed bodies from headers and data, while
 * the cases about padding, surrounding text or broken framing mostly spell out their bytes.
 * Content type and body are separate arguments, so a case can break either one. A part's data is a
 * view into the body, so the tests keep the body string alive while they look at the parts.
 */
#include "http/multipart.h"

#include <gtest/gtest.h>

#include <string>

namespace cm::http {
namespace {

constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

// A form body from parts given as (header lines, data), with the boundary XyZ.
std::string Form(std::initializer_list<std::pair<std::string, std::string>> parts) {
  std::string body;
  // Every header line in headers brings its own CRLF, so the CRLF added after them is the blank
  // line that ends the headers. The CRLF after the data belongs to the next delimiter: {"A:
  // b\r\n", "x"} becomes --XyZ, A: b, a blank line, x, and the data is read back as just "x".
  for (const auto& [headers, data] : parts) body += "--XyZ\r\n" + headers + "\r\n" + data + "\r\n";
  return body + "--XyZ--\r\n";
}

TEST(Multipart, ReadsFileAndValueParts) {
  // The explicit length of 15 keeps the NUL and the three letters after it, which a plain literal
  // would lose. The data also holds --XyZ after a bare line feed; a delimiter needs a full CRLF
  // before it, so this one must stay data.
  std::string body = Form({
      {"Content-Disposition: form-data; name=\"file\"; filename=\"report.pdf\"\r\n"
       "Content-Type: application/pdf\r\n",
       std::string("%PDF\n--XyZ\r\0end", 15)},
      {"Content-Disposition: form-data; name=\"note\"\r\n", "hello"},
  });
  auto parts = ParseMultipart(kType, body);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);

  const FormPart& file = (*parts)[0];
  EXPECT_EQ(file.name, "file");
  EXPECT_EQ(file.filename, "report.pdf");
  EXPECT_EQ(file.content_type, "application/pdf");
  EXPECT_EQ(file.data, std::string_view(std::string("%PDF\n--XyZ\r\0end", 15)));
  // The data is a view into the body, not a copy.
  EXPECT_GE(file.data.data(), body.data());
  EXPECT_LE(file.data.data() + file.data.size(), body.data() + body.size());

  const FormPart& note = (*parts)[1];
  EXPECT_EQ(note.name, "note");
  // Without a filename parameter the optional stays unset, which differs from a filename that is
  // present but empty.
  EXPECT_FALSE(note.filename);
  EXPECT_EQ(note.content_type, "");
  EXPECT_EQ(note.data, "hello");
}

// One spelling of the headers and what must be read from it. part_type is empty where the part
// sends no Content-Type.
struct HeaderCase {
  const char* label;
  std::string content_type;
  std::string part_headers;
  std::optional<std::string> filename;
  std::string part_type;
};

TEST(Multipart, HeaderVariants) {
  // In a quoted filename a backslash is dropped before a quote but kept before an ordinary letter,
  // so a\"b.pdf loses it and C:\dir\a.pdf does not. Repeated Content-Type lines are joined with
  // nothing between them: "text/plain" and ";x=1" give "text/plain;x=1". A line that starts with a
  // space continues the header before it.
  const HeaderCase cases[] = {
      {"unquoted filename", std::string(kType),
       "Content-Disposition: form-data; name=file; filename=a.pdf\r\n", "a.pdf", ""},
      {"quoted boundary, odd letter case", "Multipart/Form-Data; charset=utf-8; boundary=\"XyZ\"",
       "content-disposition: Form-Data; name=\"file\"; filename=\"a.pdf\"\r\n", "a.pdf", ""},
      {"windows path keeps its separators", std::string(kType),
       "Content-Disposition: form-data; name=\"file\"; filename=\"C:\\dir\\a.pdf\"\r\n",
       "C:\\dir\\a.pdf", ""},
      {"escaped quote", std::string(kType),
       "Content-Disposition: form-data; name=\"file\"; filename=\"a\\\"b.pdf\"\r\n", "a\"b.pdf",
       ""},
      {"empty filename is still a file part", std::string(kType),
       "Content-Disposition: form-data; name=\"file\"; filename=\"\"\r\n", "", ""},
      {"two content types are joined", std::string(kType),
       "Content-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n"
       "Content-Type: text/plain\r\nContent-Type: ;x=1\r\n",
       "a", "text/plain;x=1"},
      {"folded header", std::string(kType),
       "Content-Disposition: form-data; name=\"file\";\r\n filename=\"a.pdf\"\r\n", "a.pdf", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string body = Form({{c.part_headers, "data"}});
    auto parts = ParseMultipart(c.content_type, body);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].name, "file");
    EXPECT_EQ((*parts)[0].filename, c.filename);
    EXPECT_EQ((*parts)[0].content_type, c.part_type);
    EXPECT_EQ((*parts)[0].data, "data");
  }
}

TEST(Multipart, PreambleEpilogueAndEmptyParts) {
  // Three sections go in and two parts come out. In the first, the CRLF right after the blank line
  // already belongs to the next delimiter, so its data is empty. The --XyZ in the epilogue opens
  // nothing, as the closing delimiter has ended the form.
  std::string body =
      "preamble text\r\n--XyZ\r\n"
      "Content-Disposition: form-data; name=\"a\"\r\n\r\n\r\n"  // empty data
      "--XyZ  \r\n"                                             // transport padding
      "\r\nheaderless\r\n"                                      // no headers: skipped
      "--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nB\r\n"
      "--XyZ--\r\nepilogue --XyZ garbage";
  auto parts = ParseMultipart(kType, body);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "a");
  EXPECT_EQ((*parts)[0].data, "");
  EXPECT_EQ((*parts)[1].name, "b");
  EXPECT_EQ((*parts)[1].data, "B");
}

TEST(Multipart, RefusesMalformedInput) {
  // Ends with the CRLF that a following delimiter needs, so the cases can append one directly.
  const std::string ok_part = "Content-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"application/json", Form({{"Content-Disposition: form-data; name=f\r\n", "x"}})},
      {"multipart/form-data", Form({{"Content-Disposition: form-data; name=f\r\n", "x"}})},
      {"multipart/form-data; boundary=", "--\r\n"},
      {"multipart/form-data; boundary=\"XyZ", "--XyZ\r\n" + ok_part + "--XyZ--"},
      {"multipart/form-data; boundary=" + std::string(71, 'b'), "--" + std::string(71, 'b')},
      {std::string(kType), ""},
      {std::string(kType), "no delimiter at all"},
      {std::string(kType), "--XyZ\r\n" + ok_part},                      // not closed
      {std::string(kType), "--XyZ\r\n" + ok_part + "--XyZ"},            // cut after delimiter
      {std::string(kType), "--XyZ\r\nContent-Disposition: form-data"},  // cut in headers
      {std::string(kType), "--XyZjunk\r\n" + ok_part + "--XyZ--"},
      {std::string(kType), "--XyZ\r\nno colon here\r\n\r\nx\r\n--XyZ--"},
      {std::string(kType),
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\r\n\r\nx\r\n--XyZ--"},
      {std::string(kType), "--XyZ\r\nX: " + std::string(20000, 'h') + "\r\n\r\nx\r\n--XyZ--"},
  };
  for (const auto& [type, body] : cases) {
    SCOPED_TRACE(type + " | " + body.substr(0, 60));
    // A refusal covers the whole body: the unclosed case holds one complete part, and still
    // nothing is returned.
    EXPECT_FALSE(ParseMultipart(type, body));
  }
}

TEST(Multipart, RefusesTooManyParts) {
  std::string body;
  // Each part is well formed with empty data and the body is closed below, which leaves the number
  // of parts as the thing under test.
  for (int i = 0; i < 1001; ++i)
    body += "--XyZ\r\nContent-Disposition: form-data; name=p\r\n\r\n\r\n";
  body += "--XyZ--";
  EXPECT_FALSE(ParseMultipart(kType, body));
}

}  // namespace
}  // namespace cm::http
