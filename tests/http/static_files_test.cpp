/*
 * Exercises static file serving against a real directory tree on disk. Path resolution, the
 * extension lookup and the errno mapping are called directly as plain functions, while status,
 * headers and byte ranges are read off a Context after the handler or SendFile has run on it. Each
 * fixture test starts from a freshly built tree, so it may add links or change permissions without
 * affecting the others. A file answer is checked as an offset and a length on the response, not by
 * reading bytes back.
 */
#include "http/static_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>

namespace cm::http {
namespace {

namespace fs = std::filesystem;

// Creates the parent directories first because ofstream does not. The temporary stream is flushed
// and closed at the end of its statement, so the file is complete on return.
void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// dir/ with files, a symlink that stays inside and ones that lead out, next to a secret file.
class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process reuse the same path, hence the removal before building.
    root = fs::temp_directory_path() / ("cm-static-" + std::to_string(::getpid()));
    fs::remove_all(root);
    dir = root / "public";
    // Ten bytes in which each digit equals its own offset, so the range expectations can be read
    // off the content.
    WriteFile(dir / "a" / "b.pdf", "0123456789");
    WriteFile(dir / "page.html", "<script>alert(1)</script>");
    WriteFile(dir / "empty.txt", "");
    WriteFile(dir / "名字 1.pdf", "x");
    // Sits one level above the served directory, so "/../secret.txt" names a file that really
    // exists and a refusal cannot be put down to a missing file.
    WriteFile(root / "secret.txt", "secret");
    fs::create_directories(dir / "sub");
    fs::create_symlink(dir / "a" / "b.pdf", dir / "inside-link.pdf");
    fs::create_symlink(root / "secret.txt", dir / "outside-link.txt");
    // Points at the parent of the served directory: up/secret.txt ends outside it,
    // up/public/a/b.pdf ends inside again.
    fs::create_directory_symlink(root, dir / "up");
  }
  // remove_all deletes symlinks without following them, so "up" does not send it round in a
  // circle.
  void TearDown() override { fs::remove_all(root); }

  // Calls the handler straight, with no router or server in between, so the path must be given in
  // decoded form and with the /public prefix.
  Context Serve(const std::string& path, std::vector<Header> headers = {}) {
    Request request;
    request.method = "GET";
    request.path = path;
    request.headers = std::move(headers);
    Context ctx(std::move(request));
    StaticDirectory("/public", dir.string())(ctx);
    return ctx;
  }

  fs::path root;
  fs::path dir;
};

TEST_F(StaticFilesTest, ResolvesOnlyRegularFilesInsideTheDirectory) {
  // The temporary directory may itself be reached through a symlink, so the expected path has to
  // be canonical before it is compared with a resolved one.
  const std::string real_b = fs::canonical(dir / "a" / "b.pdf").string();
  const struct {
    const char* relative;
    bool found;
  } cases[] = {
      {"/a/b.pdf", true},
      {"a/b.pdf", true},
      {"//a/./b.pdf", true},
      {"/inside-link.pdf", true},
      {"/名字 1.pdf", true},
      {"", false},
      {"/", false},
      {"/a", false},
      {"/sub", false},
      {"/missing.pdf", false},
      {"/../secret.txt", false},
      {"/a/../../secret.txt", false},
      {"/a/../a/b.pdf", false},  // ".." is refused outright, even when it would stay inside
      {"/..", false},
      {"/outside-link.txt", false},
      {"/up/secret.txt", false},
      {"/up/public/a/b.pdf", true},  // through a link that leads out and back in
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    // An empty string is the one sign of refusal, for missing files, directories and escapes
    // alike.
    std::string resolved = ResolveStaticPath(dir.string(), c.relative);
    EXPECT_EQ(!resolved.empty(), c.found) << resolved;
  }
  EXPECT_EQ(ResolveStaticPath(dir.string(), "/a/b.pdf"), real_b);
  // "/a/b.pdf" has 8 characters, and the NUL and the x make 10. The length is explicit because a
  // plain C string would end at the NUL and name a file that exists.
  EXPECT_TRUE(ResolveStaticPath(dir.string(), std::string_view("/a/b.pdf\0x", 10)).empty());
}

