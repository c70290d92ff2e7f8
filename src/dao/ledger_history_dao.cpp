/*
 * Stores the ledger's history rows and reads them back a page at a time. A ledger write appends
 * its entry through AppendLedgerHistory, either directly or as a TxStep from HistoryStep, so the
 * entry commits or rolls back with the change it describes. Chain folds several steps into one.
 * DeletedNodesJson and DeletedNodesOf are the two directions of one small JSON record and must
 * change together.
 */
#include "dao/ledger_history_dao.h"

#include <spdlog/spdlog.h>

#include <charconv>
#include <optional>

#include "comm/datetime.h"
#include "comm/json_parse.h"
#include "comm/json_writer.h"
#include "dao/ledger_support.h"

namespace cm::dao {

namespace {

// RowOf reads these columns by position, so a change of order here needs the same change there.
// The trailing space lets a WHERE clause be appended directly.
constexpr std::string_view kColumns =
    "SELECT id, create_time, project_id, bidsection_id, contract_id, node_id, account_id, "
    "operation, before_data, after_data FROM `cm_ledger_history` ";

using ledger::IntOf;

// NULL text cells become empty strings, which undoes JsonOrNull: an entry stored without a
// before-picture reads back with Before empty.
LedgerHistoryRow RowOf(const db::Row& row) {
  LedgerHistoryRow out;
  out.Id = IntOf(row[0]);
  out.Time = row[1].value_or("");
  out.Entry.ProjectId = IntOf(row[2]);
  out.Entry.BidsectionId = IntOf(row[3]);
  out.Entry.ContractId = IntOf(row[4]);
  out.Entry.NodeId = IntOf(row[5]);
  out.Entry.AccountId = IntOf(row[6]);
  out.Entry.Operation = row[7].value_or("");
  out.Entry.Before = row[8].value_or("");
  out.Entry.After = row[9].value_or("");
  return out;
}

// An empty string is not valid JSON text, so "no picture" is stored as NULL.
db::Value JsonOrNull(const std::string& text) {
  if (text.empty()) return db::Null{};
  return text;
}

}  // namespace

// Ids 7 and 9 give {"ids":[7,9]}; no ids give {"ids":[]}, which DeletedNodesOf reads as an empty
// list and not as nullopt.
std::string DeletedNodesJson(const std::vector<std::int64_t>& ids) {
  JsonWriter w(JsonWriter::Layout::kCompact);
  w.StartObject().Key("ids").StartArray();
  for (std::int64_t id : ids) w.Int(id);
  w.EndArray().EndObject();
  return w.Take();
}

std::optional<std::vector<std::int64_t>> DeletedNodesOf(std::string_view json) {
  SmallJsonDocument doc;
  // ParseJson yields an error when it fails, so the later tests look at doc only after a
  // successful parse.
  if (ParseJson(json, doc) || !doc.IsObject() || !doc.HasMember("ids") || !doc["ids"].IsArray())
    return std::nullopt;
  std::vector<std::int64_t> ids;
  for (const auto& id : doc["ids"].GetArray()) {
    // One element that is not a 64-bit integer rejects the whole record, so a caller never gets a
    // partial list.
    if (!id.IsInt64()) return std::nullopt;
    ids.push_back(id.GetInt64());
  }
  return ids;
}

Error AppendLedgerHistory(db::Executor& tx, const LedgerHistoryEntry& entry) {
  // The database's own text stays in the log: the write answers its fixed failure text.
  Error failed =
      tx.Exec(
            "INSERT INTO `cm_ledger_history` (create_time, project_id, bidsection_id, contract_id, "
            "node_id, account_id, operation, before_data, after_data) VALUES (?, ?, ?, ?, ?, ?, ?, "
            "?, ?)",
            {DateTime::Now(), entry.ProjectId, entry.BidsectionId, entry.ContractId, entry.NodeId,
             entry.AccountId, entry.Operation, JsonOrNull(entry.Before), JsonOrNull(entry.After)})
          .err;
  if (!failed) return {};
  spdlog::error("ledger history of {}: {}", entry.Operation, failed.Text());
  return Error::Internal("记录历史失败");
}

TxStep HistoryStep(LedgerHistoryEntry entry) {
  // The step owns its copy of the entry, because it runs after HistoryStep has returned and may
  // run again when the transaction is retried.
  return [entry = std::move(entry)](db::Transaction& tx) { return AppendLedgerHistory(tx, entry); };
}

TxStep Chain(std::vector<TxStep> steps) {
  return [steps = std::move(steps)](db::Transaction& tx) {
    // RunStep skips unset steps, and an empty list succeeds. Stopping at the first error leaves
    // the rollback to whoever owns the transaction.
    for (const TxStep& step : steps)
      if (Error err = RunStep(step, tx)) return err;
    return Error{};
  };
}

Result<LedgerHistoryPage> LedgerHistoryDao::List(std::int64_t projectId, std::int64_t bidsectionId,
                                                 std::int64_t contractId, std::int64_t page,
                                                 std::int64_t pageSize) {
  // A non-zero contractId wins and bidsectionId is then ignored. Both conditions take two
  // parameters, so the count and the page query share one argument shape.
  const bool byContract = contractId != 0;
  const std::string where = byContract ? "WHERE project_id=? and contract_id=?"
                                       : "WHERE project_id=? and bidsection_id=?";
  const std::int64_t key = byContract ? contractId : bidsectionId;
  Result<LedgerHistoryPage> out;
  auto counted =
      engine_.Query("SELECT COUNT(*) FROM `cm_ledger_history` " + where, {projectId, key});
  if (counted.err) return {{}, counted.err};
  out.value.Total = IntOf(counted.value.rows.front()[0]);
  // Page 3 with a pageSize of 20 skips (3 - 1) * 20 = 40 rows.
  auto rows = engine_.Query(std::string(kColumns) + where + " ORDER BY id DESC LIMIT ? OFFSET ?",
                            {projectId, key, pageSize, (page - 1) * pageSize});
  if (rows.err) return {{}, rows.err};
  for (const db::Row& row : rows.value.rows) out.value.Rows.push_back(RowOf(row));
  return out;
}

}  // namespace cm::dao
