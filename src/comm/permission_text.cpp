/*
 * Turns an account's rights into compact JSON text and back, falling back to zeros for whatever
 * cannot be read.
 */
#include "comm/permission_text.h"

#include "comm/json_parse.h"
#include "comm/json_writer.h"

namespace cm::permission {

Rights Read(std::string_view text) {
  Rights rights;
  SmallJsonDocument doc;
  if (ParseJson(text, doc) || !doc.IsObject()) return rights;
  // A member that is missing or not an integer keeps its 0: {"access":1,"add":"1"} reads as 1, 0,
  // 0.
  auto read = [&](const char* key, std::int64_t& out) {
    auto found = doc.FindMember(key);
    if (found != doc.MemberEnd() && found->value.IsInt64()) out = found->value.GetInt64();
  };
  read("access", rights.Access);
  read("add", rights.Add);
  read("delete", rights.Delete);
  return rights;
}

std::string Write(const Rights& rights) {
  JsonWriter w(JsonWriter::Layout::kCompact);
  w.StartObject();
  w.Key("access").Int(rights.Access);
  w.Key("add").Int(rights.Add);
  w.Key("delete").Int(rights.Delete);
  w.EndObject();
  return w.Take();
}

}  // namespace cm::permission