TEST_F(StaticFilesTest, TraversalThroughTheHandlerAnswers404) {
  // The HTTP layer decodes "%2e%2e" before routing; the handler sees "..".
  for (const char* path : {"/public/../secret.txt", "/public/a/../../secret.txt",
                           "/public/outside-link.txt", "/public/up/secret.txt", "/public"}) {
    SCOPED_TRACE(path);
    Context ctx = Serve(path);
    EXPECT_EQ(ctx.Status(), 404);
    // Traversal, links leading out and the directory itself get the same empty 404, so the answer
    // does not tell whether the target exists.
    EXPECT_TRUE(ctx.BodyEmpty());
  }
}

// The extension is taken from the last path component: in "dir.d/noext" the dot belongs to the
// directory, so the fallback type applies.
TEST(ContentTypeFor, MapsExtensionsCaseInsensitively) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"a.pdf", "application/pdf"},
      {"A.PDF", "application/pdf"},
      {"x.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"x.xls", "application/vnd.ms-excel"},
      {"swagger.json", "application/json"},
      {"swagger-ui.css", "text/css; charset=utf-8"},
      {"bundle.js", "text/javascript; charset=utf-8"},
      {"index.html", "text/html; charset=utf-8"},
      {"dir.d/noext", "application/octet-stream"},
      {"archive.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentTypeFor(c.path), c.type) << c.path;
}

TEST_F(StaticFilesTest, WholeFileCarriesTypeDateAndNosniff) {
  Context ctx = Serve("/public/a/b.pdf");
  EXPECT_EQ(ctx.Status(), 200);
  // Must be an ASSERT, since the lines below dereference file.
  ASSERT_TRUE(ctx.Res().file);
  EXPECT_EQ(ctx.Res().file->offset, 0u);
  EXPECT_EQ(ctx.Res().file->length, 10u);
  EXPECT_EQ(ctx.ResponseHeader("Content-Type"), "application/pdf");
  EXPECT_EQ(ctx.ResponseHeader("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(ctx.ResponseHeader("Accept-Ranges"), "bytes");
  EXPECT_FALSE(ctx.ResponseHeader("Last-Modified").empty());
  EXPECT_TRUE(ctx.ResponseHeader("Content-Disposition").empty());
}

TEST_F(StaticFilesTest, ActiveContentIsSentAsAnAttachment) {
  // A browser would run the script in this page under the site's own origin. The neutral type
  // together with the attachment header makes it a download instead.
  Context ctx = Serve("/public/page.html");
  EXPECT_EQ(ctx.Status(), 200);
  EXPECT_EQ(ctx.ResponseHeader("Content-Type"), "application/octet-stream");
  EXPECT_EQ(ctx.ResponseHeader("Content-Disposition"), "attachment");

  // A trusted directory serves its pages as they are.
  Request request;
  request.method = "GET";
  request.path = "/docs/page.html";
  Context trusted(std::move(request));
  // The third argument, false, switches the attachment treatment off for the same file.
  StaticDirectory("/docs", dir.string(), false)(trusted);
  EXPECT_EQ(trusted.ResponseHeader("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(trusted.ResponseHeader("Content-Disposition").empty());
}

// Ends are inclusive: 0-3 is 4 bytes. "-3" counts from the end, 10 - 3 = 7, and "-30" is cut to
// the whole file. An end past the file is cut to 9, so 5-100 gives 5 bytes, but a start at 10 or
// beyond cannot be met.
TEST_F(StaticFilesTest, RangesOfATenByteFile) {
  const struct {
    const char* range;
    int status;
    std::uint64_t offset;
    std::uint64_t length;
    const char* content_range;
  } cases[] = {
      {"bytes=0-3", 206, 0, 4, "bytes 0-3/10"},
      {"bytes=2-", 206, 2, 8, "bytes 2-9/10"},
      {"bytes=-3", 206, 7, 3, "bytes 7-9/10"},
      {"bytes=-30", 206, 0, 10, "bytes 0-9/10"},
      {"bytes=5-100", 206, 5, 5, "bytes 5-9/10"},
      {"BYTES=9-9", 206, 9, 1, "bytes 9-9/10"},
      {"bytes=10-", 416, 0, 0, "bytes */10"},
      {"bytes=4-2", 416, 0, 0, "bytes */10"},
      {"bytes=-0", 416, 0, 0, "bytes */10"},
      {"bytes=x-1", 416, 0, 0, "bytes */10"},
      {"bytes=0-1,4-5", 200, 0, 10, ""},  // several ranges: the whole file
      {"items=0-1", 200, 0, 10, ""},      // unknown unit: ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    Context ctx = Serve("/public/a/b.pdf", {{"Range", c.range}});
    EXPECT_EQ(ctx.Status(), c.status);
    EXPECT_EQ(ctx.ResponseHeader("Content-Range"), c.content_range);
    // A 416 has no file to look at, so the zeros in those rows are not compared.
    if (c.status == 416) {
      EXPECT_TRUE(ctx.BodyEmpty());
      continue;
    }
    ASSERT_TRUE(ctx.Res().file);
    EXPECT_EQ(ctx.Res().file->offset, c.offset);
    EXPECT_EQ(ctx.Res().file->length, c.length);
  }
}

TEST_F(StaticFilesTest, IfModifiedSinceAndIfRange) {
  Context first = Serve("/public/a/b.pdf");
  // Taken from a real response, so the date equals the file's own time in the whole seconds HTTP
  // dates can carry.
  const std::string last_modified(first.ResponseHeader("Last-Modified"));

  EXPECT_EQ(Serve("/public/a/b.pdf", {{"If-Modified-Since", last_modified}}).Status(), 304);
  EXPECT_EQ(
      Serve("/public/a/b.pdf", {{"If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"}}).Status(),
      200);
  EXPECT_EQ(Serve("/public/a/b.pdf", {{"If-Modified-Since", "not a date"}}).Status(), 200);

  // The range is honoured only while the file is unchanged. With another date the whole file is
  // sent, so a client cannot join pieces of two versions.
  EXPECT_EQ(
      Serve("/public/a/b.pdf", {{"Range", "bytes=0-1"}, {"If-Range", last_modified}}).Status(),
      206);
  EXPECT_EQ(Serve("/public/a/b.pdf",
                  {{"Range", "bytes=0-1"}, {"If-Range", "Sat, 01 Jan 2000 00:00:00 GMT"}})
                .Status(),
            200);
}

// Plain errno values stand for conditions that are hard to provoke on a real disk, such as EIO.
TEST(StatusForUnexaminableFileTest, NothingThereIs404RefusedIs403TheRestIs500) {
  const struct {
    int error;
    int status;
  } cases[] = {
      {ENOENT, 404}, {ENOTDIR, 404}, {ENAMETOOLONG, 404}, {EACCES, 403},
      {EPERM, 403},  {ELOOP, 500},   {EIO, 500},          {EOVERFLOW, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    EXPECT_EQ(StatusForUnexaminableFile(c.error), c.status);
  }
}

TEST_F(StaticFilesTest, SendFileReportsMissingUnopenableAndUnexaminableFiles) {
  // Two links that name each other make examining the path fail with ELOOP instead of ENOENT.
  fs::create_symlink(dir / "loop-b", dir / "loop-a");
  fs::create_symlink(dir / "loop-a", dir / "loop-b");
  const struct {
    fs::path path;
    int status;
  } cases[] = {
      {dir / "nope.pdf", 404},
      {dir / "empty.txt" / "below-a-file.pdf", 404},  // ENOTDIR
      {dir / "sub", 404},                             // not a regular file
      {dir / "loop-a", 500},                          // ELOOP: there, but cannot be examined
  };
  Request request;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // A new Context for each case, so a status left by the previous one cannot satisfy the check.
    Context ctx(request);
    EXPECT_FALSE(ctx.SendFile(c.path.string(), "x.pdf"));
    EXPECT_EQ(ctx.Status(), c.status);
    EXPECT_TRUE(ctx.BodyEmpty());
  }

  if (::geteuid() != 0) {  // root reads everything
    // Only the file loses its permissions. Its directory can still be searched, so examining
    // succeeds and opening is the step that fails.
    fs::permissions(dir / "a" / "b.pdf", fs::perms::none);
    Context unreadable(request);
    EXPECT_FALSE(unreadable.SendFile((dir / "a" / "b.pdf").string(), "x.pdf"));
    EXPECT_EQ(unreadable.Status(), 404);  // there, but it cannot be opened
  }

  Context named(request);
  // CR and LF each become a space, which keeps the name from ending the header line early. The
  // rest of the name is sent unencoded.
  EXPECT_TRUE(named.SendFile((dir / "empty.txt").string(), "合同\r\n.pdf"));
  EXPECT_EQ(named.Status(), 200);
  EXPECT_EQ(named.ResponseHeader("Content-Disposition"), "attachment;filename=合同  .pdf");
  ASSERT_TRUE(named.Res().file);
  // An empty file is still a file answer, with length 0.
  EXPECT_EQ(named.Res().file->length, 0u);
}

}  // namespace
}  // namespace cm::http
