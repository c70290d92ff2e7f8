#pragma once
// Annexes (cm_annex): files attached to ledger rows, named by the kind of owner (data_type) and
// the owner's id (data_id).
#include <cstdint>
#include <vector>

#include "comm/error.h"
#include "datasource/dbhelper.h"
#include "models/cm_annex.h"
#include "web/viewmodels/annex.h"

namespace cm::dao {

class AnnexDao {
 public:
  explicit AnnexDao(db::Engine& engine) : engine_(engine) {}

  struct AnnexPage {
    std::vector<viewmodels::AnnexListView> rows;
    std::int64_t total = 0;  // all matching annexes; 0 when a query failed
  };

  // One page of an owner's annexes with their uploaders' names. pageNo 1 or less gives the
  // first page; pageSize 0 gives every annex.
  AnnexPage GetList(std::int64_t dataType, std::int64_t dataId, std::int64_t pageNo,
                    std::int64_t pageSize);
  // Annexes of a kind and owner; an argument of 0 places no condition on its column.
  Result<std::int64_t> GetCount(std::int64_t dataType, std::int64_t dataId);
  // One multi-row insert of all records, each with every field; an empty list is refused.
  Error InsertByList(const std::vector<models::CmAnnex>& data);
  // Deleting an id that does not exist is not an error; id 0 is refused.
  Error DeleteById(std::int64_t id);

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
