#include "comm/json_writer.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace cm {

JsonWriter::JsonWriter(Layout layout) : layout_(layout) {}

void JsonWriter::AppendNewLine(std::string& out, size_t depth) {
  // A line break and the indentation of most documents in one copy.
  static constexpr std::string_view kIndent = "\n                                ";
  const size_t width = depth * 2;
  if (width < kIndent.size()) {
    out.append(kIndent.data(), width + 1);
    return;
  }
  out.push_back('\n');
  out.append(width, ' ');
}

void JsonWriter::NewLine(size_t depth) {
  if (layout_ != Layout::kCompact) AppendNewLine(out_, depth);
}

void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  NewLine(counts_.size());
}

JsonWriter& JsonWriter::StartObject() {
  BeforeValue();
  out_.push_back('{');
  counts_.push_back(0);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  int n = counts_.back();
  counts_.pop_back();
  if (n > 0) NewLine(counts_.size());
  out_.push_back('}');
  return *this;
}

JsonWriter& JsonWriter::StartArray() {
  BeforeValue();
  out_.push_back('[');
  counts_.push_back(0);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  int n = counts_.back();
  counts_.pop_back();
  if (n > 0) NewLine(counts_.size());
  out_.push_back(']');
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  BeforeValue();
  AppendQuoted(out_, key);
  out_.append(layout_ == Layout::kCompact ? ":" : ": ");
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
  BeforeValue();
  AppendQuoted(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
  BeforeValue();
  char buf[24];
  auto written = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, written.ptr);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_.append(value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_.append("null");
  return *this;
}

JsonWriter& JsonWriter::RawValue(std::string_view json) {
  BeforeValue();
  out_.append(json);
  return *this;
}

std::string JsonWriter::Take() {
  if (layout_ == Layout::kIndented) out_.push_back('\n');
  std::string result;
  result.swap(out_);
  counts_.clear();
  after_key_ = false;
  return result;
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t need;
  unsigned int cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + need > s.size()) return 0;
  for (size_t k = 1; k < need; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if ((need == 3 && cp < 0x800) || (need == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return need;
}

// Bytes written as they stand inside a JSON string: printable ASCII except ", \, <, >, &.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

// Whether the eight bytes at p are all plain ASCII (kPlain): checked a word at a time, since most
// texts of an answer (ids, codes, dates) are long runs of such bytes.
bool PlainWord(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  // Non-zero exactly when some byte of v is zero.
  auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  auto byte_is = [&](char c) { return zero_byte(w ^ (kOnes * static_cast<unsigned char>(c))); };
  const std::uint64_t not_printable = (w | ((w - kOnes * 0x20) & ~w)) & kHigh;  // >= 0x80, < 0x20
  return (not_printable | byte_is('"') | byte_is('\\') | byte_is('<') | byte_is('>') |
          byte_is('&')) == 0;
}

// A valid sequence of two to four bytes at s[i] that is written as it stands: every one but
// U+2028 and U+2029, which end lines in JavaScript. Its length, or 0.
size_t PlainUtf8Sequence(std::string_view s, size_t i) {
  size_t len = Utf8SequenceLength(s, i);
  if (len == 3 && s[i] == '\xE2' && s[i + 1] == '\x80' &&
      (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8)
    return 0;
  return len;
}

// Appends the escaped form of the byte or sequence at value[i] that cannot be written as it
// stands; returns the number of bytes it stood for.
size_t AppendEscaped(std::string& out, std::string_view value, size_t i) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char c = static_cast<unsigned char>(value[i]);
  if (c >= 0x80) {
    if (Utf8SequenceLength(value, i) == 0) {
      out.append("\\ufffd");
      return 1;
    }
    out.append(static_cast<unsigned char>(value[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
    return 3;
  }
  switch (c) {
    case '"':
      out.append("\\\"");
      break;
    case '\\':
      out.append("\\\\");
      break;
    case '\n':
      out.append("\\n");
      break;
    case '\r':
      out.append("\\r");
      break;
    case '\t':
      out.append("\\t");
      break;
    case '<':
      out.append("\\u003c");
      break;
    case '>':
      out.append("\\u003e");
      break;
    case '&':
      out.append("\\u0026");
      break;
    default:
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
  }
  return 1;
}

}  // namespace

void JsonWriter::AppendQuoted(std::string& out, std::string_view value) {
  out.push_back('"');
  // Bytes from `copied` up to i are written as they stand; they are copied in one go when an
  // escape or the end is reached (most texts of a tree view have no escape at all).
  const char* const data = value.data();
  const size_t size = value.size();
  size_t copied = 0;
  size_t i = 0;
  for (;;) {
    while (size - i >= 8 && PlainWord(data + i)) i += 8;
    while (i < size && kPlain[static_cast<unsigned char>(data[i])]) ++i;
    if (i == size) break;
    if (static_cast<unsigned char>(data[i]) >= 0x80) {
      if (size_t len = PlainUtf8Sequence(value, i)) {
        i += len;
        continue;
      }
    }
    out.append(data + copied, i - copied);
    i += AppendEscaped(out, value, i);
    copied = i;
  }
  out.append(data + copied, size - copied);
  out.push_back('"');
}

}  // namespace cm
