#pragma once
// stub: replace freely (helper "ledger" owns this file; written only so that contractService
// builds).
#include "datasource/dbhelper.h"

namespace cm::dao {

class ContractPaidDao {
 public:
  explicit ContractPaidDao(db::Engine& engine) : engine_(engine) {}

 private:
  [[maybe_unused]] db::Engine& engine_;
};

}  // namespace cm::dao
