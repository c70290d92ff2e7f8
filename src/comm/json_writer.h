#pragma once
// Streaming JSON writer that produces the byte layout clients of this service see: two-space
// indentation with one member per line (or compact), "key": value, and &, <, > written as
// \u0026, \u003c, \u003e. Invalid UTF-8 is written as U+FFFD.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cm {

class JsonWriter {
 public:
  enum class Layout { kIndented, kCompact };
  explicit JsonWriter(Layout layout = Layout::kIndented);

  JsonWriter& StartObject();
  JsonWriter& EndObject();
  JsonWriter& StartArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view value);
  JsonWriter& Int(std::int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  // Writes an already-encoded JSON value as it stands: in an indented document it must be
  // indented for the place it goes to (its inner lines for Depth() + 1 levels).
  JsonWriter& RawValue(std::string_view json);
  // The containers open at this point.
  std::size_t Depth() const { return counts_.size(); }

  // The document; indented documents end with a newline. The writer can be reused after Take().
  std::string Take();
  const std::string& Buffer() const { return out_; }
  void Reserve(size_t bytes) { out_.reserve(bytes); }

  // Appends value as a quoted, escaped JSON string.
  static void AppendQuoted(std::string& out, std::string_view value);
  // Appends a line break and the indentation of a member depth containers deep, as an indented
  // document has them.
  static void AppendNewLine(std::string& out, size_t depth);

 private:
  void BeforeValue();
  void NewLine(size_t depth);

  Layout layout_;
  std::string out_;
  std::vector<int> counts_;  // members written in each open container
  bool after_key_ = false;
};

}  // namespace cm
