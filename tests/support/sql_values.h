#pragma once
// One value read back from the database, for tests that check what a write stored. Every test
// reads it the same way and gets the same answer for "nothing there".
#include <cstdint>
#include <string>
#include <vector>

#include "datasource/dbhelper.h"

namespace cm::test {

// What Scalar answers when the query gives no row, and when the value is NULL.
inline constexpr char kNoRow[] = "<no row>";
inline constexpr char kNull[] = "<null>";

// The first column of the query's first row as text; kNoRow when there is no row, kNull for a
// NULL. A failed query fails the current test and answers kNoRow.
std::string Scalar(db::Executor& db, const std::string& sql,
                   const std::vector<db::Value>& args = {});
// The same on the test database (TestEngine()).
std::string Scalar(const std::string& sql, const std::vector<db::Value>& args = {});

// That value as an integer. No row, a NULL or a value that is not an integer fails the current
// test and answers -1.
std::int64_t ScalarInt(db::Executor& db, const std::string& sql,
                       const std::vector<db::Value>& args = {});
std::int64_t ScalarInt(const std::string& sql, const std::vector<db::Value>& args = {});

}  // namespace cm::test
