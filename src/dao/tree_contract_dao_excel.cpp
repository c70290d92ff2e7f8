// The section store's side of the tree as a spreadsheet: the rows an export shows, and an
// import's reads and inserts inside one locked transaction.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <unordered_map>

#include "dao/tree_contract_dao.h"
#include "dao/tree_edit.h"
#include "dao/tree_history_dao.h"
#include "datasource/store.h"

namespace cm::dao {

using models::CmTreeContracts;

// Joins sections and document names in memory, so the number of queries stays at two however many
// sections there are. If either read fails, the whole result is that error, never a list without
// names.
Result<std::vector<TreeContractDao::SectionWithDocuments>> TreeContractDao::GetAllWithDocuments() {
  auto rows = db::Find<CmTreeContracts>(engine_, {}, db::ListOptions{"id", kMaxTreeRows, 0});
  if (rows.err) return {{}, rows.err};
  // The document names by id, in one read for all sections.
  auto names = engine_.Query(
      "SELECT f.id, f.name FROM cm_upload f WHERE f.id IN (SELECT contract_id FROM "
      "cm_tree_contracts WHERE contract_id <> 0 UNION SELECT contract_id2 FROM cm_tree_contracts "
      "WHERE contract_id2 <> 0)",
      {});
  if (names.err) return {{}, names.err};
  std::unordered_map<std::int64_t, std::string> name_of;
  for (const auto& row : names.value.rows)
    name_of[std::stoll(row[0].value_or("0"))] = row[1].value_or("");
  // Id 0 marks an unfilled slot and is not looked up. An id with no cm_upload row gives the same
  // empty name.
  auto document = [&](std::int64_t id) {
    auto found = id != 0 ? name_of.find(id) : name_of.end();
    return found == name_of.end() ? std::string() : found->second;
  };
  std::vector<SectionWithDocuments> out;
  out.reserve(rows.value.size());
  for (auto& section : rows.value) {
    SectionWithDocuments s;
    s.PdfName = document(section.ContractId);
    s.ExcelName = document(section.ContractId2);
    s.Section = std::move(section);
    out.push_back(std::move(s));
  }
  return {std::move(out), {}};
}

namespace {

// Takes an Executor so that the same reads run on the engine or inside a locked transaction. For
// targetTreeId 0 the Section keeps its default Id and no condition is added, so Subtree is the
// whole table.
Result<TreeContractDao::ImportTarget> ReadTarget(db::Executor& ex, std::int64_t targetTreeId) {
  TreeContractDao::ImportTarget target;
  if (targetTreeId != 0) {
    auto found = db::Find<CmTreeContracts>(ex, {{"tree_id = ?", {targetTreeId}}},
                                           db::ListOptions{"id", 1, 0});
    if (found.err) return {{}, found.err};
    if (found.value.empty()) return {{}, Error::NotFound("未找到合同项目节")};
    target.Section = std::move(found.value.front());
  }
  std::vector<db::Cond> below;
  // A target with code 1-2 matches the attribution 1-2- of its children and 1-2-3- further down.
  // The dash before the wildcard keeps out 1-20-, and the target itself, whose attribution is 1-,
  // does not match.
  if (targetTreeId != 0) below.push_back({"attribution like ?", {target.Section.Code + "-%"}});
  auto subtree = db::Find<CmTreeContracts>(ex, below, db::ListOptions{"id", 0, 0});
  if (subtree.err) return {{}, subtree.err};
  target.Subtree = std::move(subtree.value);
  auto last = ex.Query("SELECT MAX(id) FROM cm_tree_contracts", {});
  if (last.err) return {{}, last.err};
  // MAX over an empty table still returns one row, holding NULL; LastId then stays 0.
  if (!last.value.rows.empty() && last.value.rows.front()[0])
    target.LastId = std::stoll(*last.value.rows.front()[0]);
  return {std::move(target), {}};
}

// Rows per INSERT: well inside the 65535 bound parameters of one statement.
constexpr std::size_t kRowsPerInsert = 1000;

}  // namespace

Result<TreeContractDao::ImportTarget> TreeContractDao::ReadImportTarget(std::int64_t targetTreeId) {
  return ReadTarget(engine_, targetTreeId);
}

Result<std::int64_t> TreeContractDao::ImportSections(std::int64_t targetTreeId,
                                                     const ImportPlanner& plan, Actor actor) {
  const Error kImportFailed = Error::Of("导入失败");
  std::int64_t stored = 0;
  Error failed =
      tree_edit::InLockedTreeEdit(engine_, "导入失败-db", [&](db::Transaction& tx) -> Error {
        // The target as it stands under the lock: no other edit can move it until the commit.
        auto target = ReadTarget(tx, targetTreeId);
        // Only the missing section keeps its own message; other read failures become the general
        // import error.
        if (target.err) {
          if (target.err.Kind() == ErrorKind::kNotFound) return target.err;
          return kImportFailed;
        }
        std::vector<CmTreeContracts> rows;
        // The planner runs while the tree-edit lock is held, so a slow one keeps other tree edits
        // waiting.
        if (Error err = plan(target.value, rows)) return err;
        std::vector<std::string> codes;
        codes.reserve(rows.size());
        // With 2500 rows the chunks hold 1000, 1000 and 500; the min stops the last one at the end
        // of the list. All chunks share tx, so a failure in the third also undoes the first two.
        // An empty plan inserts nothing but still goes on to the history entry.
        for (std::size_t first = 0; first < rows.size(); first += kRowsPerInsert) {
          std::vector<CmTreeContracts> chunk(
              rows.begin() + first, rows.begin() + std::min(rows.size(), first + kRowsPerInsert));
          if (Error err = db::InsertMulti(tx, chunk)) {
            spdlog::error("项目节导入 error= {}", err.Text());
            return kImportFailed;
          }
        }
        for (const auto& row : rows) codes.push_back(row.Code);
        // Recorded through tx after the inserts, so a history entry that cannot be written fails
        // the import.
        if (Record(tx, actor, "import", targetTreeId, "", CreatedHistoryText(codes)))
          return kImportFailed;
        stored = static_cast<std::int64_t>(rows.size());
        return {};
      });
  if (failed) return {0, failed};
  return {stored, {}};
}

}  // namespace cm::dao
