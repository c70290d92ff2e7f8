#pragma once
// The store conventions every data access object uses: a table record described once by its
// column list drives reading one row, reading lists, insert, update by the record update rule and
// delete through a record. Only column names from these fixed lists are spliced into SQL text;
// every value is a bound "?" argument.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "comm/datetime.h"
#include "comm/error.h"
#include "datasource/dbhelper.h"

namespace cm::db {

enum class ColumnKind {
  kInt,     // INT/TINYINT/BIGINT -> std::int64_t
  kText,    // VARCHAR/TEXT -> std::string
  kAmount,  // DECIMAL(12,2) -> std::string holding the database's text ("0.00")
  kTime,    // DATETIME/TIMESTAMP -> DateTime
};

enum ColumnFlag : unsigned {
  kNone = 0,
  kAutoIncrement = 1,  // left out of an insert when 0; never set by an update
  kNullable = 2,       // a zero time is inserted as NULL
  kHasDefault = 4,     // NOT NULL with a default: a zero time is left out of an insert
  kSecret = 8,         // bound values are masked in the statement log
};

template <class T>
struct Column {
  std::string_view name;
  std::variant<std::int64_t T::*, std::string T::*, DateTime T::*> member;
  ColumnKind kind;
  unsigned flags = kNone;
};

// A table record declares:
//   static constexpr std::string_view kTable = "cm_...";
//   static const std::vector<db::Column<Record>>& Columns();

// Conditions: SQL fragments with "?" placeholders and their arguments, joined with AND.
struct Cond {
  std::string sql;
  std::vector<Value> args;
};

struct ListOptions {
  std::string order_by;     // fixed text such as "id desc"; empty for none
  std::int64_t limit = 0;   // 0: no limit
  std::int64_t offset = 0;  // ignored when <= 0
};

// Read one row: conditions plus one equality per non-zero field of rec, LIMIT 1. On "found"
// the row's columns are copied into rec and value is true.
template <class T>
Result<bool> Get(Executor& ex, T& rec, const std::vector<Cond>& conds,
                 std::string_view order_by = {});

// Read a list with conditions, order and limits; a failure leaves the list empty.
template <class T>
Result<std::vector<T>> Find(Executor& ex, const std::vector<Cond>& conds,
                            const ListOptions& opts = {});

// COUNT(*) of rows with the conditions.
template <class T>
Result<std::int64_t> Count(Executor& ex, const std::vector<Cond>& conds);

// Insert every column (an auto-increment key of 0 is left out and the assigned key written back).
template <class T>
Error Insert(Executor& ex, T& rec);

// One multi-row insert of all records; an empty list is an error and writes nothing.
template <class T>
Error InsertMulti(Executor& ex, const std::vector<T>& recs);

// Update by the record update rule: every non-zero, non-empty field plus the must-write columns;
// value is the number of rows changed.
template <class T>
Result<std::int64_t> Update(Executor& ex, const T& rec, const std::vector<Cond>& conds,
                            const std::vector<std::string_view>& must_write = {});

// Delete rows matching the conditions plus one equality per non-zero field of rec; a delete with
// no condition at all is refused. value is the number of rows deleted.
template <class T>
Result<std::int64_t> Delete(Executor& ex, const T& rec, const std::vector<Cond>& conds);

// Appends values to args as the items of an IN list and returns its placeholders ("?, ?, ?").
// The list is padded by repeating its last value (which IN ignores) to the next power of two, at
// most max_items, so that lists of many lengths share a few statement texts: every text is
// prepared once per connection and kept there. values must not be empty.
std::string AppendInList(std::vector<Value>& args, std::span<const std::int64_t> values,
                         std::size_t max_items = 65535);
// How many items such a list of count values (count > 0) has once padded.
std::size_t PaddedListLength(std::size_t count, std::size_t max_items = 65535);

// Copies a result row into a record by column name (columns the record lacks are ignored).
template <class T>
void ScanRow(const ResultSet& rs, const Row& row, T& rec);

}  // namespace cm::db

#include "datasource/store_impl.h"
