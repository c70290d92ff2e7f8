#pragma once
// The sections a tree view shows, packed for reading thousands at once: the texts of every row
// in one buffer, each row's numbers and the places of its texts beside them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/datetime.h"
#include "models/cm_tree_contracts.h"

namespace cm::models {

struct TreeViewRows {
  // A text of one row: its place in Text.
  struct TextRef {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  // The columns of cm_tree_contracts a view shows; a NULL reads as 0, "" or the zero time.
  struct Row {
    std::int64_t TreeId = 0;
    std::int64_t ParentId = 0;
    std::int64_t Depth = 0;
    std::int64_t Serial = 0;
    std::int64_t ContractId = 0;
    DateTime CreateTime;
    TextRef Name, Code, Code2, Attribution;
  };

  std::vector<Row> Rows;  // in id order
  std::string Text;

  // The view's columns of records read one by one.
  static TreeViewRows FromRecords(const std::vector<CmTreeContracts>& records);

  std::string_view Of(TextRef ref) const { return {Text.data() + ref.offset, ref.size}; }
  TextRef Add(std::string_view text) {
    TextRef ref{static_cast<std::uint32_t>(Text.size()), static_cast<std::uint32_t>(text.size())};
    Text.append(text);
    return ref;
  }
};

}  // namespace cm::models
