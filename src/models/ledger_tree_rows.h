#pragma once
// The folder and bid-section tree of a project as its view shows it: only the columns of cm_tree
// the view needs, amounts as cents, every name packed into one text. A request reads a thousand
// nodes and more; a string per cell, or every column of the table, costs more than the read.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cm::models {

struct LedgerTreeRows {
  // One node; a NULL reads as 0 or "".
  struct Row {
    std::int64_t Id = 0;
    std::int64_t ParentId = 0;
    std::int64_t BidsectionId = 0;
    std::int64_t Depth = 0;
    std::int64_t Serial = 0;
    std::int64_t Accounts = 0;
    std::int64_t Contracts = 0;
    std::int64_t IncomeCents = 0;
    std::int64_t PayCents = 0;
    std::int64_t ReturnedCents = 0;
    std::int64_t PaidCents = 0;
    std::uint32_t NameAt = 0;  // the name's place in Names
    std::uint32_t NameSize = 0;
    bool IsFolder = false;
  };

  std::vector<Row> Rows;  // in id order
  std::string Names;

  std::string_view NameOf(const Row& row) const {
    return {Names.data() + row.NameAt, row.NameSize};
  }
};

}  // namespace cm::models
