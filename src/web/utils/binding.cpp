/*
 * Fills a record through a list of slots, each a key with a typed pointer to one member, so the
 * parsing needs no template on the record type. JSON members and query or form pairs share the key
 * lookup, then part: JSON values are assigned by their type, texts are converted. Both readers
 * write field by field and stop at the first error, so a failed read can leave earlier fields
 * already changed.
 */
#include "web/utils/binding.h"

#include <charconv>

#include "comm/functions.h"
#include "comm/json_parse.h"

namespace cm::web {

namespace {

// The exact spelling is tried over the whole list first, so with slots "id" and "ID" each key
// finds its own; only then does the first match without regard to case count. On null the JSON
// reader skips the key and the text reader reports it.
const FieldSlot* FindSlot(const std::vector<FieldSlot>& slots, std::string_view key) {
  for (const auto& slot : slots)
    if (slot.key == key) return &slot;
  for (const auto& slot : slots)
    if (http::EqualsIgnoreCase(slot.key, key)) return &slot;
  return nullptr;
}

// ---- JSON bodies

Error TypeMismatch(const rapidjson::Value& value, std::string_view key, const char* type) {
  return Error::Of(std::string("cannot unmarshal ") + JsonKind(value) + " into field " +
                   std::string(key) + " of type " + type);
}

Error AssignJson(const FieldSlot& slot, const rapidjson::Value& value) {
  struct Assign {
    const rapidjson::Value& value;
    std::string_view key;
    Error operator()(std::string* out) const {
      if (!value.IsString()) return TypeMismatch(value, key, "string");
      // The length is passed along so that a string with an embedded zero character is kept whole.
      out->assign(value.GetString(), value.GetStringLength());
      return {};
    }
    Error operator()(std::int64_t* out) const {
      // False for 5.5 and for integers outside the signed 64-bit range, so nothing is rounded or
      // cut.
      if (!value.IsInt64()) return TypeMismatch(value, key, "int64");
      *out = value.GetInt64();
      return {};
    }
    Error operator()(bool* out) const {
      if (!value.IsBool()) return TypeMismatch(value, key, "bool");
      *out = value.GetBool();
      return {};
    }
    Error operator()(double* out) const {
      // Integers pass too: 3 is stored as 3.0.
      if (!value.IsNumber()) return TypeMismatch(value, key, "float64");
      *out = value.GetDouble();
      return {};
    }
    Error operator()(IgnoredValue*) const { return {}; }
  };
  // The pointer type held in the slot picks the overload; a new type in FieldSlot needs one here
  // and in AssignText.
  return std::visit(Assign{value, slot.key}, slot.target);
}

// ---- query and form values

std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"true", "1", "on"})
    if (http::EqualsIgnoreCase(text, yes)) return true;
  for (std::string_view no : {"false", "0", "off"})
    if (http::EqualsIgnoreCase(text, no)) return false;
  return std::nullopt;
}

std::optional<double> ParseDouble(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so "12abc" yields 12 with end at "a";
  // the end test turns that into a failure.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool AssignText(const FieldSlot& slot, const std::string& text) {
  struct Assign {
    const std::string& text;
    bool operator()(std::string* out) const {
      *out = text;
      return true;
    }
    bool operator()(std::int64_t* out) const {
      auto value = ParseInt64(text);
      // The field is written only after a successful conversion, so a bad text leaves its old
      // value.
      if (value) *out = *value;
      return value.has_value();
    }
    bool operator()(bool* out) const {
      auto value = ParseBool(text);
      if (value) *out = *value;
      return value.has_value();
    }
    bool operator()(double* out) const {
      auto value = ParseDouble(text);
      if (value) *out = *value;
      return value.has_value();
    }
    bool operator()(IgnoredValue*) const { return true; }
  };
  return std::visit(Assign{text}, slot.target);
}

void AppendUrlEncodedPairs(std::string_view text,
                           std::vector<std::pair<std::string, std::string>>& out) {
  // "a=1&&b" gives ("a", "1") and ("b", ""): the empty piece is skipped, and a key without '='
  // gets an empty value.
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    auto k = http::PercentDecode(key, true);
    auto v = http::PercentDecode(value, true);
    // Text that does not decode is kept as it was sent, so a malformed escape is no error here.
    out.emplace_back(k ? *k : std::string(key), v ? *v : std::string(value));
  }
}

}  // namespace

Error ReadJsonInto(std::string_view body, const std::vector<FieldSlot>& slots) {
  SmallJsonDocument doc;
  if (Error err = ParseJson(body, doc)) return err;
  if (!doc.IsObject())
    return Error::Of(std::string("cannot unmarshal ") + JsonKind(doc) + " into an object");
  for (const auto& member : doc.GetObject()) {
    if (member.value.IsNull()) continue;
    const FieldSlot* slot =
        FindSlot(slots, std::string_view(member.name.GetString(), member.name.GetStringLength()));
    if (slot == nullptr) continue;
    if (Error err = AssignJson(*slot, member.value)) return err;
  }
  return {};
}

Error ReadValuesInto(const std::vector<std::pair<std::string, std::string>>& values,
                     const std::vector<FieldSlot>& slots) {
  for (const auto& [key, value] : values) {
    const FieldSlot* slot = FindSlot(slots, key);
    // Tested before the empty value is skipped, so an unknown key fails even without a value.
    if (slot == nullptr) return Error::Of("schema: invalid path \"" + key + "\"");
    if (value.empty()) continue;  // an empty value leaves the field as it is
    if (!AssignText(*slot, value))
      return Error::Of("schema: error converting value for \"" + key + "\"");
  }
  return {};
}

std::vector<std::pair<std::string, std::string>> FormValues(const http::Context& ctx) {
  // Query pairs come first and body pairs after them, so "page=1" in the query and "page=2" in the
  // body end as 2.
  std::vector<std::pair<std::string, std::string>> values = ctx.QueryParams();
  std::string_view content_type = ctx.RequestHeader("Content-Type");
  // Cuts parameters such as "; charset=utf-8"; without a ';' find returns npos and the whole
  // header stays.
  std::string_view media_type = content_type.substr(0, content_type.find(';'));
  while (!media_type.empty() && media_type.back() == ' ') media_type.remove_suffix(1);
  if (http::EqualsIgnoreCase(media_type, "application/x-www-form-urlencoded"))
    AppendUrlEncodedPairs(ctx.Body(), values);
  return values;
}

}  // namespace cm::web
