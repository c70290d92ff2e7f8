/*
 * Binds history queries and restore requests, and writes history pages and restored sections as
 * JSON. The recorded before and after texts are not pasted into the answer: WriteRecorded parses
 * each one and WriteValue walks the parsed value, sending it piece by piece through the same
 * JsonWriter. That way a damaged record turns into null and cannot break the page around it.
 */
#include "web/viewmodels/tree_history.h"

#include <rapidjson/document.h>

#include "comm/json_parse.h"

namespace cm::viewmodels {

const std::vector<web::BindField<TreeHistoryQuery>>& TreeHistoryQuery::BindFields() {
  static const std::vector<web::BindField<TreeHistoryQuery>> fields = {
      {"id", &TreeHistoryQuery::Id},
      {"page", &TreeHistoryQuery::Page},
      {"operation", &TreeHistoryQuery::Operation},
  };
  return fields;
}

const std::vector<web::BindField<TreeRestoreRequest>>& TreeRestoreRequest::BindFields() {
  static const std::vector<web::BindField<TreeRestoreRequest>> fields = {
      {"historyId", &TreeRestoreRequest::HistoryId},
  };
  return fields;
}

namespace {

// Recurses once per nesting level, and each call writes exactly one value, which is what a key or
// an array slot needs. {"a":[1,true]} becomes StartObject, Key a, StartArray, Int 1, Bool true,
// EndArray, EndObject.
void WriteValue(JsonWriter& w, const rapidjson::Value& v) {
  if (v.IsObject()) {
    w.StartObject();
    for (const auto& member : v.GetObject()) {
      w.Key({member.name.GetString(), member.name.GetStringLength()});
      WriteValue(w, member.value);
    }
    w.EndObject();
  } else if (v.IsArray()) {
    w.StartArray();
    for (const auto& item : v.GetArray()) WriteValue(w, item);
    w.EndArray();
  } else if (v.IsString()) {
    w.String({v.GetString(), v.GetStringLength()});
  } else if (v.IsInt64()) {
    w.Int(v.GetInt64());
  } else if (v.IsBool()) {
    w.Bool(v.GetBool());
  } else {
    w.Null();  // the recorded texts hold no other kinds
  }
}

}  // namespace

void WriteRecorded(JsonWriter& w, const std::string& text) {
  SmallJsonDocument doc;
  // ParseJson's result tests true on failure. The caller has already written the key, so a value
  // must follow even when there is nothing to show.
  if (text.empty() || ParseJson(text, doc)) {
    w.Null();
    return;
  }
  WriteValue(w, doc);
}

void WriteJson(JsonWriter& w, const TreeHistoryPage& page) {
  w.StartObject();
  w.Key("list").StartArray();
  for (const auto& entry : page.List) {
    w.StartObject();
    w.Key("time").String(entry.Time);
    w.Key("accountId").String(entry.AccountId);
    w.Key("operation").String(entry.Operation);
    w.Key("sectionId").String(entry.SectionId);
    w.Key("before");
    WriteRecorded(w, entry.Before);
    w.Key("after");
    WriteRecorded(w, entry.After);
    // The id decides for both keys: while it is empty, restorable is left out even if it is true.
    if (!entry.HistoryId.empty()) {
      w.Key("historyId").String(entry.HistoryId);
      w.Key("restorable").Bool(entry.Restorable);
    }
    w.EndObject();
  }
  w.EndArray();
  w.Key("page").Int(page.Page);
  w.Key("pageSize").Int(page.PageSize);
  w.Key("total").Int(page.Total);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const RestoredSection& section) {
  w.StartObject();
  w.Key("id").String(section.Id).Key("code").String(section.Code);
  w.EndObject();
}

}  // namespace cm::viewmodels
