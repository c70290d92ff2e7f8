#pragma once
// The ledger's append-only history (cm_ledger_history): who changed what and when, with the
// values before and after, written inside the transaction of the write it records.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "comm/error.h"
#include "datasource/dbhelper.h"

namespace cm::dao {

struct LedgerHistoryEntry {
  std::int64_t ProjectId = 0;
  std::int64_t BidsectionId = 0;
  std::int64_t ContractId = 0;
  std::int64_t NodeId = 0;
  std::int64_t AccountId = 0;
  std::string Operation;
  std::string Before;  // JSON text, empty for none
  std::string After;   // JSON text, empty for none
};

struct LedgerHistoryRow {
  std::int64_t Id = 0;
  std::string Time;  // "YYYY-MM-DD HH:MM:SS"
  LedgerHistoryEntry Entry;
};

struct LedgerHistoryPage {
  std::int64_t Total = 0;
  std::vector<LedgerHistoryRow> Rows;
};

// More statements that a ledger write runs inside its own transaction, before it commits.
using TxStep = std::function<Error(db::Transaction&)>;

// A node's deletion is recorded with this operation and, as its after-picture, the ids of the
// nodes it marked ({"ids":[…]}), which its restore reads back.
inline constexpr std::string_view kNodeDeleteOperation = "deleteNode";
std::string DeletedNodesJson(const std::vector<std::int64_t>& ids);
// nullopt when the text is not such a record.
std::optional<std::vector<std::int64_t>> DeletedNodesOf(std::string_view json);

// Appends entry as a statement of tx.
Error AppendLedgerHistory(db::Executor& tx, const LedgerHistoryEntry& entry);
// A step that appends entry; a failure fails the write.
TxStep HistoryStep(LedgerHistoryEntry entry);
// One step that runs steps in order until one fails.
TxStep Chain(std::vector<TxStep> steps);
// Runs step when it is set.
inline Error RunStep(const TxStep& step, db::Transaction& tx) {
  return step ? step(tx) : Error{};
}

class LedgerHistoryDao {
 public:
  explicit LedgerHistoryDao(db::Engine& engine) : engine_(engine) {}

  // One page (page from 1) of a project's entries, newest first: those of one contract when
  // contractId is not 0, else those of one bid section.
  Result<LedgerHistoryPage> List(std::int64_t projectId, std::int64_t bidsectionId,
                                 std::int64_t contractId, std::int64_t page, std::int64_t pageSize);

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
