/*
 * Writes the outcome of a section import in three JSON shapes, each function emitting one complete
 * value and leaving the choice of shape to its caller.
 */
#include "web/viewmodels/tree_section_excel.h"

namespace cm::viewmodels {

void WriteImportPlan(JsonWriter& w, const SectionImportResult& result) {
  w.StartObject();
  // Count is written as the result gives it, not taken from the size of Plan, so whoever fills the
  // result must keep the two equal.
  w.Key("count").Int(result.Count);
  w.Key("sections").StartArray();
  for (const auto& item : result.Plan) {
    w.StartObject();
    w.Key("row").Int(item.Row);
    w.Key("code").String(item.Code);
    w.Key("name").String(item.Name);
    w.Key("code2").String(item.Code2);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

void WriteImportCount(JsonWriter& w, const SectionImportResult& result) {
  w.StartObject().Key("count").Int(result.Count).EndObject();
}

void WriteImportFailures(JsonWriter& w, const SectionImportResult& result) {
  w.StartArray();
  for (const auto& failure : result.Failures)
    w.StartObject().Key("row").Int(failure.Row).Key("msg").String(failure.Msg).EndObject();
  w.EndArray();
}

}  // namespace cm::viewmodels
