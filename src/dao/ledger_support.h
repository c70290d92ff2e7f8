#pragma once
// Small helpers shared by the contract ledger's data access objects: cells read as integers and
// exact cents, path prefixes and LIKE patterns.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/error.h"
#include "comm/money.h"
#include "datasource/dbhelper.h"

namespace cm::dao::ledger {

// A cell's integer; NULL or a text that is not one reads as 0.
inline std::int64_t IntOf(const std::optional<std::string_view>& cell) {
  std::int64_t value = 0;
  if (cell) std::from_chars(cell->data(), cell->data() + cell->size(), value);
  return value;
}

// The first cell of the first row as an integer, 0 when there is none.
inline Result<std::int64_t> ScalarIn(db::Executor& ex, std::string_view sql,
                                     const std::vector<db::Value>& args) {
  auto rows = ex.Query(sql, args);
  if (rows.err) return {0, rows.err};
  if (rows.value.rows.empty() || rows.value.rows.front().empty()) return {0, {}};
  return {IntOf(rows.value.rows.front().front()), {}};
}

// A stored amount's cents; NULL or a text that is not one reads as 0.
inline std::int64_t CentsOf(const std::optional<std::string_view>& cell) {
  return cell ? money::ParseStoredAmount(*cell).value_or(0) : 0;
}

// The path of a node's children: its own path, its serial and a hyphen ("%s%d-").
inline std::string ChildrenPrefix(std::string_view attribution, std::int64_t serial) {
  std::string prefix(attribution);
  prefix += std::to_string(serial);
  prefix += '-';
  return prefix;
}

// "prefix%" with LIKE's own wildcards in the prefix taken literally.
inline std::string LikePrefix(std::string_view prefix) {
  std::string pattern;
  pattern.reserve(prefix.size() + 1);
  for (char c : prefix) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

}  // namespace cm::dao::ledger
