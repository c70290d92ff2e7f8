// Returns and payments on the ledger's contracts: lists, and writes rolled up in exact decimals
// in the write's own transaction, with the over-payment guard.
#include "comm/money.h"
#include "conf/project.h"
#include "services/ledger_service_impl.h"
#include "web/utils/utils.h"

namespace cm::services {

namespace {

// Pages through a contract's money rows and adds, edits or deletes them, with one code path for
// both kinds: the kind picks the DAO kind, the state text, the not-found text and the history
// operation. WriteMoney fills a dao::MoneyWrite from the caller, the arguments and the request,
// and a failed check returns before the DAO is reached. The DAO's result comes back in cents and
// goes through StateOf, which turns it into the texts of the answer. A kind other than kReturn
// counts as a payment.
dao::MoneyKind DaoKind(MoneyKind kind) {
  return kind == MoneyKind::kReturn ? dao::MoneyKind::kReturn : dao::MoneyKind::kPayment;
}

// The remainder is derived here: a price of 100000 cents with a total of 25000 leaves 75000. It is
// not clamped, so a total above the price gives a negative remainder.
viewmodels::LedgerMoneyState StateOf(MoneyKind kind, const dao::MoneyWritten& written) {
  return {kind == MoneyKind::kReturn ? "returned" : "paid", money::FormatCents(written.TotalCents),
          written.Status, written.Locking,
          money::FormatCents(written.PriceCents - written.TotalCents)};
}

// The fields of an add or an edit: a date, an amount and two texts within their columns.
Error CheckMoneyFields(const viewmodels::LedgerMoneyRequest& request, dao::MoneyWrite& write) {
  // The first failing check returns, so an answer names one field even when several are bad.
  if (request.Time.empty()) return FieldError("time", "日期不能为空");
  auto time = DateTime::Parse(request.Time);
  if (!time) return FieldError("time", "日期格式应为YYYY-MM-DD");
  if (request.Price.empty()) return FieldError("price", "金额不能为空");
  auto cents = money::ParseRequestAmount(request.Price);
  if (!cents) return FieldError("price", "金额应为大于0、最多两位小数且不超过9999999999.99的数");
  // The limit counts characters: 32 Chinese characters take 96 bytes in UTF-8 and still pass.
  if (CharCount(request.Way) > 32) return FieldError("way", "不能超过32个字符");
  if (CharCount(request.Remarks) > 512) return FieldError("remarks", "不能超过512个字符");
  // Assigned after the last check, so a refused request leaves these fields of write untouched.
  write.Time = *time;
  write.Cents = *cents;
  write.Way = request.Way;
  write.Remarks = request.Remarks;
  return {};
}

}  // namespace

Result<viewmodels::LedgerMoneyPage> ledgerService::MoneyRows(const LedgerCaller& caller,
                                                             MoneyKind kind,
                                                             std::int64_t contractId,
                                                             std::int64_t page,
                                                             std::int64_t pageSize) {
  if (Error err = viewmodels::CheckPaging(page, pageSize)) return {{}, err};
  auto read = moneyDao_.List(DaoKind(kind), caller.ProjectId, contractId, page, pageSize);
  if (read.err) return {{}, Error::Internal("查询失败")};
  viewmodels::LedgerMoneyPage view;
  view.Total = read.value.Total;
  view.Page = page;
  view.PageSize = pageSize;
  // The loop variable is a non-const reference so that the texts can be moved out of the rows;
  // read.value must not be used for them afterwards.
  for (dao::MoneyRow& row : read.value.Rows)
    view.Items.push_back({row.Id, row.ContractId, std::move(row.Time), std::move(row.Price),
                          std::move(row.Way), std::move(row.Remarks), std::move(row.CreateUser),
                          row.AccountId, row.Annexes, std::move(row.CreateTime)});
  return {std::move(view), {}};
}

Result<MoneyWriteResult> ledgerService::WriteMoney(
    const LedgerCaller& caller, MoneyKind kind, MoneyOp op, std::int64_t bidsectionId,
    std::int64_t contractId, const viewmodels::LedgerMoneyRequest& request,
    const IdempotencyKey& key, const AnswerRenderer<MoneyWriteResult>& render, KeyedAnswer& keyed) {
  dao::MoneyWrite write;
  write.Kind = DaoKind(kind);
  write.ProjectId = caller.ProjectId;
  write.BidsectionId = bidsectionId;
  write.ContractId = contractId;
  write.CreateUser = caller.Name;
  write.AccountId = caller.AccountId;
  // The setting travels with the write because the price is not compared here: the DAO reports a
  // refusal back in AbovePrice.
  write.AllowOverpayment = conf::Get().ledger_allow_overpayment;
  // An add has no row yet, so an Id sent with it is ignored.
  if (op != MoneyOp::kAdd) {
    if (request.Id.empty()) return {{}, FieldError("id", "ID不能为空")};
    auto id = web::GetDecryptId(request.Id);
    // An id that cannot be decrypted is answered as a missing row, not as a bad field.
    if (id.err)
      return {{}, Error::NotFound(kind == MoneyKind::kReturn ? "未找到回款" : "未找到支付")};
    write.RowId = id.value;
  }
  // A delete needs just the row id, so its date, amount and texts are neither checked nor filled.
  if (op != MoneyOp::kDelete)
    if (Error err = CheckMoneyFields(request, write)) return {{}, err};

  const bool isReturn = kind == MoneyKind::kReturn;
  // Rows follow the order of MoneyOp and columns are return, then payment: kUpdate is 1, so
  // editing a payment picks operations[1][1], "updatePayment". Reordering the enum means
  // reordering this table.
  const char* operations[3][2] = {{"addReturn", "addPayment"},
                                  {"updateReturn", "updatePayment"},
                                  {"deleteReturn", "deletePayment"}};
  dao::LedgerHistoryEntry history =
      Entry(caller, operations[static_cast<int>(op)][isReturn ? 0 : 1]);
  Result<dao::MoneyWritten> written;
  dao::StoredKey stored;
  // Holds a pointer to stored and a lambda that captures by reference, so it must not outlive this
  // call.
  const dao::KeyedWrite<dao::MoneyWritten> keyedWrite{
      ClaimOf(caller, key), &stored, [&](const dao::MoneyWritten& made) {
        return render({made.RowId, StateOf(kind, made)});
      }};
  switch (op) {
    case MoneyOp::kAdd:
      written = moneyDao_.Add(write, std::move(history), &keyedWrite);
      // Must follow Add, which is given stored through keyedWrite; before that the key's state is
      // not known.
      keyed = KeyedOutcome(written.err, keyedWrite.Claim, stored);
      // This result is empty and carries no error, so the caller has to look at keyed before it
      // reads the result. kFresh covers success and ordinary failures alike, and both go on to the
      // return at the end.
      if (keyed.Outcome != KeyOutcome::kFresh) return {};
      break;
    case MoneyOp::kUpdate:
      written = moneyDao_.Update(write, std::move(history));
      break;
    case MoneyOp::kDelete:
      written = moneyDao_.Delete(write, std::move(history));
      break;
  }
  // The value is filled even when there is an error, so that a refusal over the price can still
  // show the contract's money.
  return {{written.value.RowId, StateOf(kind, written.value), written.value.AbovePrice},
          written.err};
}

}  // namespace cm::services
