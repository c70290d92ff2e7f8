#pragma once
// The benchmark tree: rows of cm_tree_contracts as the store returns them, breadth-first with
// fan-out 6 under each section and depth at most 4 (5 levels), ids = tree ids from 1.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/datetime.h"
#include "models/cm_tree_contracts.h"

namespace cm::bench {

inline std::vector<models::CmTreeContracts> TreeRows(std::size_t count) {
  using models::CmTreeContracts;
  std::vector<CmTreeContracts> rows;
  rows.reserve(count);
  for (int serial = 1; serial <= 6 && rows.size() < count; ++serial) {
    CmTreeContracts row;
    row.Serial = serial;
    rows.push_back(row);
  }
  for (std::size_t parent = 0; rows.size() < count; ++parent) {
    if (parent >= rows.size()) break;
    const CmTreeContracts& p = rows[parent];
    std::string prefix = p.Attribution;
    prefix.append(std::to_string(p.Serial)).push_back('-');
    for (int serial = 1; serial <= 6 && rows.size() < count; ++serial) {
      CmTreeContracts row;
      row.ParentId = static_cast<std::int64_t>(parent) + 1;
      row.Depth = rows[parent].Depth + 1;
      row.Serial = serial;
      row.Attribution = prefix;
      rows.push_back(row);
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    CmTreeContracts& row = rows[i];
    row.Id = row.TreeId = static_cast<std::int64_t>(i) + 1;
    row.Name = "路基土石方 ";
    row.Name.append(std::to_string(i + 1));
    row.Code = row.Attribution;
    row.Code.append(std::to_string(row.Serial));
    row.Code2 = std::to_string(200000 + i);
    row.CreateTime = DateTime{2024, 6, 1, 8, 30, 0};
  }
  return rows;
}

// One section of the move and restore benchmarks' subtrees, named and numbered by its id.
inline models::CmTreeContracts BenchSection(std::int64_t id, std::int64_t parent,
                                            std::int64_t depth, std::int64_t serial,
                                            std::string attribution) {
  models::CmTreeContracts s;
  s.Id = s.TreeId = id;
  s.ParentId = parent;
  s.Depth = depth;
  s.Serial = serial;
  s.Code = attribution + std::to_string(serial);
  s.Attribution = std::move(attribution);
  s.Name = "bench section " + std::to_string(id);
  s.Code2 = "B-" + std::to_string(id);
  s.CreateTime = DateTime::Now();
  return s;
}

}  // namespace cm::bench
