// The section store: reads, inserts, saves and subtree deletes of cm_tree_contracts, and the
// document-slot reads of the section view.
#include "dao/tree_contract_dao.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <charconv>
#include <optional>

#include "dao/tree_history_dao.h"
#include "datasource/store.h"

namespace cm::dao {

using models::CmTreeContracts;

namespace {

// A LIKE pattern matching every text that begins with prefix. '!' escapes the wildcards so that
// a prefix is matched literally whatever the server's sql_mode says about backslashes.
constexpr std::string_view kLikePrefix = "attribution LIKE ? ESCAPE '!'";

std::string LikePrefixPattern(std::string_view prefix) {
  std::string pattern;
  pattern.reserve(prefix.size() + 1);
  for (char c : prefix) {
    if (c == '!' || c == '%' || c == '_') pattern += '!';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

std::string ChildrenPrefix(const CmTreeContracts& section) {
  return section.Attribution + std::to_string(section.Serial) + "-";
}

CmTreeContracts FirstWhere(db::Executor& ex, std::vector<db::Cond> conds,
                           std::string_view order_by = "id") {
  CmTreeContracts row;
  auto found = db::Get(ex, row, conds, order_by);
  return found.value && !found.err ? row : CmTreeContracts{};
}

std::vector<CmTreeContracts> ListWhere(db::Executor& ex, std::vector<db::Cond> conds,
                                       std::string order_by, std::int64_t limit = 0) {
  auto rows = db::Find<CmTreeContracts>(ex, conds, db::ListOptions{std::move(order_by), limit, 0});
  if (rows.err) return {};
  return std::move(rows.value);
}

// Begins a transaction that holds the tree-edit lock, so that inserts and deletes never
// interleave with the moves that relabel paths. Error when either step failed.
db::Transaction BeginTreeEdit(db::Engine& engine, Error& failed) {
  db::Transaction tx = engine.Begin();
  failed = tx.BeginError();
  if (!failed) failed = TreeContractDao::LockTreeForEdit(tx);
  return tx;
}

}  // namespace

CmTreeContracts TreeContractDao::Get(std::int64_t treeId) {
  return FirstWhere(engine_, {{"tree_id = ?", {treeId}}});
}

namespace {

// The rows of the tree views: every depth, or depths 0 and 1 only.
std::vector<db::Cond> ViewConds(bool depthOnly) {
  if (!depthOnly) return {};
  return {{"depth <= ?", {std::int64_t{1}}}};
}

// The counter of the lock row; 0 while the row does not exist (its first writer creates it).
Result<std::int64_t> ReadTreeVersion(db::Executor& ex) {
  auto rs = ex.Query("SELECT v FROM cm_tree_edit_lock WHERE id = 1", {});
  if (rs.err) return {0, rs.err};
  if (rs.value.rows.empty() || !rs.value.rows.front()[0]) return {0, {}};
  return {std::stoll(*rs.value.rows.front()[0]), {}};
}

}  // namespace

std::vector<CmTreeContracts> TreeContractDao::GetAll() {
  return ListWhere(engine_, ViewConds(false), "id", kMaxTreeRows);
}

std::vector<CmTreeContracts> TreeContractDao::GetDepth() {
  return ListWhere(engine_, ViewConds(true), "id", kMaxTreeRows);
}

Result<std::int64_t> TreeContractDao::GetTreeVersion() {
  return ReadTreeVersion(engine_);
}

namespace {

// The columns a tree view shows, in the order AddViewRow reads them.
constexpr std::string_view kViewRows =
    "SELECT `tree_id`,`parent_id`,`name`,`code`,`code2`,`depth`,`serial`,`attribution`,"
    "`contract_id`,`create_time` FROM `cm_tree_contracts` ORDER BY id LIMIT ?";
constexpr std::string_view kViewRowsToDepth =
    "SELECT `tree_id`,`parent_id`,`name`,`code`,`code2`,`depth`,`serial`,`attribution`,"
    "`contract_id`,`create_time` FROM `cm_tree_contracts` WHERE depth <= ? ORDER BY id LIMIT ?";
// The same rows, each led by the tree's version: one statement reads both from one snapshot.
constexpr std::string_view kVersionedViewRows =
    "SELECT `l`.`v`,`t`.`tree_id`,`t`.`parent_id`,`t`.`name`,`t`.`code`,`t`.`code2`,`t`.`depth`,"
    "`t`.`serial`,`t`.`attribution`,`t`.`contract_id`,`t`.`create_time` FROM `cm_tree_contracts` "
    "`t` LEFT JOIN `cm_tree_edit_lock` `l` ON `l`.`id` = 1 ORDER BY `t`.`id` LIMIT ?";
constexpr std::string_view kVersionedViewRowsToDepth =
    "SELECT `l`.`v`,`t`.`tree_id`,`t`.`parent_id`,`t`.`name`,`t`.`code`,`t`.`code2`,`t`.`depth`,"
    "`t`.`serial`,`t`.`attribution`,`t`.`contract_id`,`t`.`create_time` FROM `cm_tree_contracts` "
    "`t` LEFT JOIN `cm_tree_edit_lock` `l` ON `l`.`id` = 1 WHERE `t`.`depth` <= ? "
    "ORDER BY `t`.`id` LIMIT ?";

std::int64_t IntOf(const std::optional<std::string_view>& cell) {
  std::int64_t value = 0;
  if (cell) std::from_chars(cell->data(), cell->data() + cell->size(), value);
  return value;
}

std::string_view TextOf(const std::optional<std::string_view>& cell) {
  return cell ? *cell : std::string_view();
}

void AddViewRow(models::TreeViewRows& rows, db::RowView cells) {
  auto& row = rows.Rows.emplace_back();
  row.TreeId = IntOf(cells[0]);
  row.ParentId = IntOf(cells[1]);
  row.Name = rows.Add(TextOf(cells[2]));
  row.Code = rows.Add(TextOf(cells[3]));
  row.Code2 = rows.Add(TextOf(cells[4]));
  row.Depth = IntOf(cells[5]);
  row.Serial = IntOf(cells[6]);
  row.Attribution = rows.Add(TextOf(cells[7]));
  row.ContractId = IntOf(cells[8]);
  if (cells[9]) row.CreateTime = DateTime::Parse(*cells[9]).value_or(DateTime{});
}

}  // namespace

Result<TreeContractDao::VersionedRows> TreeContractDao::GetAllVersioned(bool depthOnly) {
  VersionedRows read;
  // The next read is about as large as the last one: reserving that much spares moving the rows
  // while they grow.
  static std::atomic<std::size_t> last_rows{0}, last_text{0};
  read.Rows.Rows.reserve(last_rows.load(std::memory_order_relaxed));
  read.Rows.Text.reserve(last_text.load(std::memory_order_relaxed));
  // Thousands of rows: each is packed as it arrives instead of as a string per cell. One
  // statement instead of a transaction of four: a read right after an edit pays for every
  // round trip.
  std::optional<std::int64_t> version;
  const auto add = [&](db::RowView cells) {
    if (!version) version = IntOf(cells[0]);  // 0 while the lock row does not exist
    AddViewRow(read.Rows, cells.subspan(1));
  };
  auto scanned = depthOnly
                     ? engine_.Scan(kVersionedViewRowsToDepth, {std::int64_t{1}, kMaxTreeRows}, add)
                     : engine_.Scan(kVersionedViewRows, {kMaxTreeRows}, add);
  if (scanned.err) return {{}, scanned.err};
  if (!version) return GetEmptyVersioned(depthOnly);
  read.Version = *version;
  last_rows.store(read.Rows.Rows.size(), std::memory_order_relaxed);
  last_text.store(read.Rows.Text.size(), std::memory_order_relaxed);
  return {std::move(read), {}};
}

Result<TreeContractDao::VersionedRows> TreeContractDao::GetEmptyVersioned(bool depthOnly) {
  // No row came, so no version with it. The first read of the transaction fixes its snapshot;
  // the rows read next (none, unless a write came in between) are the tree of exactly that
  // version, since every tree write moves the version in the same transaction.
  db::Transaction tx = engine_.Begin();
  if (tx.BeginError()) return {{}, tx.BeginError()};
  auto version = ReadTreeVersion(tx);
  if (version.err) return {{}, version.err};
  VersionedRows read;
  read.Version = version.value;
  const auto add = [&](db::RowView cells) { AddViewRow(read.Rows, cells); };
  auto scanned = depthOnly ? tx.Scan(kViewRowsToDepth, {std::int64_t{1}, kMaxTreeRows}, add)
                           : tx.Scan(kViewRows, {kMaxTreeRows}, add);
  if (scanned.err) return {{}, scanned.err};
  if (Error err = tx.Commit()) return {{}, err};
  return {std::move(read), {}};
}

namespace {
// Writing (not just reading) the lock row is what serialises editors across cluster nodes, and
// its counter is the tree version; the upsert also recreates the row should it ever be missing.
constexpr std::string_view kWriteLockRow =
    "INSERT INTO cm_tree_edit_lock (id, v) VALUES (1, 1) ON DUPLICATE KEY UPDATE v = v + 1";
}  // namespace

Error TreeContractDao::LockTreeForEdit(db::Transaction& tx) {
  return tx.Exec(kWriteLockRow, {}).err;
}

void TreeContractDao::MarkTreeChanged(db::Engine& engine) {
  // A failed mark leaves a cached view stale only until it expires; the write itself stands.
  if (Error err = engine.Exec(kWriteLockRow, {}).err) spdlog::error(" error= {}", err.Text());
}

CmTreeContracts TreeContractDao::GetLastId() {
  return FirstWhere(engine_, {}, "id desc");
}

std::vector<CmTreeContracts> TreeContractDao::GetChildren(std::int64_t parentId) {
  return ListWhere(engine_, {{"parent_id = ?", {parentId}}}, "serial");
}

std::vector<CmTreeContracts> TreeContractDao::GetElderBrother(std::int64_t serial,
                                                              std::int64_t depth,
                                                              std::int64_t parentId) {
  return ListWhere(
      engine_, {{"serial < ?", {serial}}, {"depth = ?", {depth}}, {"parent_id = ?", {parentId}}},
      "serial desc");
}

std::vector<CmTreeContracts> TreeContractDao::GetYoungerBrother(std::int64_t serial,
                                                                std::int64_t depth,
                                                                std::int64_t parentId) {
  return ListWhere(
      engine_, {{"serial > ?", {serial}}, {"depth = ?", {depth}}, {"parent_id = ?", {parentId}}},
      "serial");
}

std::vector<CmTreeContracts> TreeContractDao::GetAttribution(std::string_view attribution) {
  return ListWhere(engine_, {{std::string(kLikePrefix), {LikePrefixPattern(attribution)}}},
                   "serial");
}

std::vector<CmTreeContracts> TreeContractDao::GetAttributionContract(
    const CmTreeContracts& section) {
  return ListWhere(engine_,
                   {{"(id = ? OR " + std::string(kLikePrefix) + ")",
                     {section.Id, LikePrefixPattern(section.Code + "-")}},
                    {"contract_id <> 0", {}}},
                   "serial");
}

Result<CmTreeContracts> TreeContractDao::Create(CmTreeContracts data) {
  Error failed;
  db::Transaction tx = BeginTreeEdit(engine_, failed);
  if (failed) return {{}, Error::Of("新增失败-db")};
  if (Error err = db::Insert(tx, data)) {
    spdlog::error(" error= {}", err.Text());
    return {{}, Error::Of("新增失败")};
  }
  if (tx.Commit()) return {{}, Error::Of("新增失败-db")};
  return {std::move(data), {}};
}

Error TreeContractDao::CreateAll(const std::vector<CmTreeContracts>& data, Actor actor) {
  Error failed;
  db::Transaction tx = BeginTreeEdit(engine_, failed);
  if (failed) return Error::Of("新增失败-db");
  std::vector<std::string> codes;
  codes.reserve(data.size());
  for (CmTreeContracts row : data) {
    if (Error err = db::Insert(tx, row)) {
      spdlog::error(" error= {}", err.Text());
      return Error::Of("新增失败");  // the transaction rolls back as it goes out of scope
    }
    codes.push_back(std::move(row.Code));
  }
  if (Record(tx, actor, "template", 0, "", CreatedHistoryText(codes))) return Error::Of("新增失败");
  if (tx.Commit()) return Error::Of("新增失败-db");
  return {};
}

Error TreeContractDao::Save(const CmTreeContracts& section,
                            const std::vector<std::string_view>& columns, Actor actor) {
  // The row before and after the update, read in the update's transaction, make its history.
  db::Transaction tx = engine_.Begin();
  if (tx.BeginError()) return Error::Of("保存失败-db");
  auto before = db::Find<CmTreeContracts>(tx, {{"id = ?", {section.Id}}});
  if (before.err) return Error::Of("保存失败");
  auto saved = db::Update(tx, section, {{"id = ?", {section.Id}}}, columns);
  if (saved.err) return Error::Of("保存失败");
  if (!before.value.empty()) {
    auto after = db::Find<CmTreeContracts>(tx, {{"id = ?", {section.Id}}});
    if (after.err || after.value.empty()) return Error::Of("保存失败");
    if (Record(tx, actor, "save", before.value.front().TreeId,
               SectionHistoryText(before.value.front()), SectionHistoryText(after.value.front())))
      return Error::Of("保存失败");
  }
  if (tx.Commit()) return Error::Of("保存失败-db");
  MarkTreeChanged(engine_);  // the name and codes show in the tree views
  return {};
}

Error TreeContractDao::Delete(const CmTreeContracts& section, Actor actor) {
  Error failed;
  db::Transaction tx = BeginTreeEdit(engine_, failed);
  if (failed) return Error::Of("删除失败-db");
  const std::string descendants = LikePrefixPattern(ChildrenPrefix(section));
  auto removed = tx.Query(
      "SELECT code FROM `cm_tree_contracts` WHERE " + std::string(kLikePrefix) + " ORDER BY id",
      {descendants});
  if (removed.err) return Error::Of("删除失败");
  std::vector<std::string> codes;
  codes.reserve(removed.value.rows.size());
  for (const auto& row : removed.value.rows) codes.push_back(row[0].value_or(""));
  // The history keeps the rows' image, so it is taken before they go.
  const db::Cond below{std::string(kLikePrefix), {descendants}};
  if (RecordDeletion(tx, actor, section, codes, below)) return Error::Of("删除失败");
  if (tx.Exec("DELETE FROM `cm_tree_contracts` WHERE id = ?", {section.Id}).err)
    return Error::Of("删除失败");
  if (tx.Exec("DELETE FROM `cm_tree_contracts` WHERE " + below.sql, below.args).err)
    return Error::Of("删除失败");
  if (tx.Commit()) return Error::Of("删除失败-db");
  return {};
}

// ---- detail reads of the section view

std::string TreeContractDao::GetDetailName(std::int64_t id) {
  return FirstWhere(engine_, {{"id = ?", {id}}}).Name;
}

namespace {

// The document in one slot of a section: slot_column is contract_id (PDF) or contract_id2 (Excel).
TreeContractDao::SectionDocument DetailOf(db::Engine& engine, std::string_view slot_column,
                                          std::int64_t id) {
  const std::string slot(slot_column);
  const std::string sql =
      "SELECT s.content, f.ext, f.path AS filepath, f.id AS fid, f.name AS filename "
      "FROM cm_tree_contracts AS t "
      "LEFT JOIN cm_contracts AS s ON t." +
      slot +
      " = s.id "
      "LEFT JOIN cm_upload AS f ON t." +
      slot +
      " = f.id "
      "WHERE t.id = ? LIMIT 1";
  TreeContractDao::SectionDocument doc;
  auto rs = engine.Query(sql, {id});
  if (rs.err || rs.value.rows.empty()) return doc;
  const db::Row& row = rs.value.rows.front();
  auto text = [&](std::string_view column) {
    int index = rs.value.ColumnIndex(column);
    return index >= 0 && row[index] ? *row[index] : std::string();
  };
  doc.Content = text("content");
  doc.Ext = text("ext");
  doc.Filepath = text("filepath");
  doc.Fid = text("fid");
  doc.Filename = text("filename");
  return doc;
}

}  // namespace

TreeContractDao::SectionDocument TreeContractDao::GetDetailWithPdf(std::int64_t id) {
  return DetailOf(engine_, "contract_id", id);
}

TreeContractDao::SectionDocument TreeContractDao::GetDetailWithExcel(std::int64_t id) {
  return DetailOf(engine_, "contract_id2", id);
}

}  // namespace cm::dao
