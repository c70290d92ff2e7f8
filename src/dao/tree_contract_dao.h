#pragma once
// Every statement on cm_tree_contracts: the section store with its path scheme, moves, document
// slots and the contract columns kept in step by the ledger.
#include <cstdint>
#include <string>
#include <vector>

#include "comm/error.h"
#include "datasource/dbhelper.h"
#include "models/cm_tree_contracts.h"

namespace cm::dao {

class TreeContractDao {
 public:
  explicit TreeContractDao(db::Engine& engine) : engine_(engine) {}

  // ---- store: reads, create, save, delete

  // ---- detail reads of the section view

  // ---- moves

  // ---- document slots

  // ---- ledger: contract columns of a section

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
