/*
 * Lists, counts, inserts and deletes cm_annex rows through the shared engine. GetList sends two
 * statements built on the same join and filter, one for the page and one for the total. They do
 * not share a transaction, so an annex added between them can be in the total without being in the
 * page.
 */
#include "dao/annex_dao.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "datasource/store.h"

namespace cm::dao {

using models::CmAnnex;
using viewmodels::AnnexListView;

namespace {

// The LEFT JOIN keeps an annex whose account row is gone; its account name is then NULL and shows
// as empty. The placeholders take data_id first and data_type second, the reverse of GetList's
// parameters.
constexpr std::string_view kAnnexJoin =
    " FROM `cm_annex` f LEFT JOIN `cm_project_account` a ON a.id = f.account_id"
    " WHERE f.data_id = ? and f.data_type = ?";

// A negative index (a column that is not in the result) and a NULL both give an empty text.
std::string Cell(const db::Row& row, int column) {
  if (column < 0 || !row[column]) return {};
  return *row[column];
}

}  // namespace

AnnexDao::AnnexPage AnnexDao::GetList(std::int64_t dataType, std::int64_t dataId,
                                      std::int64_t pageNo, std::int64_t pageSize) {
  std::string sql =
      "SELECT f.`id`, f.`account_id`, f.`create_time`, f.`name` as file_name, f.`oss_url` as "
      "file_path, a.`name` as account_name";
  sql += kAnnexJoin;
  std::vector<db::Value> args{dataId, dataType};
  if (pageSize > 0) {
    // Page 3 of 20 rows skips 40. Page 0 gives -20, which is raised to 0 below, since MySQL
    // refuses a negative OFFSET.
    const std::int64_t skip = pageSize * (pageNo - 1);
    sql += " LIMIT ? OFFSET ?";
    args.emplace_back(pageSize);
    args.emplace_back(skip > 0 ? skip : std::int64_t{0});
  }

  AnnexPage page;
  auto listed = engine_.Query(sql, args);
  if (!listed.err) {
    const db::ResultSet& rs = listed.value;
    const int id = rs.ColumnIndex("id"), accountId = rs.ColumnIndex("account_id"),
              createTime = rs.ColumnIndex("create_time"), fileName = rs.ColumnIndex("file_name"),
              filePath = rs.ColumnIndex("file_path"), accountName = rs.ColumnIndex("account_name");
    page.rows.reserve(rs.rows.size());
    for (const db::Row& row : rs.rows) {
      AnnexListView view;
      view.Id = Cell(row, id);
      view.AccountId = Cell(row, accountId);
      view.FileName = Cell(row, fileName);
      view.FilePath = Cell(row, filePath);
      view.AccountName = Cell(row, accountName);
      // A NULL or unreadable time becomes a default DateTime instead of dropping the row.
      view.CreateTime = DateTime::Parse(Cell(row, createTime)).value_or(DateTime{});
      page.rows.push_back(std::move(view));
    }
  }

  auto counted =
      engine_.Query("SELECT COUNT(*) AS total" + std::string(kAnnexJoin), {dataId, dataType});
  // The total is filled in only when both queries succeeded, so a failed listing does not come
  // with a non-zero total.
  if (!listed.err && !counted.err && !counted.value.rows.empty()) {
    const std::string total = Cell(counted.value.rows.front(), 0);
    std::from_chars(total.data(), total.data() + total.size(), page.total);
  }
  return page;
}

Result<std::int64_t> AnnexDao::GetCount(std::int64_t dataType, std::int64_t dataId) {
  std::vector<db::Cond> conds;
  if (dataType != 0) conds.push_back({"data_type = ?", {dataType}});
  if (dataId != 0) conds.push_back({"data_id = ?", {dataId}});
  auto counted = db::Count<CmAnnex>(engine_, conds);
  std::printf("annex count error: %s\n", counted.err ? counted.err.Text().c_str() : "<nil>");
  std::fflush(stdout);  // whole, between the statement log's lines (written past stdio)
  if (counted.err) return {0, counted.err};
  return counted;
}

Error AnnexDao::InsertByList(const std::vector<CmAnnex>& data) {
  return db::InsertMulti(engine_, data);
}

Error AnnexDao::DeleteById(std::int64_t id) {
  CmAnnex annex;
  // No further condition is passed, so this Id alone names the row to delete.
  annex.Id = id;
  return db::Delete(engine_, annex, {}).err;
}

}  // namespace cm::dao
