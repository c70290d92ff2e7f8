// The store conventions without templates: SQL text from a record's fixed column list, values
// bound as arguments, rows scanned back into the record's fields.
#include <algorithm>
#include <charconv>
#include <type_traits>
#include <utility>

#include "datasource/store.h"

namespace cm::db::detail {
namespace {

// The one test for "not set" that filters, inserts and updates share. It looks at the stored form:
// an amount of "0.00" is non-empty text and so counts as set, while an integer 0 does not.
bool IsZero(const CellIn& cell) {
  return std::visit(
      [](const auto* v) {
        using V = std::decay_t<decltype(*v)>;
        if constexpr (std::is_same_v<V, std::int64_t>) {
          return *v == 0;
        } else if constexpr (std::is_same_v<V, std::string>) {
          return v->empty();
        } else {
          return v->IsZero();
        }
      },
      cell);
}

// The value a field is written as. A zero time becomes NULL (callers leave out columns with a
// database default before they get here); an empty amount is written as 0 so that strict mode
// does not refuse it.
Value ToValue(const ColumnInfo& col, const CellIn& cell) {
  // Integers and times return before the flags are looked at, so kSecret takes effect on text
  // cells only.
  if (const auto* i = std::get_if<const std::int64_t*>(&cell)) return **i;
  if (const auto* t = std::get_if<const DateTime*>(&cell)) {
    if ((*t)->IsZero()) return Null{};
    return **t;
  }
  const std::string& text = *std::get<const std::string*>(cell);
  if (col.kind == ColumnKind::kAmount && text.empty()) return std::string("0");
  if (col.flags & kSecret) return Masked{text};
  return text;
}

// Only the pointer is converted, so the result still refers to the record's own field.
CellIn AsIn(const CellOut& cell) {
  return std::visit([](auto* v) -> CellIn { return v; }, cell);
}

// The name is not escaped; a backtick inside it would end the identifier early, so it has to come
// from a fixed column list.
void AppendName(std::string& sql, std::string_view name) {
  sql += '`';
  sql += name;
  sql += '`';
}

// " WHERE (cond) AND (cond) AND `col` = ?" for the conditions and the non-zero fields.
void AppendWhere(std::string& sql, std::vector<Value>& args, const std::vector<Cond>& conds,
                 const TableInfo& info, const std::vector<CellIn>& cells) {
  // Arguments are added in the same order as their placeholders. The condition "a = ? OR b = ?"
  // with 1 and 2, plus a field id of 7, gives " WHERE (a = ? OR b = ?) AND `id` = ?" with 1, 2, 7.
  // Without the brackets the OR would reach past its own condition.
  bool first = true;
  auto next = [&] {
    sql += first ? " WHERE " : " AND ";
    first = false;
  };
  for (const auto& c : conds) {
    next();
    sql += '(';
    sql += c.sql;
    sql += ')';
    args.insert(args.end(), c.args.begin(), c.args.end());
  }
  // Cells match info.columns by position. Callers that filter by conditions alone pass an empty
  // list, which skips this loop.
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (IsZero(cells[i])) continue;
    next();
    AppendName(sql, info.columns[i].name);
    sql += " = ?";
    args.push_back(ToValue(info.columns[i], cells[i]));
  }
}

void AppendOrderLimit(std::string& sql, std::vector<Value>& args, std::string_view order_by,
                      std::int64_t limit, std::int64_t offset) {
  if (!order_by.empty()) {
    sql += " ORDER BY ";
    sql += order_by;
  }
  if (limit > 0) {
    // MySQL accepts OFFSET only after a LIMIT, so an offset without a limit has no effect. Both
    // arguments come last, after those of the WHERE clause.
    sql += " LIMIT ?";
    args.emplace_back(limit);
    if (offset > 0) {
      sql += " OFFSET ?";
      args.emplace_back(offset);
    }
  }
}

std::string SelectFrom(const TableInfo& info) {
  std::string sql;
  sql.reserve(info.select_list.size() + 96);
  sql += "SELECT ";
  sql += info.select_list;
  sql += " FROM ";
  AppendName(sql, info.table);
  return sql;
}

// Text without a leading number, or with one beyond 64 bits, gives 0, because from_chars then
// leaves v untouched. Anything after the digits is ignored.
std::int64_t ParseInt(const std::string& text) {
  std::int64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// Texts are moved when the row is no longer needed (Value is then a non-const reference).
template <class Value>
void ScanCell(Value& value, const CellOut& cell) {
  // A NULL cell resets the field to its zero value instead of keeping what the record held; a time
  // that does not parse becomes a zero time.
  std::visit(
      [&](auto* v) {
        using V = std::decay_t<decltype(*v)>;
        if constexpr (std::is_same_v<V, std::int64_t>) {
          *v = value ? ParseInt(*value) : 0;
        } else if constexpr (std::is_same_v<V, std::string>) {
          // ScanInOrder passes a mutable row, whose texts are moved out; ScanByName passes a const
          // row, whose texts have to be copied.
          if constexpr (std::is_const_v<Value>) {
            *v = value ? *value : std::string();
          } else {
            *v = value ? std::move(*value) : std::string();
          }
        } else {
          *v = value ? DateTime::Parse(*value).value_or(DateTime{}) : DateTime{};
        }
      },
      cell);
}

// Which cells of one row an INSERT leaves to the database.
bool LeftOut(const ColumnInfo& col, const CellIn& cell) {
  // InsertRecords asks this twice, first to choose the columns and then to write each cell, so
  // both passes agree. kNullable plays no part: such a zero time is still listed and bound as
  // NULL.
  return IsZero(cell) && (col.flags & (kAutoIncrement | kHasDefault));
}

}  // namespace

// The order of columns fixes the order of select_list, and ScanInOrder relies on it to match
// result cells to fields by position.
TableInfo MakeTableInfo(std::string_view table, std::vector<ColumnInfo> columns) {
  TableInfo info;
  info.table = table;
  info.columns = std::move(columns);
  for (std::size_t i = 0; i < info.columns.size(); ++i) {
    if (i) info.select_list += ',';
    AppendName(info.select_list, info.columns[i].name);
    if (info.columns[i].flags & kAutoIncrement) info.auto_increment = static_cast<int>(i);
  }
  return info;
}

// The cells serve twice: their non-zero fields filter the query, then the row found is written
// over them. Finding no row is no error; the value is false and the record stays as it was.
Result<bool> GetRecord(Executor& ex, const TableInfo& info, const std::vector<CellOut>& cells,
                       const std::vector<Cond>& conds, std::string_view order_by) {
  std::vector<CellIn> in;
  in.reserve(cells.size());
  for (const auto& c : cells) in.push_back(AsIn(c));
  std::string sql = SelectFrom(info);
  std::vector<Value> args;
  AppendWhere(sql, args, conds, info, in);
  AppendOrderLimit(sql, args, order_by, 0, 0);
  // The limit of 0 passed above adds no LIMIT clause, so this fixed one is the only one and needs
  // no argument.
  sql += " LIMIT 1";
  auto rs = ex.Query(sql, args);
  if (rs.err) return {false, rs.err};
  if (rs.value.rows.empty()) return {false, {}};
  ScanInOrder(rs.value.rows.front(), cells);
  return {true, {}};
}

// Without conditions or a limit this reads the whole table. The rows come back as text cells, not
// yet scanned into records.
Result<ResultSet> FindRows(Executor& ex, const TableInfo& info, const std::vector<Cond>& conds,
                           const ListOptions& opts) {
  std::string sql = SelectFrom(info);
  std::vector<Value> args;
  AppendWhere(sql, args, conds, info, {});
  AppendOrderLimit(sql, args, opts.order_by, opts.limit, opts.offset);
  return ex.Query(sql, args);
}

Result<std::int64_t> CountRows(Executor& ex, const TableInfo& info,
                               const std::vector<Cond>& conds) {
  std::string sql = "SELECT COUNT(*) FROM ";
  AppendName(sql, info.table);
  std::vector<Value> args;
  AppendWhere(sql, args, conds, info, {});
  auto rs = ex.Query(sql, args);
  if (rs.err) return {0, rs.err};
  // The checks run from the outside in: a row, a cell in it, then a value that is not NULL; only
  // then may the cell be dereferenced below.
  if (rs.value.rows.empty() || rs.value.rows.front().empty() || !rs.value.rows.front().front()) {
    return {0, Error::Of("count returned no row")};
  }
  return {ParseInt(*rs.value.rows.front().front()), {}};
}

Result<ExecResult> InsertRecords(Executor& ex, const TableInfo& info,
                                 const std::vector<std::vector<CellIn>>& rows) {
  if (rows.empty()) return {{}, Error::Of("insert of an empty list")};
  // A column is listed unless every row leaves it to the database; a row that leaves out a listed
  // column writes NULL (auto-increment: the next id) or DEFAULT (a time with a default) there.
  std::vector<bool> listed(info.columns.size(), false);
  // All rows share one column list, so each row is examined before any text is written. With an
  // auto-increment id and a name, the rows (0, "a") and (5, "b") give "(`id`,`name`) VALUES
  // (NULL,?),(?,?)" with "a", 5, "b". Each row needs a cell for every column.
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < info.columns.size(); ++i) {
      if (!LeftOut(info.columns[i], row[i])) listed[i] = true;
    }
  }
  std::string sql = "INSERT INTO ";
  AppendName(sql, info.table);
  sql += " (";
  bool first = true;
  for (std::size_t i = 0; i < info.columns.size(); ++i) {
    if (!listed[i]) continue;
    if (!first) sql += ',';
    first = false;
    AppendName(sql, info.columns[i].name);
  }
  if (first) {
    // Removes the " (" just added, which leaves "INSERT INTO `t` VALUES ()", a row made of
    // defaults.
    sql.resize(sql.size() - 2);  // every column left to the database
  } else {
    sql += ')';
  }
  sql += " VALUES ";
  std::vector<Value> args;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    sql += r ? ",(" : "(";
    bool first_cell = true;
    for (std::size_t i = 0; i < info.columns.size(); ++i) {
      if (!listed[i]) continue;
      if (!first_cell) sql += ',';
      first_cell = false;
      const ColumnInfo& col = info.columns[i];
      if (LeftOut(col, rows[r][i])) {
        sql += (col.flags & kAutoIncrement) ? "NULL" : "DEFAULT";
      } else {
        sql += '?';
        args.push_back(ToValue(col, rows[r][i]));
      }
    }
    sql += ')';
  }
  return ex.Exec(sql, args);
}

