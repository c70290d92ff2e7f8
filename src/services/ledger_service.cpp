// The ledger service: what every ledger operation shares (request checks, keys, history
// entries) and the access facts for the route group's one check.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "comm/functions.h"
#include "services/ledger_service_impl.h"
#include "web/utils/validation.h"

namespace cm::services {

// Supplies what the ledger's operations share: field errors, key claims and their outcomes,
// character counts, history entries and the access reads. CallerWithContract turns an account id
// into a LedgerCaller, and the other access reads take the project and admin flag from that caller
// without checking the account again. A failed read becomes a general internal error, whereas an
// account that may not make requests is an empty optional without an error, so callers must test
// both.
Error FieldError(std::string_view key, std::string_view message) {
  return Error::Of(web::ValidationErrorText({{key, message}}));
}

dao::IdempotencyClaim ClaimOf(const LedgerCaller& caller, const IdempotencyKey& key) {
  // Without a key the claim stays at its defaults and the body is not hashed.
  if (key.Key.empty()) return {};
  // The hash stands in for the body, so a later request with the same key can be compared without
  // keeping the first body.
  return {caller.AccountId, key.Key, key.Route, Sha256Hex(key.Body)};
}

KeyedAnswer KeyedOutcome(const Error& failed, const dao::IdempotencyClaim& claim,
                         const dao::StoredKey& stored) {
  // No failure, or a failure after this request had claimed the key itself: the key is not the
  // cause, so the default kFresh goes back.
  if (!failed || stored.State == dao::ClaimState::kClaimed) return {};
  // Tested before the comparison below, so a key whose first request is still running gives
  // kInFlight even if the route or body differs.
  if (stored.State == dao::ClaimState::kInFlight) return {KeyOutcome::kInFlight, ""};
  // Both must match for a replay: the same key and route with one amount changed in the body has
  // another hash and ends as kOtherRequest.
  if (stored.Route == claim.Route && stored.BodyHash == claim.BodyHash)
    return {KeyOutcome::kReplayed, stored.Answer};
  return {KeyOutcome::kOtherRequest, ""};
}

// In "a合", the bytes 61 E5 90 88, the mask drops 90 and 88 and leaves a count of 2. The mask also
// makes the result the same whether char is signed or not.
std::size_t CharCount(std::string_view text) {
  // Every byte but a continuation byte (10xxxxxx) starts a character.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

ledgerService::ledgerService(db::Engine& engine)
    : ledgerDao_(engine),
      historyDao_(engine),
      moneyDao_(engine),
      reportDao_(engine),
      treeDao_(engine),
      contractDao_(engine),
      treeContractDao_(engine),
      bidAccountDao_(engine),
      permissionDao_(engine),
      accountDao_(engine),
      annexDao_(engine),
      ledgerAnnexDao_(engine),
      uploadDao_(engine) {}

dao::LedgerHistoryEntry ledgerService::Entry(const LedgerCaller& caller,
                                             std::string_view operation) {
  dao::LedgerHistoryEntry entry;
  entry.ProjectId = caller.ProjectId;
  entry.AccountId = caller.AccountId;
  entry.Operation = std::string(operation);
  return entry;
}

// ---- access

namespace {
// Only an enabled account of a project makes ledger requests.
std::optional<LedgerCaller> CallerOf(const models::CmProjectAccount& account) {
  // An Id of 0 means that no account was found.
  if (account.Id == 0 || account.ProjectId == 0 || account.Enable == 0) return std::nullopt;
  // Admin takes exactly 1; other values of the column give an ordinary caller.
  return LedgerCaller{account.Id, account.ProjectId, account.IsAdmin == 1,
                      account.Name.empty() ? account.Account : account.Name};
}
}  // namespace

Result<std::optional<LedgerCaller>> ledgerService::Caller(std::int64_t accountId) {
  // Contract id 0 names no contract, so both access reads share one rule for who counts as a
  // caller.
  auto read = CallerWithContract(accountId, 0);
  return {std::move(read.value.Caller), read.err};
}

Result<bool> ledgerService::BidsectionInProject(const LedgerCaller& caller,
                                                std::int64_t bidsectionId) {
  auto bid = ledgerDao_.GetBidsection(bidsectionId, caller.ProjectId);
  if (bid.err) return {false, Error::Internal("查询失败")};
  // A bid section that is missing or belongs to another project is false without an error.
  return {bid.value.Id != 0, {}};
}

Result<LedgerCallerWithContract> ledgerService::CallerWithContract(std::int64_t accountId,
                                                                   std::int64_t contractId) {
  if (accountId == 0) return {};
  auto row = ledgerDao_.ReadCallerWithContract(accountId, contractId);
  if (row.err) return {{}, Error::Internal("查询失败")};
  if (!row.value) return {};
  LedgerCallerWithContract out{CallerOf(row.value->Account), std::nullopt};
  // The contract's bid section is filled only for a valid caller, so a disabled account learns
  // nothing about the contract. 0 stays nullopt.
  if (out.Caller && row.value->ContractBidsection != 0)
    out.ContractBidsection = row.value->ContractBidsection;
  return {std::move(out), {}};
}

Result<viewmodels::PermissionSet> ledgerService::RightsIn(const LedgerCaller& caller,
                                                          std::int64_t bidsectionId) {
  // An admin gets full rights without a read, so permission rows stored for that account have no
  // effect here.
  if (caller.IsAdmin) {
    const viewmodels::Rights all{1, 1, 1};
    return {{all, all, all}, {}};
  }
  auto texts = permissionDao_.GetPermissionWithAccountId(caller.AccountId, bidsectionId, false);
  if (texts.err) return {{}, Error::Internal("查询失败")};
  // The order has to match the fields of PermissionSet: contract, quality, safe.
  return {{permission::Read(texts.value.ContractPermission),
           permission::Read(texts.value.QualityPermission),
           permission::Read(texts.value.SafePermission)},
          {}};
}

Result<std::optional<std::vector<std::int64_t>>> ledgerService::ReadableBidsections(
    const LedgerCaller& caller) {
  // An empty result holds nullopt, which means unrestricted. It is not the empty list that a
  // member without rights gets below.
  if (caller.IsAdmin) return {};
  auto rights = permissionDao_.GetProjectIdAccountId(caller.ProjectId, caller.AccountId);
  if (rights.err) return {{}, Error::Internal("查询失败")};
  std::vector<std::int64_t> readable;
  for (const auto& row : rights.value)
    if (permission::Read(row.ContractPermission).Access == 1) readable.push_back(row.BidsectionId);
  return {std::move(readable), {}};
}

Result<models::CmContracts> ledgerService::ContractInProject(const LedgerCaller& caller,
                                                             std::int64_t contractId) {
  auto read = ledgerDao_.GetContract(contractId, caller.ProjectId);
  if (read.err) return {{}, Error::Internal("查询失败")};
  // The read succeeds without a match and leaves Id at 0, so this test has to come before the
  // contract is used.
  if (read.value.Contract.Id == 0) return {{}, Error::NotFound("未找到合同")};
  return {std::move(read.value.Contract), {}};
}

std::unique_ptr<LedgerService> NewLedgerService() {
  // Uses the master database; the other overload takes the engine from its caller, which must keep
  // it alive as long as the DAOs use it.
  return NewLedgerService(db::InstanceDbMaster());
}

std::unique_ptr<LedgerService> NewLedgerService(db::Engine& engine) {
  return std::make_unique<ledgerService>(engine);
}

}  // namespace cm::services
