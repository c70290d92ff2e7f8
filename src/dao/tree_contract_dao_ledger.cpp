// The sections of the contract ledger: which sections carry a contract, and sections created
// in a project's bid section and tree.
#include <spdlog/spdlog.h>

#include <charconv>

#include "dao/tree_contract_dao.h"
#include "datasource/store.h"

namespace cm::dao {

using models::CmTreeContracts;

namespace {

std::vector<CmTreeContracts> ReadSections(db::Engine& engine, db::Cond cond,
                                          std::int64_t limit = 0) {
  auto rows =
      db::Find<CmTreeContracts>(engine, {std::move(cond)}, {.order_by = "id", .limit = limit});
  if (rows.err) return {};
  return std::move(rows.value);
}

std::int64_t IntCell(const db::Row& row, int column) {
  std::int64_t value = 0;
  if (column < 0 || !row[column]) return 0;
  const std::string& text = *row[column];
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

std::vector<CmTreeContracts> TreeContractDao::GetAllNotContract(std::int64_t bidsectionId,
                                                                std::int64_t projectId,
                                                                std::int64_t treeType) {
  return ReadSections(engine_,
                      {"bidsection_id =? and project_id=? and tree_type=? and contract_id=0",
                       {bidsectionId, projectId, treeType}},
                      kMaxTreeRows);
}

std::vector<CmTreeContracts> TreeContractDao::GetContractAll(std::int64_t bidsectionId,
                                                             std::int64_t projectId) {
  return ReadSections(engine_, {"bidsection_id =? and project_id=? and contract_id!=0 ",
                                {bidsectionId, projectId}});
}

std::vector<CmTreeContracts> TreeContractDao::GetContract(std::int64_t bidsectionId,
                                                          std::int64_t projectId,
                                                          std::int64_t treeType) {
  return ReadSections(engine_,
                      {"bidsection_id =? and project_id=? and contract_id!=0 and tree_type=?",
                       {bidsectionId, projectId, treeType}});
}

TreeContractDao::LedgerPlace TreeContractDao::GetLedgerPlace(std::int64_t id) {
  auto read = engine_.Query(
      "SELECT id, project_id, bidsection_id, tree_type FROM `cm_tree_contracts` WHERE id=?", {id});
  if (read.err || read.value.rows.empty()) return {};
  const db::ResultSet& rs = read.value;
  const db::Row& row = rs.rows.front();
  return {IntCell(row, rs.ColumnIndex("id")), IntCell(row, rs.ColumnIndex("project_id")),
          IntCell(row, rs.ColumnIndex("bidsection_id")), IntCell(row, rs.ColumnIndex("tree_type"))};
}

Result<CmTreeContracts> TreeContractDao::CreateInLedger(CmTreeContracts data,
                                                        const LedgerPlace& place) {
  db::Transaction tx = engine_.Begin();
  if (tx.BeginError()) return {std::move(data), Error::Of("新增失败-db")};
  // Section inserts wait for moves that relabel paths, like every other tree edit.
  if (LockTreeForEdit(tx)) return {std::move(data), Error::Of("新增失败-db")};

  Error err = db::Insert(tx, data);
  if (!err) {
    err = tx.Exec(
                "UPDATE `cm_tree_contracts` SET project_id=?, bidsection_id=?, tree_type=? WHERE "
                "id=?",
                {place.ProjectId, place.BidsectionId, place.TreeType, data.Id})
              .err;
  }
  if (err) {
    spdlog::error(" error= {}", err.Text());
    tx.Rollback();
    return {std::move(data), Error::Of("新增失败")};
  }

  if (tx.Commit()) return {std::move(data), Error::Of("新增失败-db")};
  return {std::move(data), {}};
}

}  // namespace cm::dao
