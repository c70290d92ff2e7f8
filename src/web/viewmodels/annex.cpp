/*
 * Writes one annex row as a JSON object of six text members; ids go out exactly as held, so a
 * caller wanting them encrypted replaces them first.
 */
#include "web/viewmodels/annex.h"

namespace cm::viewmodels {

void WriteJson(JsonWriter& w, const AnnexListView& annex) {
  w.StartObject()
      .Key("id")
      .String(annex.Id)
      .Key("filename")
      .String(annex.FileName)
      .Key("filepath")
      .String(annex.FilePath)
      .Key("accountName")
      .String(annex.AccountName)
      .Key("acountId")
      .String(annex.AccountId)
      .Key("createTime")
      .String(annex.CreateTime.ToString())
      .EndObject();
}

}  // namespace cm::viewmodels
