/*
 * Looks up, lists, searches and changes project accounts, and joins a project with the account its
 * user_id points to. Single-row reads pass through FirstOrEmpty, or through FirstRowOf where a
 * hand-written column list is wanted; both turn a miss and a failure into an empty record, so
 * callers test Id. List reads share one newest-first order, and the two searches share one prefix
 * condition. Update and Delete match id and project together, so a record has to carry both.
 */
#include "dao/project_account_dao.h"

#include <charconv>
#include <optional>

#include "datasource/store.h"

namespace cm::dao {

using models::CmProjectAccount;

namespace {

// The four columns a name search looks at, each bound to the name as a prefix pattern.
db::Cond NamePrefixCond(std::string_view name) {
  // "li" becomes "li%". An empty name becomes "%", which matches a row as soon as one of the four
  // columns is not NULL.
  std::string pattern = std::string(name) + "%";
  // The parentheses keep the four alternatives one term beside a project or id condition, since
  // AND binds tighter than OR in SQL.
  return {"(account like ? or name like ? or company like ? or mobile like ?)",
          {pattern, pattern, pattern, pattern}};
}

// "id IN (?, ...)" with each id its own argument; nullopt when the text holds a non-number.
std::optional<db::Cond> IdListCond(std::string_view ids) {
  std::vector<std::int64_t> values;
  // "12, 7,,30" is cut into "12", " 7", "" and "30" and yields 12, 7 and 30: blanks around a piece
  // are trimmed and empty pieces skipped.
  while (!ids.empty()) {
    size_t comma = ids.find(',');
    std::string_view piece = ids.substr(0, comma);
    // After the last piece comma is npos, and npos + 1 wraps to 0; without this case the same text
    // would be read again without end.
    ids = comma == std::string_view::npos ? std::string_view() : ids.substr(comma + 1);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    if (piece.empty()) continue;
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), id);
    // from_chars stops at the first character it cannot use without reporting an error, so "12a"
    // is caught by the end check, while a number too large for 64 bits sets ec. One bad piece
    // rejects the entire list.
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    values.push_back(id);
  }
  // Text of blanks and commas alone counts as no list, because "IN ()" is not valid SQL here.
  if (values.empty()) return std::nullopt;
  db::Cond cond;
  cond.sql = "id IN (" + db::AppendInList(cond.args, values) + ")";
  return cond;
}

CmProjectAccount FirstOrEmpty(db::Engine& engine, const std::vector<db::Cond>& conds) {
  CmProjectAccount rec;
  auto found = db::Get(engine, rec, conds);
  if (found.err || !found.value) return {};
  return rec;
}

const db::ListOptions kNewestFirst{.order_by = "id desc"};

CmProjectAccount FirstRowOf(db::Engine& engine, std::string_view sql, db::Value key) {
  CmProjectAccount rec;
  auto read = engine.Query(sql, {std::move(key)});
  if (read.err || read.value.rows.empty()) return {};
  db::ScanRow(read.value, read.value.rows.front(), rec);
  return rec;
}

}  // namespace

CmProjectAccount ProjectAccountDao::GetAccount(std::string_view account) {
  return FirstOrEmpty(engine_, {{"account = ?", {std::string(account)}}});
}

CmProjectAccount ProjectAccountDao::Get(std::int64_t id) {
  // Id 0 stands for "no record", so it is answered without a query.
  if (id == 0) return {};
  return FirstOrEmpty(engine_, {{"id = ?", {id}}});
}

CmProjectAccount ProjectAccountDao::GetProfile(std::int64_t id) {
  if (id == 0) return {};
  return FirstRowOf(engine_,
                    "SELECT `id`,`project_id`,`account`,`name`,`company`,`position`,`role`,"
                    "`mobile`,`telephone`,`is_admin`,`account_group`,`enable` FROM "
                    "`cm_project_account` WHERE id = ? LIMIT 1",
                    id);
}

CmProjectAccount ProjectAccountDao::GetCredentials(std::string_view account) {
  return FirstRowOf(engine_,
                    "SELECT `id`,`account`,`password` FROM `cm_project_account` WHERE account = ? "
                    "LIMIT 1",
                    std::string(account));
}

std::vector<CmProjectAccount> ProjectAccountDao::GetAll(std::int64_t projectId) {
  return db::Find<CmProjectAccount>(engine_, {{"project_id = ?", {projectId}}}, kNewestFirst).value;
}

std::vector<CmProjectAccount> ProjectAccountDao::GetInId(std::string_view ids,
                                                         std::string_view name) {
  auto in_ids = IdListCond(ids);
  // A malformed list and one without ids both end here, before a query is sent.
  if (!in_ids) return {};
  return db::Find<CmProjectAccount>(engine_, {*in_ids, NamePrefixCond(name)}, kNewestFirst).value;
}

std::vector<CmProjectAccount> ProjectAccountDao::Search(std::string_view name,
                                                        std::int64_t projectId) {
  return db::Find<CmProjectAccount>(
             engine_, {{"project_id = ?", {projectId}}, NamePrefixCond(name)}, kNewestFirst)
      .value;
}

Error ProjectAccountDao::Add(CmProjectAccount& record) {
  return db::Insert(engine_, record);
}

Error ProjectAccountDao::Update(const CmProjectAccount& record,
                                const std::vector<std::string_view>& columns) {
  auto changed = db::Update(
      engine_, record, {{"id = ? and project_id = ?", {record.Id, record.ProjectId}}}, columns);
  // Success means that the statement ran; the number of rows it matched is not passed on.
  if (changed.err) return Error::Of("更新账号失败");
  return {};
}

Error ProjectAccountDao::Delete(const CmProjectAccount& record) {
  auto deleted =
      db::Delete(engine_, record, {{"id = ? and project_id = ?", {record.Id, record.ProjectId}}});
  if (deleted.err) return Error::Of("删除到账号失败");
  return {};
}

Result<ProjectInfo> ProjectAccountDao::FindById(std::int64_t projectId) {
  static constexpr std::string_view kSql =
      "select p.`name` as project_name, p.`code`, p.`create_time`, a.`mobile`, a.`name` "
      "from `cm_project` as p, `cm_project_account` as a "
      "where p.`user_id` = a.`id` and p.`id` = ?";
  auto rows = engine_.Query(kSql, {projectId});
  if (rows.err) return {{}, rows.err};
  ProjectInfo info;
  // No row is not an error: the result is an empty ProjectInfo. The join is an inner one, so a
  // project whose user_id matches no account ends here too.
  if (rows.value.rows.empty()) return {info, {}};
  const db::Row& row = rows.value.rows.front();
  // NULL or absent cells read as empty text. The indexes below follow the select list of kSql, so
  // the two must change together.
  auto cell = [&](size_t i) { return i < row.size() && row[i] ? *row[i] : std::string(); };
  info.ProjectName = cell(0);
  info.Code = cell(1);
  info.CreateTime = cell(2);
  info.Mobile = cell(3);
  info.Name = cell(4);
  return {info, {}};
}

}  // namespace cm::dao
