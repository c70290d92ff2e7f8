/*
 * Reads one cell through db::Executor and reports problems as test failures; ScalarInt parses the
 * text Scalar returns, and the forms without an executor pass TestEngine().
 */
#include "support/sql_values.h"

#include <gtest/gtest.h>

#include <charconv>

#include "support/test_env.h"

namespace cm::test {

std::string Scalar(db::Executor& db, const std::string& sql, const std::vector<db::Value>& args) {
  auto rows = db.Query(sql, args);
  EXPECT_FALSE(rows.err) << sql << ": " << rows.err.Text();
  // EXPECT_FALSE does not return, so the error is tested again before the rows are touched.
  if (rows.err || rows.value.rows.empty() || rows.value.rows.front().empty()) return kNoRow;
  const std::optional<std::string>& cell = rows.value.rows.front().front();
  return cell ? *cell : kNull;
}

std::string Scalar(const std::string& sql, const std::vector<db::Value>& args) {
  return Scalar(TestEngine(), sql, args);
}

std::int64_t ScalarInt(db::Executor& db, const std::string& sql,
                       const std::vector<db::Value>& args) {
  const std::string text = Scalar(db, sql, args);
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be consumed: 12.50 stops at the dot, and kNull or kNoRow fails at the
  // first character.
  if (ec != std::errc() || end != text.data() + text.size()) {
    ADD_FAILURE() << sql << ": " << text << " is not an integer";
    return -1;
  }
  return number;
}

std::int64_t ScalarInt(const std::string& sql, const std::vector<db::Value>& args) {
  return ScalarInt(TestEngine(), sql, args);
}

}  // namespace cm::test
