#include "http/multipart.h"

#include <string.h>  // memmem

#include <cstddef>

#include "http/context.h"

namespace cm::http {
namespace {

// A form with more parts than this, or a part with a longer header block, is refused: the parts
// list must stay small next to the body it points into.
constexpr std::size_t kMaxParts = 1000;
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxBoundary = 70;  // RFC 2046

constexpr std::string_view kCrlf = "\r\n";

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Header parameters: `; key=value` pairs after the first item, value a token or a quoted string.
class ParamReader {
 public:
  explicit ParamReader(std::string_view text) : rest_(text) {}

  // The leading item (media type or disposition type), lower-cased by the caller as needed.
  std::string_view Head() {
    std::size_t semi = rest_.find(';');
    std::string_view head = Trim(rest_.substr(0, semi));
    rest_ = semi == std::string_view::npos ? std::string_view{} : rest_.substr(semi);
    return head;
  }

  // Reads the next parameter; false at the end or on a malformed one (then ok() is false).
  bool Next(std::string& key, std::string& value) {
    rest_ = Trim(rest_);
    if (rest_.empty()) return false;
    if (rest_.front() != ';') return Fail();
    rest_.remove_prefix(1);
    rest_ = Trim(rest_);
    if (rest_.empty()) return false;  // a trailing ';' is tolerated
    std::size_t eq = rest_.find('=');
    if (eq == std::string_view::npos) return Fail();
    key.assign(Trim(rest_.substr(0, eq)));
    if (key.empty()) return Fail();
    rest_ = Trim(rest_.substr(eq + 1));
    value.clear();
    if (!rest_.empty() && rest_.front() == '"') return ReadQuoted(value);
    std::size_t end = rest_.find(';');
    value.assign(Trim(rest_.substr(0, end)));
    rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end);
    return !value.empty() || Fail();
  }

  bool ok() const { return ok_; }

 private:
  bool Fail() {
    ok_ = false;
    return false;
  }

  // A quoted string. A backslash escapes only '"' and '\': browsers and old clients send
  // Windows paths ("C:\dir\a.pdf") unescaped, and those must keep their separators.
  bool ReadQuoted(std::string& value) {
    for (std::size_t i = 1; i < rest_.size(); ++i) {
      char c = rest_[i];
      if (c == '\\' && i + 1 < rest_.size() && (rest_[i + 1] == '"' || rest_[i + 1] == '\\')) {
        value.push_back(rest_[++i]);
      } else if (c == '"') {
        rest_.remove_prefix(i + 1);
        return true;
      } else {
        value.push_back(c);
      }
    }
    return Fail();  // no closing quote
  }

  std::string_view rest_;
  bool ok_ = true;
};

std::optional<std::string> BoundaryOf(std::string_view content_type) {
  ParamReader reader(content_type);
  if (!EqualsIgnoreCase(reader.Head(), "multipart/form-data")) return std::nullopt;
  std::string key, value;
  std::optional<std::string> boundary;
  while (reader.Next(key, value)) {
    if (EqualsIgnoreCase(key, "boundary")) boundary = value;
  }
  if (!reader.ok() || !boundary || boundary->empty() || boundary->size() > kMaxBoundary)
    return std::nullopt;
  return boundary;
}

// Fills name, filename and content type of part from its header block (lines without the
// final empty line). False when the block is malformed.
bool ReadPartHeaders(std::string_view block, FormPart& part, bool& has_name) {
  has_name = false;
  std::string disposition;
  auto take_line = [&block] {
    std::size_t eol = block.find(kCrlf);
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view{} : block.substr(eol + 2);
    return line;
  };
  std::string line;
  while (!block.empty()) {
    line.assign(take_line());
    // An (obsolete) folded header goes on in lines that begin with a blank.
    while (!block.empty() && IsSpace(block.front())) line.append(take_line());
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view name = std::string_view(line).substr(0, colon);
    std::string_view value = Trim(std::string_view(line).substr(colon + 1));
    if (EqualsIgnoreCase(name, "Content-Disposition")) {
      disposition.assign(value);
    } else if (EqualsIgnoreCase(name, "Content-Type")) {
      part.content_type.append(value);  // several values are joined without separator
    }
  }
  if (disposition.empty()) return true;  // no name: the part is skipped

  ParamReader reader(disposition);
  if (!EqualsIgnoreCase(reader.Head(), "form-data")) return true;
  std::string key, value;
  while (reader.Next(key, value)) {
    if (EqualsIgnoreCase(key, "name")) {
      part.name = value;
      has_name = !value.empty();
    } else if (EqualsIgnoreCase(key, "filename")) {
      part.filename = value;
    }
  }
  return reader.ok();
}

std::string_view::size_type Find(std::string_view haystack, std::string_view needle,
                                 std::size_t from) {
  if (from > haystack.size()) return std::string_view::npos;
  // memmem is linear in the body size, so no body can make the search slow.
  const void* hit =
      memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  if (hit == nullptr) return std::string_view::npos;
  return static_cast<const char*>(hit) - haystack.data();
}

}  // namespace

std::optional<std::vector<FormPart>> ParseMultipart(std::string_view content_type,
                                                    std::string_view body) {
  std::optional<std::string> boundary = BoundaryOf(content_type);
  if (!boundary) return std::nullopt;
  // Every delimiter but a first one at the very start of the body is CRLF "--" boundary.
  const std::string delimiter = "\r\n--" + *boundary;
  const std::string_view first_delimiter = std::string_view(delimiter).substr(2);

  std::size_t pos;
  if (body.starts_with(first_delimiter)) {
    pos = first_delimiter.size();
  } else {
    std::size_t hit = Find(body, delimiter, 0);  // after a preamble
    if (hit == std::string_view::npos) return std::nullopt;
    pos = hit + delimiter.size();
  }

  std::vector<FormPart> parts;
  for (;;) {
    // pos is just after a delimiter: "--" closes the form, else padding and CRLF open a part.
    std::string_view rest = body.substr(pos);
    if (rest.starts_with("--")) return parts;
    std::size_t eol = rest.find(kCrlf);
    if (eol == std::string_view::npos || !Trim(rest.substr(0, eol)).empty()) return std::nullopt;
    pos += eol + 2;

    std::size_t header_end;
    if (body.substr(pos).starts_with(kCrlf)) {
      header_end = pos;  // a part without headers
    } else {
      header_end = Find(body, "\r\n\r\n", pos);
      if (header_end == std::string_view::npos || header_end - pos > kMaxHeaderBytes)
        return std::nullopt;
      header_end += 2;  // keep the last header line's CRLF inside the block
    }
    FormPart part;
    bool has_name = false;
    if (!ReadPartHeaders(body.substr(pos, header_end - pos), part, has_name)) return std::nullopt;
    std::size_t data_begin = header_end + 2;

    std::size_t data_end = Find(body, delimiter, data_begin);
    if (data_end == std::string_view::npos) return std::nullopt;  // unterminated part
    part.data = body.substr(data_begin, data_end - data_begin);
    if (has_name) {
      if (parts.size() == kMaxParts) return std::nullopt;
      parts.push_back(std::move(part));
    }
    pos = data_end + delimiter.size();
  }
}

}  // namespace cm::http
