#pragma once
// Template side of the store conventions (included by store.h). The templates only turn a
// record into a list of pointers to its fields; building SQL, binding and scanning happen once,
// without templates, in store.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cm::db::detail {

struct ColumnInfo {
  std::string_view name;
  ColumnKind kind;
  unsigned flags;
};

// Everything about a record type that does not depend on one record: built once per type.
struct TableInfo {
  std::string_view table;
  std::vector<ColumnInfo> columns;
  std::string select_list;  // "`id`,`name`,..." in column order
  int auto_increment = -1;  // index of the auto-increment column, -1 if none
};
TableInfo MakeTableInfo(std::string_view table, std::vector<ColumnInfo> columns);

// Pointers to the fields of one record, in column order.
using CellIn = std::variant<const std::int64_t*, const std::string*, const DateTime*>;
using CellOut = std::variant<std::int64_t*, std::string*, DateTime*>;

Result<bool> GetRecord(Executor& ex, const TableInfo& info, const std::vector<CellOut>& cells,
                       const std::vector<Cond>& conds, std::string_view order_by);
Result<ResultSet> FindRows(Executor& ex, const TableInfo& info, const std::vector<Cond>& conds,
                           const ListOptions& opts);
Result<std::int64_t> CountRows(Executor& ex, const TableInfo& info, const std::vector<Cond>& conds);
// One INSERT of all rows; the result carries the first id the database assigned.
Result<ExecResult> InsertRecords(Executor& ex, const TableInfo& info,
                                 const std::vector<std::vector<CellIn>>& rows);
Result<std::int64_t> UpdateRecord(Executor& ex, const TableInfo& info,
                                  const std::vector<CellIn>& cells, const std::vector<Cond>& conds,
                                  const std::vector<std::string_view>& must_write);
Result<std::int64_t> DeleteRecords(Executor& ex, const TableInfo& info,
                                   const std::vector<CellIn>& cells,
                                   const std::vector<Cond>& conds);
// Copies a row whose columns are in the record's column order (a SELECT of select_list); texts
// are moved out of the row.
void ScanInOrder(Row& row, const std::vector<CellOut>& cells);
// Copies a row by column name; columns the record lacks are ignored.
void ScanByName(const ResultSet& rs, const Row& row, const TableInfo& info,
                const std::vector<CellOut>& cells);

template <class T>
const TableInfo& InfoOf() {
  static const TableInfo info = [] {
    std::vector<ColumnInfo> columns;
    for (const auto& c : T::Columns()) columns.push_back({c.name, c.kind, c.flags});
    return MakeTableInfo(T::kTable, std::move(columns));
  }();
  return info;
}

// Fills cells (emptied first, its storage kept) with pointers to the fields of rec.
template <class T>
void CellsOf(T& rec, std::vector<CellOut>& cells) {
  cells.clear();
  for (const auto& c : T::Columns()) {
    std::visit([&](auto member) { cells.emplace_back(&(rec.*member)); }, c.member);
  }
}

template <class T>
std::vector<CellOut> CellsOf(T& rec) {
  std::vector<CellOut> cells;
  cells.reserve(T::Columns().size());
  CellsOf(rec, cells);
  return cells;
}

template <class T>
std::vector<CellIn> ConstCellsOf(const T& rec) {
  std::vector<CellIn> cells;
  cells.reserve(T::Columns().size());
  for (const auto& c : T::Columns()) {
    std::visit([&](auto member) { cells.emplace_back(&(rec.*member)); }, c.member);
  }
  return cells;
}

}  // namespace cm::db::detail

namespace cm::db {

template <class T>
Result<bool> Get(Executor& ex, T& rec, const std::vector<Cond>& conds, std::string_view order_by) {
  return detail::GetRecord(ex, detail::InfoOf<T>(), detail::CellsOf(rec), conds, order_by);
}

template <class T>
Result<std::vector<T>> Find(Executor& ex, const std::vector<Cond>& conds, const ListOptions& opts) {
  Result<std::vector<T>> out;
  auto rows = detail::FindRows(ex, detail::InfoOf<T>(), conds, opts);
  if (rows.err) {
    out.err = rows.err;
    return out;
  }
  out.value.resize(rows.value.rows.size());
  std::vector<detail::CellOut> cells;  // one list of field pointers, refilled for each record
  cells.reserve(T::Columns().size());
  for (std::size_t i = 0; i < out.value.size(); ++i) {
    detail::CellsOf(out.value[i], cells);
    detail::ScanInOrder(rows.value.rows[i], cells);
  }
  return out;
}

template <class T>
Result<std::int64_t> Count(Executor& ex, const std::vector<Cond>& conds) {
  return detail::CountRows(ex, detail::InfoOf<T>(), conds);
}

template <class T>
Error Insert(Executor& ex, T& rec) {
  const auto& info = detail::InfoOf<T>();
  auto res = detail::InsertRecords(ex, info, {detail::ConstCellsOf(rec)});
  if (res.err) return res.err;
  if (info.auto_increment >= 0) {
    const auto& member = T::Columns()[info.auto_increment].member;
    std::int64_t& id = rec.*std::get<std::int64_t T::*>(member);
    if (id == 0) id = static_cast<std::int64_t>(res.value.last_insert_id);
  }
  return {};
}

template <class T>
Error InsertMulti(Executor& ex, const std::vector<T>& recs) {
  std::vector<std::vector<detail::CellIn>> rows;
  rows.reserve(recs.size());
  for (const auto& rec : recs) rows.push_back(detail::ConstCellsOf(rec));
  return detail::InsertRecords(ex, detail::InfoOf<T>(), rows).err;
}

template <class T>
Result<std::int64_t> Update(Executor& ex, const T& rec, const std::vector<Cond>& conds,
                            const std::vector<std::string_view>& must_write) {
  return detail::UpdateRecord(ex, detail::InfoOf<T>(), detail::ConstCellsOf(rec), conds,
                              must_write);
}

template <class T>
Result<std::int64_t> Delete(Executor& ex, const T& rec, const std::vector<Cond>& conds) {
  return detail::DeleteRecords(ex, detail::InfoOf<T>(), detail::ConstCellsOf(rec), conds);
}

template <class T>
void ScanRow(const ResultSet& rs, const Row& row, T& rec) {
  detail::ScanByName(rs, row, detail::InfoOf<T>(), detail::CellsOf(rec));
}

}  // namespace cm::db
