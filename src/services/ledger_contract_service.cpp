// The ledger's contracts: where a contract can go, lists and details, creation with its section
// in one transaction, edits, closing, unlocking and deletion, each recorded in the history.
#include <spdlog/spdlog.h>

#include "comm/functions.h"
#include "comm/json_writer.h"
#include "comm/money.h"
#include "comm/section_view.h"
#include "services/ledger_service_impl.h"
#include "web/utils/utils.h"

namespace cm::services {

using models::CmContracts;
using viewmodels::Contracts;
using viewmodels::LedgerContractView;

namespace {

// One row of the length table: the request key named in the error, the member to measure and its
// limit in characters, not bytes. The pointer to member lets one loop check every row, so a
// further text field needs only a row in kLimits.
struct TextLimit {
  std::string_view key;
  std::string Contracts::*member;
  std::size_t chars;
};

// The columns' widths in characters.
constexpr TextLimit kLimits[] = {
    {"code", &Contracts::Code, 32},
    {"name", &Contracts::Name, 64},
    {"content", &Contracts::Content, 1024},
    {"partyA", &Contracts::PartyA, 32},
    {"partyASigner", &Contracts::PartyASigner, 32},
    {"partyB", &Contracts::PartyB, 32},
    {"partyBSigner", &Contracts::PartyBSigner, 32},
    {"remarks", &Contracts::Remarks, 1024},
};

// The optional fields' lengths, the signing date and the amount; the amount as exact cents.
Result<std::int64_t> CheckContractFields(const Contracts& request) {
  // The first field over its limit, in table order, ends the check. The raw request text is
  // measured here; Code and Name can grow when escaped, which is why the callers measure them
  // again.
  for (const TextLimit& limit : kLimits)
    if (CharCount(request.*limit.member) > limit.chars)
      return {0, FieldError(limit.key, "不能超过" + std::to_string(limit.chars) + "个字符")};
  // An empty date is allowed, as the contract may not be signed yet; only a text that cannot be
  // parsed is an error.
  if (!request.SignerTime.empty() && !DateTime::Parse(request.SignerTime))
    return {0, FieldError("signerTime", "合同签约日期格式应为YYYY-MM-DD")};
  auto cents = money::ParseRequestAmount(request.Price);
  if (!cents)
    return {0, FieldError("price", "合同金额应为大于0、最多两位小数且不超过9999999999.99的数")};
  return {*cents, {}};
}

// The stored record's text fields from a checked request; Code, Name HTML-escaped as contract
// requests always are.
void CopyFields(const Contracts& request, std::int64_t cents, CmContracts& out) {
  // Code is not copied here: CreateContract sets it itself, and UpdateContract passes an edit
  // without one.
  out.Name = HtmlEscape(request.Name);
  // The price is written back from cents, not copied from the request, so the stored text has one
  // form however the amount was typed.
  out.Price = money::FormatCents(cents);
  out.Content = request.Content;
  out.PartyA = request.PartyA;
  out.PartyASigner = request.PartyASigner;
  out.PartyB = request.PartyB;
  out.PartyBSigner = request.PartyBSigner;
  out.Remarks = request.Remarks;
  // A date that does not parse leaves SignerTime as it was. After CheckContractFields that can
  // only be an empty one.
  if (auto signed_on = DateTime::Parse(request.SignerTime)) out.SignerTime = *signed_on;
}

// Amounts are stored as text. One that cannot be read counts as 0 here, so a single bad value does
// not make a whole list or history entry fail.
std::string Amount(std::string_view stored) {
  return money::FormatCents(money::ParseStoredAmount(stored).value_or(0));
}

// A time that was never set becomes an empty text instead of a zero date.
std::string TimeText(const DateTime& time) {
  return time.IsZero() ? "" : time.ToString();
}

// Builds the answer for both the list and the single contract. Record ids leave only in encrypted
// form, and amounts pass through Amount so that they share one format.
LedgerContractView ViewOf(const dao::ContractDetail& detail) {
  const CmContracts& c = detail.Contract;
  LedgerContractView view;
  Contracts& v = view.Contract;
  v.Id = web::EncryptId(c.Id);
  v.TreeId = web::EncryptId(c.TreeId);
  v.ContractsType = c.ContractsType;
  v.ProjectId = web::EncryptId(c.ProjectId);
  v.BidsectionId = web::EncryptId(c.BidsectionId);
  v.Name = c.Name;
  v.Code = c.Code;
  v.Price = Amount(c.Price);
  v.Returned = Amount(c.Returned);
  v.Paid = Amount(c.Paid);
  v.Status = c.Status;
  v.Locking = c.Locking;
  v.CreateTime = TimeText(c.CreateTime);
  v.UpdateTime = TimeText(c.UpdateTime);
  v.Content = c.Content;
  v.PartyA = c.PartyA;
  v.PartyASigner = c.PartyASigner;
  v.PartyB = c.PartyB;
  v.PartyBSigner = c.PartyBSigner;
  v.SignerTime = TimeText(c.SignerTime);
  v.Remarks = c.Remarks;
  // The contract type doubles as the tree type in this view.
  v.TreeType = c.ContractsType;
  view.SectionCode = detail.SectionCode;
  // What is left to receive on an income contract, to pay on an expenditure contract.
  const std::int64_t settled =
      money::ParseStoredAmount(c.ContractsType == 2 ? c.Paid : c.Returned).value_or(0);
  // The subtraction is done in whole cents, so no rounding creeps in: a price of 100.00 with 30.50
  // settled gives 10000 - 3050 = 6950 cents. Nothing holds the result at 0, so it turns negative
  // when more was settled than the price.
  view.Remaining = money::FormatCents(money::ParseStoredAmount(c.Price).value_or(0) - settled);
  return view;
}

// The history's picture of a contract: the fields a person reads.
std::string ContractJson(const CmContracts& c) {
  // Unlike ViewOf, this writes the plain tree id, since the text goes into the history record. The
  // function itself is handed to the write methods, which apply it to the records they handle.
  JsonWriter w(JsonWriter::Layout::kCompact);
  w.StartObject();
  w.Key("code").String(c.Code).Key("name").String(c.Name);
  w.Key("price").String(Amount(c.Price));
  w.Key("contractsType").Int(c.ContractsType);
  w.Key("status").Int(c.Status).Key("locking").Int(c.Locking);
  w.Key("treeId").Int(c.TreeId);
  w.EndObject();
  return w.Take();
}

}  // namespace

Result<viewmodels::TreeSectionContract> ledgerService::Sections(const LedgerCaller& caller,
                                                                std::int64_t bidsectionId,
                                                                std::int64_t treeType) {
  auto rows = treeContractDao_.GetAllNotContract(bidsectionId, caller.ProjectId, treeType);
  if (rows.err) return {{}, Error::Internal("查询失败")};
  std::vector<viewmodels::TreeSectionContract> views = comm::makeSectionTreeView(rows.value);
  // The first view is the root. It is copied out before the list is moved into
  // MakeSectionContract, because the moved vector can no longer be relied on to have a front.
  viewmodels::TreeSectionContract root = views.front();
  comm::MakeSectionContract(std::move(views), root);
  return {std::move(root), {}};
}

// Turns the query into a filter after checking each part. Project and bid section come from the
// arguments, so the query cannot widen the search beyond them.
Result<viewmodels::LedgerContractPage> ledgerService::Contracts(
    const LedgerCaller& caller, std::int64_t bidsectionId,
    const viewmodels::LedgerContractQuery& query) {
  if (Error err = viewmodels::CheckPaging(query.Page, query.PageSize)) return {{}, err};
  if (query.ContractsType != 0 && query.ContractsType != 1 && query.ContractsType != 2)
    return {{}, FieldError("contractsType", "合同类型只能为1或2")};
  dao::ContractFilter filter;
  filter.ProjectId = caller.ProjectId;
  filter.BidsectionId = bidsectionId;
  filter.ContractsType = query.ContractsType;
  // Status is a text because 0 is a real status: an empty text leaves the filter's default in
  // place, while "0" asks for contracts of status 0.
  if (!query.Status.empty()) {
    auto status = ParseInt64(query.Status);
    if (!status || *status < 0 || *status > 2)
      return {{}, FieldError("status", "合同状态只能为0、1或2")};
    filter.Status = *status;
  }
  // Year 0 skips the range check. The check comes before the cast to int, so a huge number is
  // refused instead of being cut down to some other year.
  if (query.Year != 0 && (query.Year < 1000 || query.Year > 9998))
    return {{}, FieldError("year", "年份不正确")};
  filter.Year = static_cast<int>(query.Year);
  filter.Keyword = query.Keyword;
  filter.Page = query.Page;
  filter.PageSize = query.PageSize;
  auto read = ledgerDao_.ListContracts(filter);
  if (read.err) return {{}, Error::Internal("查询失败")};
  viewmodels::LedgerContractPage page;
  page.Total = read.value.Total;
  page.Page = query.Page;
  page.PageSize = query.PageSize;
  // The rows are moved out of the read result, which is not used again. The list has no section
  // code to give, so SectionCode stays empty here and is filled only for a single contract.
  for (CmContracts& contract : read.value.Items)
    page.Items.push_back(ViewOf({std::move(contract), ""}));
  return {std::move(page), {}};
}

Result<LedgerContractView> ledgerService::Contract(const LedgerCaller& caller,
                                                   std::int64_t contractId) {
  auto read = ledgerDao_.GetContract(contractId, caller.ProjectId);
  if (read.err) return {{}, Error::Internal("查询失败")};
  // An Id of 0 stands for no such contract in the caller's project.
  if (read.value.Contract.Id == 0) return {{}, Error::NotFound("未找到合同")};
  return {ViewOf(read.value), {}};
}

// Puts a contract on an existing section (treeId) or on a new one opened under parentId.
// Everything that can be refused from the request alone is refused before the single write call,
// which also receives the history entry and the idempotency key.
Result<CreatedContractIds> ledgerService::CreateContract(
    const LedgerCaller& caller, std::int64_t bidsectionId,
    const viewmodels::LedgerContractRequest& request, const IdempotencyKey& key,
    const AnswerRenderer<CreatedContractIds>& render, KeyedAnswer& keyed) {
  // The rules of a new contract; a section to open under parentId stands in for treeId.
  viewmodels::Contracts checked = request;
  // These replacements serve validation only. The record below is built from the untouched request
  // and from the bidsectionId argument, so a bid section sent in the request has no effect.
  checked.BidsectionId = web::EncryptId(bidsectionId);
  if (checked.TreeId.empty()) checked.TreeId = request.ParentId;
  if (Error err = checked.ValidateAdd()) return {{}, err};
  if (request.ContractsType != 1 && request.ContractsType != 2)
    return {{}, FieldError("contractsType", "合同类型只能为1或2")};
  auto cents = CheckContractFields(request);
  if (cents.err) return {{}, cents.err};
  const std::string code = HtmlEscape(request.Code);
  // The escaped text is what gets stored, so it has to fit the column too: a 30-character code
  // with one "&" becomes 34 characters as "&amp;" and is refused here, though it passed the raw
  // check.
  if (CharCount(code) > 32) return {{}, FieldError("code", "不能超过32个字符")};
  if (CharCount(HtmlEscape(request.Name)) > 64) return {{}, FieldError("name", "不能超过64个字符")};

  // treeId wins when both ids are sent; parentId is read only when treeId is empty.
  const bool openSection = request.TreeId.empty();
  auto place = web::GetDecryptId(openSection ? request.ParentId : request.TreeId);
  if (place.err) return {{}, Error::NotFound("未找到项目节")};

  CmContracts contract;
  CopyFields(request, cents.value, contract);
  contract.Code = code;
  contract.ContractsType = request.ContractsType;
  contract.ProjectId = caller.ProjectId;
  contract.BidsectionId = bidsectionId;
  // Exactly one of this id and the parent id passed to the write is set, the other being 0. For a
  // new section the tree id is known only after the write, which is why the answer takes it from
  // the created record.
  contract.TreeId = openSection ? 0 : place.value;
  contract.Returned = contract.Paid = "0";
  contract.CreateTime = contract.UpdateTime = DateTime::Now();

  dao::LedgerHistoryEntry history = Entry(caller, "createContract");
  history.BidsectionId = bidsectionId;
  dao::StoredKey stored;
  // The lambda turns the write's own result type into CreatedContractIds, so the rendered answer
  // is made from the same two ids this method returns.
  const dao::KeyedWrite<dao::CreatedContract> keyedWrite{ClaimOf(caller, key), &stored,
                                                         [&](const dao::CreatedContract& made) {
                                                           return render({made.Id, made.TreeId});
                                                         }};
  auto created = ledgerDao_.CreateContract(contract, openSection ? place.value : 0, contract.Name,
                                           std::move(history), ContractJson, &keyedWrite);
  // The error goes through KeyedOutcome first, since a repeated key is told apart there from an
  // ordinary failure. Testing created.err before it would report a replayed request as a failed
  // one.
  keyed = KeyedOutcome(created.err, keyedWrite.Claim, stored);
  if (keyed.Outcome != KeyOutcome::kFresh) return {};
  if (created.err) return {{}, created.err};
  return {{created.value.Id, created.value.TreeId}, {}};
}

// Pairs a history entry with ContractJson for the writes on an existing contract. Bid section and
// contract id are taken from the key, so the entry and the write name the same record.
dao::ContractRecord ledgerService::ContractEntry(const LedgerCaller& caller,
                                                 std::string_view operation,
                                                 const dao::ContractKey& key) {
  dao::LedgerHistoryEntry history = Entry(caller, operation);
  history.BidsectionId = key.BidsectionId;
  history.ContractId = key.Id;
  return {std::move(history), ContractJson};
}

Error ledgerService::UpdateContract(const LedgerCaller& caller, std::int64_t contractId,
                                    const viewmodels::Contracts& request) {
  // Where the write takes its lock: the contract's bid section as read here (a contract never
  // leaves its bid section); the write reads the contract again under the lock.
  auto found = ContractInProject(caller, contractId);
  if (found.err) return found.err;
  const CmContracts& stored = found.value;
  const dao::ContractKey key{caller.ProjectId, stored.BidsectionId, stored.Id};
  // The section and bid section are the stored ones whatever the request says.
  viewmodels::Contracts checked = request;
  // Validation sees the stored ids in encrypted form, so a request that leaves them out, or sends
  // others, is judged by the contract's real place.
  checked.TreeId = web::EncryptId(stored.TreeId);
  checked.BidsectionId = web::EncryptId(stored.BidsectionId);
  if (Error err = checked.ValidateEdi()) return err;
  auto cents = CheckContractFields(request);
  if (cents.err) return cents.err;
  if (CharCount(HtmlEscape(request.Name)) > 64) return FieldError("name", "不能超过64个字符");

  // The edit carries only the fields a request may change. The type, status, code and place stay
  // at their defaults, and the record to change is named by key, not by the edit.
  CmContracts edit;
  CopyFields(request, cents.value, edit);
  edit.UpdateTime = DateTime::Now();
  return contractDao_.Update(edit, {"remarks"}, key, ContractEntry(caller, "updateContract", key));
}

// The read supplies the key and confirms that the contract is in the caller's project. Its status
// is not examined here; Close's own error is what the caller gets.
Error ledgerService::CloseContract(const LedgerCaller& caller, std::int64_t contractId) {
  auto found = ContractInProject(caller, contractId);
  if (found.err) return found.err;
  const dao::ContractKey key{caller.ProjectId, found.value.BidsectionId, found.value.Id};
  return contractDao_.Close(key, ContractEntry(caller, "closeContract", key));
}

// Follows the same steps as CloseContract: the locking state is not examined before the write, and
// Unlock's answer is final.
Error ledgerService::UnlockContract(const LedgerCaller& caller, std::int64_t contractId) {
  auto found = ContractInProject(caller, contractId);
  if (found.err) return found.err;
  const dao::ContractKey key{caller.ProjectId, found.value.BidsectionId, found.value.Id};
  return contractDao_.Unlock(key, ContractEntry(caller, "unlockContract", key));
}

Error ledgerService::DeleteContract(const LedgerCaller& caller, std::int64_t contractId) {
  auto found = ContractInProject(caller, contractId);
  if (found.err) return found.err;
  const CmContracts& c = found.value;
  const dao::ContractKey key{caller.ProjectId, c.BidsectionId, c.Id};
  // Built before the type is chosen, as both branches record the same operation; it is moved into
  // just one of them.
  dao::ContractRecord record = ContractEntry(caller, "deleteContract", key);
  // Expenditure contracts have a delete of their own, so the stored type, never one sent by the
  // client, picks the write.
  if (c.ContractsType == ledger_rules::kExpenditureContract)
    return contractDao_.DeleteExpenditure(key, std::move(record));
  return contractDao_.Delete(key, std::move(record));
}

}  // namespace cm::services
