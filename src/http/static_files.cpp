/*
 * Serves files from disk over HTTP. A handler made by StaticDirectory cuts the URL prefix off the
 * request path, has ResolveStaticPath turn the rest into a real file inside its directory, picks a
 * content type, and passes the file to Context::SendFile. That method checks the file, sets the
 * headers and chooses between a full, partial, not-modified or error answer. No file content is
 * read here: the response only records a path, an offset and a length. Path confinement happens
 * solely in ResolveStaticPath, so code that calls SendFile directly must pass a path it has
 * already checked.
 */
#include "http/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace cm::http {

namespace {

namespace fs = std::filesystem;

struct TypeByExtension {
  std::string_view extension;
  std::string_view content_type;
};

// Extensions are lower case and without the dot, because ContentTypeFor lowers the name's
// extension before comparing. The array size must equal the number of rows: a spare empty row
// would match a name that ends in a dot.
constexpr std::array<TypeByExtension, 30> kContentTypes{{
    {"css", "text/css; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"gif", "image/gif"},
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"svgz", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml; charset=utf-8"},
    {"xsl", "text/xml; charset=utf-8"},
    {"yaml", "text/yaml; charset=utf-8"},
    {"zip", "application/zip"},
}};

// Types a browser would render or run as part of this origin.
bool IsActiveContent(std::string_view content_type) {
  constexpr std::array<std::string_view, 6> kActive{"text/html",       "application/xhtml+xml",
                                                    "image/svg+xml",   "text/xml",
                                                    "application/xml", "text/javascript"};
  // Parameters are cut off before comparing, so "text/html; charset=utf-8" is matched as
  // "text/html".
  for (auto active : kActive)
    if (content_type.substr(0, content_type.find(';')) == active) return true;
  return false;
}

// Compares whole path components, not characters, so /srv/files2 is not within /srv/files. Both
// paths must already be canonical, since ".." and links are not interpreted here. Equal paths
// count as within.
bool IsWithin(const fs::path& base, const fs::path& candidate) {
  auto base_it = base.begin();
  auto it = candidate.begin();
  for (; base_it != base.end(); ++base_it, ++it) {
    if (base_it->empty()) continue;  // a trailing separator of base
    if (it == candidate.end() || *it != *base_it) return false;
  }
  return true;
}

// Always in GMT; 0 gives "Thu, 01 Jan 1970 00:00:00 GMT". SendFile compares If-Range with this
// exact text, so a change of format also changes which range requests are honoured.
std::string HttpDate(std::time_t seconds) {
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

// The three date forms a client may send (IMF-fixdate, RFC 850, asctime).
std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  std::string value(text);
  constexpr std::array<const char*, 3> kFormats{
      "%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"};
  for (const char* format : kFormats) {
    // A fresh tm for each format, since a failed strptime may leave some fields filled in.
    std::tm tm{};
    const char* end = strptime(value.c_str(), format, &tm);
    // The whole text must be consumed, so trailing characters reject the date. timegm reads the
    // fields as UTC whatever the server's time zone.
    if (end != nullptr && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// kNone leads to the whole file with 200, kSatisfiable to 206, and kUnsatisfiable to 416.
enum class RangeKind { kNone, kSatisfiable, kUnsatisfiable };

struct RangeRequest {
  RangeKind kind = RangeKind::kNone;
  ByteRange range;
};

// Accepts digits only, to the end of the text: a sign, a blank inside or a value beyond 64 bits
// gives nullopt.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// One range of "bytes=first-last", "bytes=first-" or "bytes=-suffix". Several ranges are
// answered with the whole file, which a server may always do.
RangeRequest ParseRange(std::string_view header, std::uint64_t size) {
  RangeRequest request;
  header = Trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !EqualsIgnoreCase(header.substr(0, kUnit.size()), kUnit))
    return request;
  std::string_view range_text = Trim(header.substr(kUnit.size()));
  if (range_text.find(',') != std::string_view::npos) return request;

  // Before this point an early return means the header is ignored; from here on it means 416,
  // until a branch has a usable range.
  request.kind = RangeKind::kUnsatisfiable;
  size_t dash = range_text.find('-');
  if (dash == std::string_view::npos) return request;
  std::string_view first_text = Trim(range_text.substr(0, dash));
  std::string_view last_text = Trim(range_text.substr(dash + 1));

  if (first_text.empty()) {
    auto suffix = ParseNumber(last_text);
    if (!suffix || *suffix == 0) return request;
    // A suffix longer than the file means all of it. With size 1000, "-200" gives offset 800 and
    // length 200, while "-5000" gives offset 0 and length 1000.
    std::uint64_t length = std::min(*suffix, size);
    request.kind = RangeKind::kSatisfiable;
    request.range = {size - length, length};
    return request;
  }
  auto first = ParseNumber(first_text);
  // This check also rules out size 0, so size - 1 below cannot wrap around.
  if (!first || *first >= size) return request;
  std::uint64_t last = size - 1;
  if (!last_text.empty()) {
    auto parsed = ParseNumber(last_text);
    if (!parsed || *parsed < *first) return request;
    last = std::min(*parsed, size - 1);
  }
  request.kind = RangeKind::kSatisfiable;
  // Both ends are inclusive, hence the + 1. With size 1000, "900-5000" has its end lowered to 999
  // and gives offset 900, length 100.
  request.range = {*first, last - *first + 1};
  return request;
}

// Header values cannot carry line breaks; a file name that has them loses them.
std::string HeaderSafe(std::string_view text) {
  std::string out(text);
  // Each such character becomes a space, so the length stays the same.
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

}  // namespace

std::string ContentTypeFor(std::string_view path) {
  // Only the last path segment is searched for a dot, so "v1.css/readme" has no extension and gets
  // the generic type.
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& entry : kContentTypes)
    if (entry.extension == extension) return std::string(entry.content_type);
  return "application/octet-stream";
}

// Returns the canonical path of a regular file inside dir, or an empty string for every kind of
// refusal, which the caller cannot tell apart.
std::string ResolveStaticPath(const std::string& dir, std::string_view relative_path) {
  // The system calls take C strings, so a path with a NUL would be cut short there and name a
  // different file from the one checked.
  if (relative_path.find('\0') != std::string_view::npos) return {};
  fs::path joined(dir);
  bool named_something = false;
  size_t start = 0;
  while (start <= relative_path.size()) {
    size_t slash = relative_path.find('/', start);
    if (slash == std::string_view::npos) slash = relative_path.size();
    std::string_view segment = relative_path.substr(start, slash - start);
    start = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return {};
    // Segments never contain a slash, so none can be absolute; appending an absolute path with /=
    // would replace dir altogether.
    joined /= std::string(segment);
    named_something = true;
  }
  if (!named_something) return {};

  // Symbolic links may point anywhere; what counts is where the file really is.
  std::error_code ec;
  // dir is made canonical as well; otherwise a relative dir, or one reached through a link, would
  // not match the real path of its own files.
  fs::path base = fs::canonical(dir, ec);
  if (ec) return {};
  fs::path real = fs::canonical(joined, ec);
  if (ec || !IsWithin(base, real)) return {};
  if (!fs::is_regular_file(real, ec) || ec) return {};
  return real.string();
}

Handler StaticDirectory(std::string url_prefix, std::string dir, bool active_content_as_download) {
  return [url_prefix = std::move(url_prefix), dir = std::move(dir),
          active_content_as_download](Context& ctx) {
    std::string_view path = ctx.Path();
    // The prefix is removed by length alone, without comparing it, so the route must already have
    // matched it. A path no longer than the prefix leaves nothing and ends as 404.
    std::string_view relative =
        path.size() > url_prefix.size() ? path.substr(url_prefix.size()) : std::string_view{};
    std::string file = ResolveStaticPath(dir, relative);
    if (file.empty()) {
      ctx.SetStatus(404);
      return;
    }
    std::string type = ContentTypeFor(file);
    if (active_content_as_download && IsActiveContent(type)) {
      // An uploaded page or script must never run on this origin: the browser saves it.
      ctx.SetHeader("Content-Type", "application/octet-stream");
      // Both headers must be set before SendFile, which keeps a Content-Type it finds and, given
      // an empty download name, leaves Content-Disposition alone.
      ctx.SetHeader("Content-Disposition", "attachment");
    }
    ctx.SendFile(file, {});
  };
}

int StatusForUnexaminableFile(int stat_error) {
  switch (stat_error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return 404;  // nothing by that name
    case EACCES:
    case EPERM:
      return 403;
    default:
      return 500;  // something is there but cannot be looked at (ELOOP, EIO, ...)
  }
}

// Returns true for 200, 206 and 304, and false for 403, 404, 416 and 500. The status is set in
// each case, and only 200 and 206 attach a file.
bool Context::SendFile(const std::string& path, std::string_view download_name) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    SetStatus(StatusForUnexaminableFile(errno));
    return false;
  }
  // Checked before the open below, because opening a named pipe for reading would block until a
  // writer appears.
  if (!S_ISREG(info.st_mode)) {
    SetStatus(404);
    return false;
  }
  // A file that is there but cannot be opened, access refused included, is not found.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetStatus(404);
    return false;
  }
  ::close(fd);