Result<std::int64_t> UpdateRecord(Executor& ex, const TableInfo& info,
                                  const std::vector<CellIn>& cells, const std::vector<Cond>& conds,
                                  const std::vector<std::string_view>& must_write) {
  std::vector<bool> forced(info.columns.size(), false);
  for (std::string_view name : must_write) {
    std::size_t i = 0;
    while (i < info.columns.size() && info.columns[i].name != name) ++i;
    // A misspelt name stops the update before any statement is sent, rather than silently leaving
    // a column unwritten.
    if (i == info.columns.size()) {
      return {0, Error::Of("update: unknown column " + std::string(name))};
    }
    forced[i] = true;
  }
  std::string sql = "UPDATE ";
  AppendName(sql, info.table);
  sql += " SET ";
  std::vector<Value> args;
  bool any = false;
  for (std::size_t i = 0; i < info.columns.size(); ++i) {
    const ColumnInfo& col = info.columns[i];
    // This comes before the forced check, so naming the key in must_write does not make it
    // written.
    if (col.flags & kAutoIncrement) continue;
    if (!forced[i] && IsZero(cells[i])) continue;
    if (any) sql += ',';
    any = true;
    AppendName(sql, col.name);
    // A zero cell gets this far only when must_write forced it.
    if ((col.flags & kHasDefault) && IsZero(cells[i])) {
      sql += " = DEFAULT";  // NOT NULL time: a zero value means "now" rather than a refusal
    } else {
      sql += " = ?";
      args.push_back(ToValue(col, cells[i]));
    }
  }
  if (!any) return {0, Error::Of("update: no column to write")};
  // The record's fields are new values here, not filters, so conds alone choose the rows; with
  // none, every row is updated.
  AppendWhere(sql, args, conds, info, {});
  auto res = ex.Exec(sql, args);
  return {static_cast<std::int64_t>(res.value.affected_rows), res.err};
}

