#pragma once
// Requests and views of the ledger's annex routes. An annex names its owner by kind (dataType)
// and encrypted id (dataId); ids go out encrypted too.
#include <cstdint>
#include <string>
#include <vector>

#include "comm/json_writer.h"
#include "web/utils/binding.h"
#include "web/viewmodels/annex.h"

namespace cm::viewmodels {

// GET /annexes.
struct LedgerAnnexQuery {
  std::int64_t DataType = 0;
  std::string DataId;
  std::int64_t Page = 1;
  std::int64_t PageSize = 20;
  static const std::vector<web::BindField<LedgerAnnexQuery>>& BindFields();
};

// POST /annex (dataType, dataId, name and one of uploadId or path) and DELETE /annex (id).
struct LedgerAnnexRequest {
  std::string Id;
  std::int64_t DataType = 0;
  std::string DataId;
  std::string Name;
  std::string UploadId;
  std::string Path;
  static const std::vector<web::BindField<LedgerAnnexRequest>>& BindFields();
};

// A page of an owner's annexes; rows carry their ids in decimal, as the store reads them.
struct LedgerAnnexPage {
  std::int64_t Total = 0;
  std::int64_t Page = 1;
  std::int64_t PageSize = 20;
  std::vector<AnnexListView> Items;
};
// The rows with their id and acountId encrypted.
void WriteJson(JsonWriter& w, const LedgerAnnexPage& page);

}  // namespace cm::viewmodels