  const auto size = static_cast<std::uint64_t>(info.st_size);
  // The fraction of a second is dropped because HTTP dates have none; a kept fraction would make
  // an unchanged file look newer than the date the client sends back.
  const std::time_t modified = info.st_mtim.tv_sec;
  const std::string last_modified = HttpDate(modified);

  response_.ClearBody();
  if (ResponseHeader("Content-Type").empty()) SetHeader("Content-Type", ContentTypeFor(path));
  SetHeader("X-Content-Type-Options", "nosniff");
  SetHeader("Last-Modified", last_modified);
  SetHeader("Accept-Ranges", "bytes");
  if (!download_name.empty())
    SetHeader("Content-Disposition", "attachment;filename=" + HeaderSafe(download_name));

  // Decided before Range, so an unchanged file gives 304 even when a part was requested. A date
  // that cannot be parsed is ignored.
  if (HasRequestHeader("If-Modified-Since")) {
    auto since = ParseHttpDate(RequestHeader("If-Modified-Since"));
    if (since && modified <= *since) {
      SetStatus(304);
      return true;
    }
  }

  RangeRequest range;
  std::string_view if_range = RequestHeader("If-Range");
  // A range asked for under a stale validator gets the whole, current file.
  if (HasRequestHeader("Range") && (if_range.empty() || if_range == last_modified) && size > 0)
    range = ParseRange(RequestHeader("Range"), size);

  switch (range.kind) {
    case RangeKind::kUnsatisfiable:
      SetStatus(416);
      SetHeader("Content-Range", "bytes */" + std::to_string(size));
      return false;
    case RangeKind::kSatisfiable:
      SetStatus(206);
      // Content-Range names the last byte, not the length: offset 800 and length 200 of 1000 give
      // "bytes 800-999/1000".
      SetHeader("Content-Range", "bytes " + std::to_string(range.range.offset) + "-" +
                                     std::to_string(range.range.offset + range.range.length - 1) +
                                     "/" + std::to_string(size));
      response_.file = FileBody{path, range.range.offset, range.range.length};
      return true;
    case RangeKind::kNone:
      break;
  }
  SetStatus(200);
  response_.file = FileBody{path, 0, size};
  return true;
}

}  // namespace cm::http