Result<std::int64_t> DeleteRecords(Executor& ex, const TableInfo& info,
                                   const std::vector<CellIn>& cells,
                                   const std::vector<Cond>& conds) {
  std::string sql = "DELETE FROM ";
  AppendName(sql, info.table);
  std::vector<Value> args;
  // The length before the WHERE clause shows afterwards whether one was added: a record of zero
  // fields and no conditions leave the text unchanged.
  const std::size_t bare = sql.size();
  AppendWhere(sql, args, conds, info, cells);
  // A delete without any condition would empty the table.
  if (sql.size() == bare) return {0, Error::Of("delete refused: no condition")};
  auto res = ex.Exec(sql, args);
  return {static_cast<std::int64_t>(res.value.affected_rows), res.err};
}

// Cells beyond the shorter of the two lists are ignored, and fields without a cell keep their
// value. Texts are moved out, so the row should not be read again.
void ScanInOrder(Row& row, const std::vector<CellOut>& cells) {
  const std::size_t n = std::min(row.size(), cells.size());
  for (std::size_t i = 0; i < n; ++i) ScanCell(row[i], cells[i]);
}

void ScanByName(const ResultSet& rs, const Row& row, const TableInfo& info,
                const std::vector<CellOut>& cells) {
  for (std::size_t i = 0; i < info.columns.size(); ++i) {
    const int at = rs.ColumnIndex(info.columns[i].name);
    // A column missing from the result leaves its field as it was, unlike a NULL cell, which
    // resets it.
    if (at >= 0 && static_cast<std::size_t>(at) < row.size()) ScanCell(row[at], cells[i]);
  }
}

}  // namespace cm::db::detail

namespace cm::db {

// A count of 5 gives 8. A count of 40000 would give 65536 and is cut to the default maximum of
// 65535. A count above the maximum is returned unpadded, so no value is ever dropped.
std::size_t PaddedListLength(std::size_t count, std::size_t max_items) {
  std::size_t items = 1;
  while (items < count) items *= 2;
  return std::max(count, std::min(items, max_items));
}

// The values 7, 8, 9 give "?, ?, ?, ?" and the arguments 7, 8, 9, 9. They go to the end of args,
// so calls must follow the order in which the lists appear in the statement.
std::string AppendInList(std::vector<Value>& args, std::span<const std::int64_t> values,
                         std::size_t max_items) {
  const std::size_t items = PaddedListLength(values.size(), max_items);
  std::string placeholders;
  placeholders.reserve(items * 3);
  args.reserve(args.size() + items);
  for (std::size_t i = 0; i < items; ++i) {
    placeholders += i == 0 ? "?" : ", ?";
    // Past the end the index stays on the last value; with an empty list size() - 1 would wrap
    // around, hence the rule that values hold at least one item.
    args.emplace_back(values[std::min(i, values.size() - 1)]);
  }
  return placeholders;
}

}  // namespace cm::db
