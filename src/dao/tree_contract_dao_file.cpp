// Document slots of a section: the PDF document in contract_id, the Excel one in contract_id2.
#include <string_view>

#include "dao/tree_contract_dao.h"
#include "datasource/store.h"
#include "models/cm_upload.h"

namespace cm::dao {

namespace {
constexpr std::string_view kPdfType = "application/pdf";
constexpr std::string_view kExcelType = "application/vnd.ms-excel";
constexpr std::string_view kSetPdfSlot =
    "UPDATE cm_tree_contracts SET contract_id = ? WHERE id = ?";
constexpr std::string_view kSetExcelSlot =
    "UPDATE cm_tree_contracts SET contract_id2 = ? WHERE id = ?";
}  // namespace

Error TreeContractDao::UpdateContract(std::int64_t id, std::int64_t contractId) {
  models::CmUpload document;
  auto found = db::Get(engine_, document, {{"id = ?", {contractId}}});
  if (found.err) return found.err;
  if (!found.value) return {};  // no such document: nothing to attach

  std::string_view statement;
  if (document.Ext == kExcelType) {
    statement = kSetExcelSlot;
  } else if (document.Ext == kPdfType) {
    statement = kSetPdfSlot;
  } else {
    return {};  // stored and downloadable, but it fills no slot
  }
  if (Error err = engine_.Exec(statement, {contractId, id}).err) return err;
  MarkTreeChanged(engine_);  // contract_id shows in the tree views
  return {};
}

}  // namespace cm::dao
