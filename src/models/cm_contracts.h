/*
 * Holds one row of cm_contracts in memory, with the column mapping supplied by Columns(). Numbers
 * start at 0 and texts empty, so a new object holds no usable ids until they are filled in.
 */
#pragma once
// One contract, attached to a section (tree_id) of the contract section tree.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/datetime.h"
#include "datasource/store.h"

namespace cm::models {

struct CmContracts {
  static constexpr std::string_view kTable = "cm_contracts";
  static const std::vector<db::Column<CmContracts>>& Columns();

  std::int64_t Id = 0;
  std::int64_t TreeId = 0;
  std::int64_t ContractsType = 0;
  std::int64_t ProjectId = 0;
  std::int64_t BidsectionId = 0;
  std::string Name;
  std::string Content;
  std::string Code;
  std::string PartyA;
  std::string PartyASigner;
  std::string PartyB;
  std::string PartyBSigner;
  DateTime SignerTime;
  std::string Remarks;
  // This and the next two are amounts held as text, empty by default; convert them before doing
  // arithmetic.
  std::string Price;
  std::string Returned;
  std::string Paid;
  std::int64_t Status = 0;
  std::int64_t Locking = 0;
  DateTime CreateTime;
  DateTime UpdateTime;
};

}  // namespace cm::models
