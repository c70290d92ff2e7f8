// libFuzzer target: the static directories. The input's first line is the request path below
// the prefix (percent-encoded, as on the wire), the second a Range header, the third an
// If-Modified-Since header. Whatever is asked, only regular files inside the directory are served.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "http/context.h"
#include "http/static_files.h"

namespace {

namespace fs = std::filesystem;
using namespace cm;

// root/ holds files, a subdirectory, and links pointing inside and outside; outside.txt lies next
// to root/ and must never be served.
struct Tree {
  fs::path base;
  fs::path root;

  Tree() {
    std::string pattern = (fs::temp_directory_path() / "cm-static-fuzz.XXXXXX").string();
    base = fs::path(::mkdtemp(pattern.data()));
    root = base / "root";
    fs::create_directories(root / "sub");
    std::ofstream(root / "a.txt") << "inside";
    std::ofstream(root / "sub" / "b.html") << "<p>inside</p>";
    std::ofstream(base / "outside.txt") << "outside";
    fs::create_symlink(base / "outside.txt", root / "out_link");
    fs::create_symlink(root / "a.txt", root / "in_link");
    fs::create_directory_symlink(base, root / "up_link");
    root = fs::canonical(root);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

const Tree& TheTree() {
  static Tree tree;
  return tree;
}

std::string_view Line(std::string_view& rest) {
  std::size_t eol = rest.find('\n');
  std::string_view line = rest.substr(0, eol);
  rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
  return line;
}

void RequireInside(const std::string& file) {
  std::string prefix = TheTree().root.string() + "/";
  fuzz::Require(file.starts_with(prefix), "a path outside the directory was resolved");
  fuzz::Require(fs::is_regular_file(file), "a path that is no regular file was resolved");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Tree& tree = TheTree();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view wire_path = Line(rest);
  std::string_view range = Line(rest);
  std::string_view since = Line(rest);

  auto decoded = http::PercentDecode(wire_path, false);
  if (!decoded) return 0;

  std::string file = http::ResolveStaticPath(tree.root.string(), *decoded);
  if (!file.empty()) RequireInside(file);

  std::vector<http::Header> headers;
  if (!range.empty()) headers.push_back({"Range", std::string(range)});
  if (!since.empty()) headers.push_back({"If-Modified-Since", std::string(since)});
  http::Context ctx(http::Request{.method = "GET",
                                  .target = "/public/" + std::string(wire_path),
                                  .path = "/public/" + *decoded,
                                  .headers = std::move(headers)});
  http::StaticDirectory("/public", tree.root.string())(ctx);
  const auto& res = ctx.Res();
  if (res.file) {
    RequireInside(res.file->path);
    std::uint64_t length = fs::file_size(res.file->path);
    fuzz::Require(res.file->offset <= length && res.file->length <= length - res.file->offset,
                  "a byte range beyond the file");
  }
  return 0;
}
