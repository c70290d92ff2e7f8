/*
 * Binds the annex requests and writes a page of annexes. Rows arrive with decimal ids; the page
 * writer encrypts these and leaves the rest of each row to the shared annex writer.
 */
#include "web/viewmodels/ledger_annex.h"

#include <charconv>

#include "web/utils/utils.h"

namespace cm::viewmodels {

namespace {

// Parses as far as the digits go: "42" gives 42, while empty or non-numeric text leaves id at 0,
// which is then what gets encrypted.
std::string EncryptDecimal(const std::string& decimal) {
  std::int64_t id = 0;
  std::from_chars(decimal.data(), decimal.data() + decimal.size(), id);
  return web::EncryptId(id);
}

}  // namespace

const std::vector<web::BindField<LedgerAnnexQuery>>& LedgerAnnexQuery::BindFields() {
  using T = LedgerAnnexQuery;
  static const std::vector<web::BindField<T>> fields = {{"dataType", &T::DataType},
                                                        {"dataId", &T::DataId},
                                                        {"page", &T::Page},
                                                        {"pageSize", &T::PageSize}};
  return fields;
}

const std::vector<web::BindField<LedgerAnnexRequest>>& LedgerAnnexRequest::BindFields() {
  using T = LedgerAnnexRequest;
  static const std::vector<web::BindField<T>> fields = {
      {"id", &T::Id},     {"dataType", &T::DataType}, {"dataId", &T::DataId},
      {"name", &T::Name}, {"uploadId", &T::UploadId}, {"path", &T::Path}};
  return fields;
}

void WriteJson(JsonWriter& w, const LedgerAnnexPage& page) {
  w.StartObject();
  w.Key("total").Int(page.Total);
  w.Key("page").Int(page.Page);
  w.Key("pageSize").Int(page.PageSize);
  w.Key("items").StartArray();
  // Each row is taken as a copy on purpose: the page is const and keeps its decimal ids, so
  // writing it again gives no doubly encrypted ones.
  for (AnnexListView item : page.Items) {
    item.Id = EncryptDecimal(item.Id);
    item.AccountId = EncryptDecimal(item.AccountId);
    WriteJson(w, item);
  }
  w.EndArray();
  w.EndObject();
}

}  // namespace cm::viewmodels
