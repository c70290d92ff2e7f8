/*
 * Adds and deletes the files attached to returns, payments and contracts, keeping the owner's
 * annex count and the ledger history in step. A write takes the bid section's roll-up lock, reads
 * the owner, checks that it may change, alters the annex row, recounts and appends a history
 * entry, all in one transaction. Add can also claim an idempotency key before the lock and store
 * its answer last. Owner and OwnerOfAnnex read outside a transaction, so the writers read the
 * owner again under the lock.
 */
#include "dao/ledger_annex_dao.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "comm/datetime.h"
#include "comm/json_writer.h"
#include "dao/ledger_support.h"
#include "dao/locked_transaction.h"

namespace cm::dao {

namespace {

// The statement that sets an owner's annex count from its annexes (binds the kind and the owner's
// id twice); empty for the kinds whose owner keeps no count.
std::string_view CountUpdateOf(std::int64_t dataType) {
  if (dataType == kAnnexReturnProof)
    return "UPDATE `cm_contracts_return` SET annexes=(SELECT COUNT(*) FROM `cm_annex` WHERE "
           "data_type=? and data_id=?) WHERE id=?";
  if (dataType == kAnnexPaymentProof)
    return "UPDATE `cm_contracts_paid` SET annexes=(SELECT COUNT(*) FROM `cm_annex` WHERE "
           "data_type=? and data_id=?) WHERE id=?";
  return {};
}

using ledger::IntOf;

// Reads the owner as ex sees it; DataId 0 when there is none.
Result<AnnexOwner> ReadOwner(db::Executor& ex, std::int64_t projectId, std::int64_t dataType,
                             std::int64_t dataId) {
  // The owner's contract counts only while its bid section is live.
  static const std::string kLiveBidsectionJoin =
      "JOIN `cm_bidsection` b ON b.id = c.bidsection_id and b.project_id = c.project_id and "
      "COALESCE(b.isdelete, 0) = 0";
  // The kind picks only the statement text, and the ids are always bound. Each variant selects the
  // same four columns and binds the owner's id before the project, so the code after the switch
  // serves them all. The inner joins make an owner read as absent when its contract is in another
  // project or its bid section is deleted.
  std::string sql;
  switch (dataType) {
    case kAnnexReturnProof:
      sql =
          "SELECT r.bidsection_id, c.id, c.contracts_type, c.status FROM `cm_contracts_return` r "
          "JOIN `cm_contracts` c ON c.id = r.contracts_id and c.project_id = r.project_id " +
          kLiveBidsectionJoin + " WHERE r.id=? and r.project_id=?";
      break;
    case kAnnexPaymentProof:
      sql =
          "SELECT r.bidsection_id, c.id, c.contracts_type, c.status FROM `cm_contracts_paid` r "
          "JOIN `cm_contracts` c ON c.id = r.contracts_id and c.project_id = r.project_id " +
          kLiveBidsectionJoin + " WHERE r.id=? and r.project_id=?";
      break;
    case kAnnexIncomeContractFile:
    case kAnnexExpenditureContractFile:
      sql = "SELECT c.bidsection_id, c.id, c.contracts_type, c.status FROM `cm_contracts` c " +
            kLiveBidsectionJoin + " WHERE c.id=? and c.project_id=?";
      break;
    default:
      // An unknown kind gives an empty owner without an error, which Refusal turns into not found.
      return {};
  }
  auto rows = ex.Query(sql, {dataId, projectId});
  if (rows.err) return {{}, rows.err};
  if (rows.value.rows.empty()) return {};
  const db::Row& r = rows.value.rows.front();
  return {AnnexOwner{dataType, dataId, IntOf(r[0]), IntOf(r[1]), IntOf(r[2]), IntOf(r[3])}, {}};
}

struct StoredAnnex {
  std::int64_t DataType = 0;
  std::int64_t DataId = 0;
  std::string Name;
  std::string OssUrl;
};

// Has three outcomes: an error when the query fails, nullopt without an error when there is no
// such annex, and otherwise the annex. Callers check err first, then the optional.
Result<std::optional<StoredAnnex>> ReadAnnex(db::Executor& ex, std::int64_t annexId) {
  auto rows =
      ex.Query("SELECT data_type, data_id, name, oss_url FROM `cm_annex` WHERE id=?", {annexId});
  if (rows.err) return {std::nullopt, rows.err};
  if (rows.value.rows.empty()) return {std::nullopt, {}};
  const db::Row& r = rows.value.rows.front();
  return {StoredAnnex{IntOf(r[0]), IntOf(r[1]), r[2].value_or(""), r[3].value_or("")}, {}};
}

// Why a write on the owner's annexes is refused, "" when it is not; with checkKind the kind must
// also fit the owner's contract.
Error Refusal(const AnnexOwner& owner, std::int64_t bidsectionId, std::string_view missing,
              bool checkKind) {
  // An owner in another bid section gets the same answer as one that does not exist. This test
  // comes first because the checks after it read fields that are filled only for a found owner.
  if (owner.DataId == 0 || owner.BidsectionId != bidsectionId)
    return Error::NotFound(std::string(missing));
  if (checkKind && owner.ContractsType != ContractsTypeOfAnnexKind(owner.DataType))
    return Error::Of("dataType: 附件类型与所属记录不符.");
  // Status 2 is the closed state, and it blocks adding as well as deleting.
  if (owner.ContractStatus == 2) return Error::Conflict("合同已关闭");
  return {};
}

// The owner's count set from its annexes; its new value (0 for owners without a count).
Result<std::int64_t> Recount(db::Transaction& tx, const AnnexOwner& owner) {
  // Counting the rows anew, instead of adding or subtracting one, also corrects a count that was
  // off before. It must run after the annex row was inserted or deleted in the same transaction,
  // or the count misses that change.
  const std::string_view update = CountUpdateOf(owner.DataType);
  // Contract files end here, so their history entries show 0 annexes however many there are.
  if (update.empty()) return {};
  if (tx.Exec(update, {owner.DataType, owner.DataId, owner.DataId}).err)
    return {0, Error::Internal("操作失败")};
  auto now = tx.Query("SELECT COUNT(*) FROM `cm_annex` WHERE data_type=? and data_id=?",
                      {owner.DataType, owner.DataId});
  if (now.err || now.value.rows.empty()) return {0, Error::Internal("操作失败")};
  return {IntOf(now.value.rows.front()[0]), {}};
}

// Add records this as the state after and Delete as the state before, so an annex looks alike in
// both history entries.
std::string AnnexJson(std::int64_t id, const StoredAnnex& annex) {
  JsonWriter out(JsonWriter::Layout::kCompact);
  out.StartObject().Key("id").Int(id);
  out.Key("dataType").Int(annex.DataType).Key("dataId").Int(annex.DataId);
  out.Key("name").String(annex.Name).Key("ossUrl").String(annex.OssUrl);
  out.EndObject();
  return out.Take();
}

// Overwrites whatever place the caller put in the entry with the one read under the lock.
void Place(LedgerHistoryEntry& history, std::int64_t projectId, const AnnexOwner& owner) {
  history.ProjectId = projectId;
  history.BidsectionId = owner.BidsectionId;
  history.ContractId = owner.ContractId;
  history.NodeId = 0;
}

}  // namespace

// These are the kinds ReadOwner has a statement for; a new kind has to be added in both places.
bool IsLedgerAnnexKind(std::int64_t dataType) {
  return dataType == kAnnexReturnProof || dataType == kAnnexIncomeContractFile ||
         dataType == kAnnexPaymentProof || dataType == kAnnexExpenditureContractFile;
}

std::int64_t ContractsTypeOfAnnexKind(std::int64_t dataType) {
  // Any kind other than the two expenditure ones gives 1, even an unknown one, so the kind must be
  // checked beforehand. Refusal may call this because an owner that was found has a known kind.
  return dataType == kAnnexPaymentProof || dataType == kAnnexExpenditureContractFile ? 2 : 1;
}

std::string_view AnnexOwnerMissing(std::int64_t dataType) {
  if (dataType == kAnnexReturnProof) return "未找到回款";
  if (dataType == kAnnexPaymentProof) return "未找到支付";
  return "未找到合同";
}

Result<AnnexOwner> LedgerAnnexDao::Owner(std::int64_t projectId, std::int64_t dataType,
                                         std::int64_t dataId) {
  return ReadOwner(engine_, projectId, dataType, dataId);
}

Result<AnnexOwner> LedgerAnnexDao::OwnerOfAnnex(std::int64_t projectId, std::int64_t annexId) {
  auto annex = ReadAnnex(engine_, annexId);
  // A missing annex gives an owner with DataId 0 and no error, the same result as an annex whose
  // owner is missing.
  if (annex.err || !annex.value) return {{}, annex.err};
  return ReadOwner(engine_, projectId, annex.value->DataType, annex.value->DataId);
}

Result<std::int64_t> LedgerAnnexDao::Add(const AnnexAdd& add, LedgerHistoryEntry history,
                                         const KeyedWrite<std::int64_t>* keyed) {
  // Without a keyed write, or with an empty key, nothing is claimed or stored and keyed is not
  // read again.
  const bool isKeyed = keyed && !keyed->Claim.Key.empty();
  std::int64_t annexId = 0;
  // The lock step does nothing because the key has to be claimed before the lock row; the body
  // takes the lock itself.
  auto noLock = [](db::Transaction&) { return Error{}; };
  Error failed =
      InRetriedTransaction(engine_, "操作失败-db", noLock, [&](db::Transaction& tx) -> Error {
        // The body can run more than once, so an id left by an earlier run is cleared.
        annexId = 0;
        // The key first, so that a repeat meets it before the lock row; then the owner as the
        // bid section's other writers left it.
        if (isKeyed)
          if (Error err = ClaimKey(tx, keyed->Claim, *keyed->Stored)) return err;
        // This is the lock RollUpContract takes for the section, so annex writes and roll-ups of
        // one bid section wait for each other, and the status checked below cannot be changed by a
        // roll-up in between.
        if (LockLedgerRow(tx, LedgerLock::kRollUp, add.BidsectionId))
          return Error::Internal("操作失败-db");
        auto owner = ReadOwner(tx, add.ProjectId, add.DataType, add.DataId);
        if (owner.err) return Error::Internal("操作失败");
        if (Error refused =
                Refusal(owner.value, add.BidsectionId, AnnexOwnerMissing(add.DataType), true))
          return refused;
        const DateTime now = DateTime::Now();
        auto inserted = tx.Exec(
            "INSERT INTO `cm_annex` (data_type, data_id, account_id, name, oss_url, create_time, "
            "update_time) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {add.DataType, add.DataId, add.AccountId, add.Name, add.OssUrl, now, now});
        if (inserted.err) return Error::Internal("操作失败");
        annexId = static_cast<std::int64_t>(inserted.value.last_insert_id);
        auto count = Recount(tx, owner.value);
        if (count.err) return count.err;

        Place(history, add.ProjectId, owner.value);
        JsonWriter after(JsonWriter::Layout::kCompact);
        after.StartObject()
            .Key("annex")
            .RawValue(AnnexJson(annexId, {add.DataType, add.DataId, add.Name, add.OssUrl}))
            .Key("annexes")
            .Int(count.value)
            .EndObject();
        // An added annex has no earlier state.
        history.Before.clear();
        history.After = after.Take();
        if (Error err = AppendLedgerHistory(tx, history)) return err;
        // The answer can be rendered only now that annexId is known. Storing it here commits the
        // key, the annex and the history together.
        return isKeyed ? StoreAnswer(tx, keyed->Claim, keyed->Render(annexId)) : Error{};
      });
  // Runs after the transaction and only when it succeeded; the purge reports no error, so it
  // cannot change the result.
  if (isKeyed && !failed) PurgeExpiredKeys(engine_);
  // annexId may be set even when a later step failed, so it counts only if the error is empty.
  return {annexId, failed};
}

Error LedgerAnnexDao::Delete(std::int64_t projectId, std::int64_t bidsectionId,
                             std::int64_t annexId, LedgerHistoryEntry history) {
  auto noLock = [](db::Transaction&) { return Error{}; };
  return InRetriedTransaction(engine_, "操作失败-db", noLock, [&](db::Transaction& tx) -> Error {
    if (LockLedgerRow(tx, LedgerLock::kRollUp, bidsectionId)) return Error::Internal("操作失败-db");
    // Read before the delete, since both the owner lookup and the history entry need the annex's
    // contents.
    auto annex = ReadAnnex(tx, annexId);
    if (annex.err) return Error::Internal("操作失败");
    if (!annex.value) return Error::NotFound("未找到附件");
    auto owner = ReadOwner(tx, projectId, annex.value->DataType, annex.value->DataId);
    if (owner.err) return Error::Internal("操作失败");
    // The kind is not checked, so an annex that does not fit its contract's type can still be
    // removed. The missing text names the annex because that is what the caller asked for.
    if (Error refused = Refusal(owner.value, bidsectionId, "未找到附件", false)) return refused;
    if (tx.Exec("DELETE FROM `cm_annex` WHERE id=?", {annexId}).err)
      return Error::Internal("操作失败");
    auto count = Recount(tx, owner.value);
    if (count.err) return count.err;

    Place(history, projectId, owner.value);
    JsonWriter after(JsonWriter::Layout::kCompact);
    after.StartObject().Key("annexes").Int(count.value).EndObject();
    history.Before = AnnexJson(annexId, *annex.value);
    history.After = after.Take();
    return AppendLedgerHistory(tx, history);
  });
}

TxStep LedgerAnnexDao::DeleteOwnerAnnexesStep(std::int64_t dataType, std::int64_t dataId) {
  // Captures the ids by value because the step runs after this method has returned. It only
  // deletes the rows: locking, recounting and history are left to the transaction that runs it.
  return [=](db::Transaction& tx) {
    return tx.Exec("DELETE FROM `cm_annex` WHERE data_type=? and data_id=?", {dataType, dataId})
        .err;
  };
}

}  // namespace cm::dao
