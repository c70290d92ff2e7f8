/*
 * Loads section templates from JSON files into flat lists. makeTemplateData reads a file on the
 * blocking pool and hands its text to ParseTemplate, which runs ReadSection on the elements of the
 * top-level array; ReadSection looks up members in a key table and Assign checks their types.
 * Errors travel up as values until makeTemplateData logs them and returns an empty list, so
 * callers of NewItemSectionData cannot tell a failed template from an empty one.
 */
#include "lib/item_section.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <variant>

#include "comm/fiber.h"
#include "comm/json_parse.h"

namespace cm::lib {
namespace {

using Field = std::variant<std::int64_t ItemSectionTemplateTree::*,
                           std::string ItemSectionTemplateTree::*, bool ItemSectionTemplateTree::*>;

// Ties a JSON key to a struct member; the variant alternative held decides which JSON type Assign
// accepts.
struct KeyedField {
  std::string_view key;
  Field member;
};

// A new field needs a row here. A member of a new type also needs an alternative in Field and a
// branch in Assign, which otherwise returns success without storing anything.
const std::vector<KeyedField>& Fields() {
  using T = ItemSectionTemplateTree;
  static const std::vector<KeyedField> fields = {
      {"id", &T::Id},       {"parentId", &T::ParentId}, {"name", &T::Name},
      {"depth", &T::Depth}, {"serial", &T::Serial},     {"attribution", &T::Attribution},
      {"leaf", &T::Leaf},   {"Code2", &T::Code2},       {"isEnd", &T::IsEnd},
  };
  return fields;
}

Error Mismatch(const rapidjson::Value& value, std::string_view key, const char* type) {
  return Error::Of(std::string("cannot unmarshal ") + JsonKind(value) + " into field " +
                   std::string(key) + " of type " + type);
}

// There is no conversion between types: for an int64 member both 1.5 and "3" are errors.
Error Assign(ItemSectionTemplateTree& section, const KeyedField& field,
             const rapidjson::Value& value) {
  if (auto* m = std::get_if<std::int64_t ItemSectionTemplateTree::*>(&field.member)) {
    if (!value.IsInt64()) return Mismatch(value, field.key, "int64");
    section.*(*m) = value.GetInt64();
  } else if (auto* m = std::get_if<std::string ItemSectionTemplateTree::*>(&field.member)) {
    if (!value.IsString()) return Mismatch(value, field.key, "string");
    section.*(*m) = std::string(value.GetString(), value.GetStringLength());
  } else if (auto* m = std::get_if<bool ItemSectionTemplateTree::*>(&field.member)) {
    if (!value.IsBool()) return Mismatch(value, field.key, "bool");
    section.*(*m) = value.GetBool();
  }
  return {};
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only; bytes of multi-byte characters must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The exact spelling is tried over the whole table before case is ignored, so an exact match wins
// whatever the row order.
const KeyedField* FieldOf(std::string_view key) {
  for (const auto& field : Fields())
    if (field.key == key) return &field;
  for (const auto& field : Fields())
    if (EqualsIgnoreCase(field.key, key)) return &field;
  return nullptr;
}

bool IsChildrenKey(std::string_view key) {
  return EqualsIgnoreCase(key, "children");
}

// Reads one template section; nested "children" are checked for their types with an explicit
// stack (a deeply nested file cannot exhaust the call stack) and dropped.
Error ReadSection(const rapidjson::Value& element, ItemSectionTemplateTree& section) {
  // Holds pointers into the parsed document, which must outlive this call. Children are popped
  // from the back, so of two faulty siblings the later one is reported.
  std::vector<const rapidjson::Value*> pending{&element};
  bool top = true;
  while (!pending.empty()) {
    const rapidjson::Value& value = *pending.back();
    pending.pop_back();
    if (value.IsNull()) continue;  // a null element is a section with every field unset
    if (!value.IsObject())
      return Error::Of(std::string("cannot unmarshal ") + JsonKind(value) +
                       " into a template section");
    ItemSectionTemplateTree nested;
    // The first value popped is the caller's element. Nested sections go into a throwaway object,
    // so their types are checked while their values are lost.
    ItemSectionTemplateTree& target = top ? section : nested;
    top = false;
    for (const auto& member : value.GetObject()) {
      std::string_view key(member.name.GetString(), member.name.GetStringLength());
      // Null leaves the member as it is: at its default, or at the value an earlier duplicate key
      // gave it.
      if (member.value.IsNull()) continue;
      if (IsChildrenKey(key)) {
        if (!member.value.IsArray()) return Mismatch(member.value, "children", "array");
        for (const auto& child : member.value.GetArray()) pending.push_back(&child);
        continue;
      }
      // Keys that match the same field overwrite each other in file order:
      // {"Code2":"a","code2":"b"} ends as "b".
      if (const KeyedField* field = FieldOf(key))
        if (Error err = Assign(target, *field, member.value)) return err;
    }
  }
  return {};
}

}  // namespace

Result<std::vector<ItemSectionTemplateTree>> ParseTemplate(std::string_view json) {
  rapidjson::Document doc;
  if (Error err = ParseJson(json, doc)) return {{}, err};
  if (!doc.IsArray())
    return {{},
            Error::Of(std::string("cannot unmarshal ") + JsonKind(doc) +
                      " into a list of template sections")};
  std::vector<ItemSectionTemplateTree> sections;
  sections.reserve(doc.Size());
  for (const auto& element : doc.GetArray()) {
    ItemSectionTemplateTree section;
    // One faulty element discards the whole list, including the sections read before it.
    if (Error err = ReadSection(element, section)) return {{}, err};
    // A null element still takes a place: [null,{"id":5}] gives two sections, the first with Id 0.
    sections.push_back(std::move(section));
  }
  return {std::move(sections), {}};
}

std::vector<ItemSectionTemplateTree> makeTemplateData(std::string_view templateNumber) {
  const std::string path = "../lib/section_template" + std::string(templateNumber) + ".json";
  // Disk reads leave the I/O thread (the file is read on the blocking pool).
  std::string content;
  bool opened = false, read_failed = false;
  int read_errno = 0;
  // The lambda writes to this function's locals by reference, so they may be read only once
  // RunBlocking has returned with the work done.
  RunBlocking([&] {
    std::ifstream file(path, std::ios::binary);
    opened = static_cast<bool>(file);
    if (opened) {
      content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      read_failed = file.bad();
    }
    // errno belongs to the thread, so it has to be copied here on the pool thread; the caller's
    // own errno would be unrelated.
    read_errno = errno;
  });
  if (!opened) {
    spdlog::error("项目节模板文件读取出错:err= open {}: {}", path, std::strerror(read_errno));
    return {};
  }
  if (read_failed) {
    spdlog::error("项目节模板文件读取出错:err= read {}: {}", path, std::strerror(read_errno));
    return {};
  }
  auto parsed = ParseTemplate(content);
  if (parsed.err) {
    spdlog::error("项目节模板Json转换出错:err= {}", parsed.err.Text());
    return {};
  }
  return std::move(parsed.value);
}

// The two files are handled separately: if one fails, its list stays empty and the other is still
// filled.
ItemSection NewItemSectionData() {
  ItemSection set;
  set.TemplateList1 = makeTemplateData("1");
  set.TemplateList2 = makeTemplateData("2");
  return set;
}

}  // namespace cm::lib
