#pragma once
// One row of an annex list: the annex with the name of the account that added it.
#include <string>

#include "comm/datetime.h"
#include "comm/json_writer.h"

namespace cm::viewmodels {

struct AnnexListView {
  std::string Id;           // annex id in decimal
  std::string FileName;     // the annex's name
  std::string FilePath;     // its location in object storage
  std::string AccountName;  // empty when the adding account no longer exists
  std::string AccountId;    // in decimal
  DateTime CreateTime;
};

// Keys id, filename, filepath, accountName, acountId (one c, as clients expect), createTime.
void WriteJson(JsonWriter& w, const AnnexListView& annex);

}  // namespace cm::viewmodels
