/*
 * Lists, adds, edits and deletes the money rows of contracts, and keeps the stored totals in step
 * with them. The three public writes all go through Write, which differs by Op and takes its
 * table, columns and refusal texts from the KindTexts of the money's kind. Inside one retried
 * transaction it locks the bid section, reads the contract, checks the rules, changes the row,
 * moves the totals by the difference and appends the history. The checks are sound only because
 * they read after the lock is taken. Amounts are whole cents in the code and decimal text in the
 * statements.
 */
#include "dao/ledger_money_dao.h"

#include <charconv>
#include <optional>

#include "comm/json_writer.h"
#include "comm/money.h"
#include "dao/contract_dao.h"
#include "dao/ledger_support.h"
#include "dao/locked_transaction.h"

namespace cm::dao {

namespace {

// The fixed texts of one kind of money; nothing from a request is spliced into a statement.
struct KindTexts {
  std::string_view table;           // the rows
  std::string_view contractColumn;  // cm_contracts' total
  std::string_view sectionColumn;   // cm_tree_contracts' copy of it
  std::string_view nodeColumn;      // cm_tree's bid-section total
  std::int64_t contractsType;       // the contracts that take this kind
  std::int64_t annexType;           // cm_annex.data_type of a row's proofs
  // Refusal when the contract's type is not contractsType.
  std::string_view wrongContract;
  // Refusal when an edit or delete finds no row matching all of its ids.
  std::string_view rowMissing;
};

// The initialisers are positional and must follow the field order. The section's column is
// contract_returned but the node's is contracts_returned, while for payments both are
// contracts_paid.
constexpr KindTexts kReturnTexts{"cm_contracts_return",      "returned",  "contract_returned",
                                 "contracts_returned",       1,           1,
                                 "回款只能登记在收入合同上", "未找到回款"};
constexpr KindTexts kPaymentTexts{"cm_contracts_paid",        "paid",      "contracts_paid",
                                  "contracts_paid",           2,           5,
                                  "支付只能登记在支出合同上", "未找到支付"};

const KindTexts& TextsOf(MoneyKind kind) {
  return kind == MoneyKind::kReturn ? kReturnTexts : kPaymentTexts;
}

// Joins fixed fragments only; values are bound through ? placeholders.
std::string Sql(std::initializer_list<std::string_view> parts) {
  std::string sql;
  for (std::string_view part : parts) sql += part;
  return sql;
}

using ledger::CentsOf;
using ledger::IntOf;

// An unset time is stored as NULL, which List gives back as an empty string.
db::Value TimeValue(const DateTime& time) {
  if (time.IsZero()) return db::Null{};
  return time;
}

// Builds the picture of a row for the history. The amount is a separate argument because the
// before-picture comes from a MoneyWrite whose Cents is never filled, and a write's own Cents is
// not used for a delete.
std::string MoneyJson(const MoneyWrite& w, std::int64_t cents) {
  JsonWriter out(JsonWriter::Layout::kCompact);
  out.StartObject();
  out.Key("price").String(money::FormatCents(cents));
  out.Key("time").String(w.Time.IsZero() ? "" : w.Time.ToString());
  out.Key("way").String(w.Way).Key("remarks").String(w.Remarks);
  out.EndObject();
  return out.Take();
}

}  // namespace

Result<MoneyPage> LedgerMoneyDao::List(MoneyKind kind, std::int64_t projectId,
                                       std::int64_t contractId, std::int64_t page,
                                       std::int64_t pageSize) {
  const KindTexts& k = TextsOf(kind);
  const std::string where = " WHERE project_id=? and contracts_id=?";
  auto counted =
      engine_.Query(Sql({"SELECT COUNT(*) FROM `", k.table, "`", where}), {projectId, contractId});
  // A COUNT without GROUP BY yields one row even when nothing matches, so front() below holds once
  // this check has passed.
  if (counted.err) return {{}, counted.err};
  // Page 2 with a pageSize of 50 skips 50 rows. The select order is the order of the MoneyRow
  // fields, which are filled by position below.
  auto rows = engine_.Query(
      Sql({"SELECT id, contracts_id, time, price, way, remarks, create_user, account_id, annexes, "
           "create_time FROM `",
           k.table, "`", where, " ORDER BY id DESC LIMIT ? OFFSET ?"}),
      {projectId, contractId, pageSize, (page - 1) * pageSize});
  if (rows.err) return {{}, rows.err};
  MoneyPage out;
  out.Total = IntOf(counted.value.rows.front()[0]);
  for (const db::Row& r : rows.value.rows)
    out.Rows.push_back({IntOf(r[0]), IntOf(r[1]), r[2].value_or(""),
                        money::FormatCents(CentsOf(r[3])), r[4].value_or(""), r[5].value_or(""),
                        r[6].value_or(""), IntOf(r[7]), IntOf(r[8]), r[9].value_or("")});
  return {std::move(out), {}};
}

// Only an add can carry a key: repeating it would insert a second row, whereas edits and deletes
// name an existing RowId.
Result<MoneyWritten> LedgerMoneyDao::Add(const MoneyWrite& write, LedgerHistoryEntry history,
                                         const KeyedWrite<MoneyWritten>* keyed) {
  return Write(Op::kAdd, write, std::move(history), keyed);
}

Result<MoneyWritten> LedgerMoneyDao::Update(const MoneyWrite& write, LedgerHistoryEntry history) {
  return Write(Op::kUpdate, write, std::move(history), nullptr);
}

// Only the ids and Kind of write matter here; its Cents is ignored and the new amount is taken as
// 0.
Result<MoneyWritten> LedgerMoneyDao::Delete(const MoneyWrite& write, LedgerHistoryEntry history) {
  return Write(Op::kDelete, write, std::move(history), nullptr);
}

Result<MoneyWritten> LedgerMoneyDao::Write(Op op, const MoneyWrite& w, LedgerHistoryEntry history,
                                           const KeyedWrite<MoneyWritten>* keyed) {
  const KindTexts& k = TextsOf(w.Kind);
  MoneyWritten out;
  // A keyed write with an empty key is treated as an ordinary one: nothing is claimed, stored or
  // purged.
  const bool isKeyed = keyed && !keyed->Claim.Key.empty();
  // The lock step is left empty because the lock row is taken inside the work, after the key
  // claim.
  auto noLock = [](db::Transaction&) { return Error{}; };
  Error failed =
      InRetriedTransaction(engine_, "操作失败-db", noLock, [&](db::Transaction& tx) -> Error {
        // The work may run several times, and out lives outside it, so each attempt must drop what
        // the last one left.
        out = {};
        // The key first, so that a repeat meets it before the lock row. Writers of one bid
        // section's money then run one at a time: each reads the totals the last one left and
        // moves them by its own difference.
        if (isKeyed)
          if (Error err = ClaimKey(tx, keyed->Claim, *keyed->Stored)) return err;
        // Replacing the database error with a fixed text does not stop a retry, since
        // InRetriedTransaction decides that from the transaction's own error number.
        if (LockLedgerRow(tx, LedgerLock::kRollUp, w.BidsectionId))
          return Error::Internal("操作失败-db");
        auto read = ReadLiveContract(tx, {w.ProjectId, w.BidsectionId, w.ContractId});
        if (read.err) return Error::Internal("操作失败");
        if (!read.value) return Error::NotFound("未找到合同");
        const models::CmContracts& c = *read.value;
        ledger_rules::ContractMoney money = MoneyOf(c);
        // Filled before the refusals below, so that a refused write still returns the contract as
        // it stands.
        out.PriceCents = money.PriceCents;
        out.TotalCents = w.Kind == MoneyKind::kReturn ? money.ReturnedCents : money.PaidCents;
        out.Status = c.Status;
        out.Locking = c.Locking;
        // The kind is checked before the closed state, so a closed contract of the wrong kind
        // answers with wrongContract.
        if (c.ContractsType != k.contractsType)
          return Error::Conflict(std::string(k.wrongContract));
        if (money.Closed) return Error::Conflict("合同已关闭");

        std::int64_t oldCents = 0;
        std::string before;
        if (op != Op::kAdd) {
          // All four ids must match. The UPDATE and DELETE further down go by id alone and rely on
          // this check to keep them off another contract's row.
          auto row = tx.Query(Sql({"SELECT price, time, way, remarks FROM `", k.table,
                                   "` WHERE id=? and contracts_id=? and project_id=? and "
                                   "bidsection_id=?"}),
                              {w.RowId, w.ContractId, w.ProjectId, w.BidsectionId});
          if (row.err) return Error::Internal("操作失败");
          if (row.value.rows.empty()) return Error::NotFound(std::string(k.rowMissing));
          const db::Row& r = row.value.rows.front();
          oldCents = CentsOf(r[0]);
          MoneyWrite was;
          // A NULL or unreadable time becomes the zero time, which MoneyJson writes as an empty
          // string.
          was.Time = DateTime::Parse(r[1].value_or("")).value_or(DateTime{});
          was.Way = r[2].value_or("");
          was.Remarks = r[3].value_or("");
          before = MoneyJson(was, oldCents);
        }
        const std::int64_t newCents = op == Op::kDelete ? 0 : w.Cents;
        // An add starts from oldCents 0 and a delete ends at newCents 0, so one formula serves all
        // three. Editing 30000 to 50000 cents gives a delta of 20000, so a total of 100000 becomes
        // 120000; deleting that 30000 row instead gives -30000 and 70000.
        const std::int64_t delta = newCents - oldCents;
        const std::int64_t total = out.TotalCents + delta;
        // Only a write that raises the total can be refused. With a price of 100000 and a total
        // already at 120000, lowering a row by 5000 passes although 115000 is still above the
        // price. On refusal out.TotalCents is still the old total.
        if (delta > 0 && total > out.PriceCents && !w.AllowOverpayment) {
          out.AbovePrice = true;
          return Error::Conflict("超出合同金额");
        }

        const std::string price = money::FormatCents(newCents);
        if (op == Op::kAdd) {
          // tree_id comes from the contract just read, not from the caller, and the annex count
          // starts at 0.
          auto added =
              tx.Exec(Sql({"INSERT INTO `", k.table,
                           "` (contracts_id, project_id, bidsection_id, tree_id, time, price, "
                           "way, create_user, account_id, remarks, annexes, create_time) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)"}),
                      {w.ContractId, w.ProjectId, w.BidsectionId, c.TreeId, TimeValue(w.Time),
                       price, w.Way, w.CreateUser, w.AccountId, w.Remarks, DateTime::Now()});
          if (added.err) return Error::Internal("操作失败");
          out.RowId = static_cast<std::int64_t>(added.value.last_insert_id);
        } else if (op == Op::kUpdate) {
          // The creator, account and creation time of the row stay as the add wrote them.
          if (tx.Exec(Sql({"UPDATE `", k.table,
                           "` SET time=?, price=?, way=?, remarks=? WHERE id=?"}),
                      {TimeValue(w.Time), price, w.Way, w.Remarks, w.RowId})
                  .err)
            return Error::Internal("操作失败");
          out.RowId = w.RowId;
        } else {
          // Return and payment ids come from separate tables and can coincide, so the annexes are
          // matched on data_type as well as on the row's id.
          if (tx.Exec(Sql({"DELETE FROM `", k.table, "` WHERE id=?"}), {w.RowId}).err ||
              tx.Exec("DELETE FROM `cm_annex` WHERE data_type=? and data_id=?",
                      {k.annexType, w.RowId})
                  .err)
            return Error::Internal("操作失败");
          out.RowId = w.RowId;
        }

        // The roll-up: the contract's total and status (fully received or paid: 1), unlocked, its
        // section's copies, and the bid section's total moved by the difference; one statement
        // (each row is updated once; a missing section or node is left out, not the contract).
        out.TotalCents = total;
        (w.Kind == MoneyKind::kReturn ? money.ReturnedCents : money.PaidCents) = total;
        // The status is worked out from money, so the new total has to be put there first.
        out.Status = ledger_rules::ContractStatus(money);
        out.Locking = 0;
        const std::string totalText = money::FormatCents(total);
        // Placeholders bind in text order: the ids of the two joins, then the SET values, then the
        // contract's id. The contract and its section copy receive the absolute total, while the
        // node column, which sums many contracts, receives only the delta, negative when the
        // amount falls.
        if (tx.Exec(Sql({"UPDATE `cm_contracts` c LEFT JOIN `cm_tree_contracts` s ON "
                         "s.project_id=? and s.bidsection_id=? and s.contract_id=c.id LEFT JOIN "
                         "`cm_tree` t ON t.project_id=? and t.bidsection_id=? SET c.`",
                         k.contractColumn, "`=?, c.status=?, c.locking=0, s.`", k.sectionColumn,
                         "`=?, s.contract_status=?, s.contract_locking=0, t.`", k.nodeColumn,
                         "`=t.`", k.nodeColumn, "` + ? WHERE c.id=?"}),
                    {w.ProjectId, w.BidsectionId, w.ProjectId, w.BidsectionId, totalText,
                     out.Status, totalText, out.Status, money::FormatCents(delta), w.ContractId})
                .err)
          return Error::Internal("金额更新失败");

        // The ids are overwritten from the write itself, so the history cannot name another
        // contract; Operation and AccountId remain the caller's.
        history.ProjectId = w.ProjectId;
        history.BidsectionId = w.BidsectionId;
        history.ContractId = w.ContractId;
        history.NodeId = 0;
        JsonWriter after(JsonWriter::Layout::kCompact);
        after.StartObject().Key("id").Int(out.RowId);
        // After a delete there is no row to picture, so only the id, total and status are
        // recorded.
        if (op != Op::kDelete) after.Key("row").RawValue(MoneyJson(w, newCents));
        after.Key("total").String(totalText).Key("status").Int(out.Status).EndObject();
        // Empty for an add, which AppendLedgerHistory stores as NULL.
        history.Before = before;
        history.After = after.Take();
        if (Error err = AppendLedgerHistory(tx, history)) return err;
        // The answer is stored in the same transaction as the money, so a rollback takes both away
        // together.
        return isKeyed ? StoreAnswer(tx, keyed->Claim, keyed->Render(out)) : Error{};
      });
  // Runs after the commit, outside the transaction, so the purge does not prolong the hold on the
  // bid section's lock row.
  if (isKeyed && !failed) PurgeExpiredKeys(engine_);
  // Both parts are returned even on failure, because a caller reads AbovePrice and the current
  // totals from out.
  return {out, failed};
}

}  // namespace cm::dao
