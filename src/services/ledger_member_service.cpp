// Members of a bid section and their rights, each change recorded in the history.
#include <vector>

#include "comm/json_writer.h"
#include "services/ledger_service_impl.h"
#include "web/utils/utils.h"

namespace cm::services {

using models::CmTree;

// Lists the members with their three stored permission texts turned into rights by
// permission::Read, the counterpart of the Write calls in SetPermission.
Result<std::vector<viewmodels::LedgerMember>> ledgerService::Members(const LedgerCaller& caller,
                                                                     std::int64_t bidsectionId) {
  auto rows = ledgerDao_.ListMembers(caller.ProjectId, bidsectionId);
  if (rows.err) return {{}, Error::Internal("查询失败")};
  std::vector<viewmodels::LedgerMember> members;
  for (const dao::MemberRow& row : rows.value)
    members.push_back(
        {row.AccountId,
         row.Account,
         row.Name,
         {permission::Read(row.ContractPermission), permission::Read(row.QualityPermission),
          permission::Read(row.SafePermission)}});
  return {std::move(members), {}};
}

// Turns an encrypted account id into an account of the caller's project. Both membership changes
// and permission changes go through it, so neither can touch an account of another project.
Result<models::CmProjectAccount> ledgerService::AccountInProject(
    const LedgerCaller& caller, std::string_view encryptedAccountId) {
  if (encryptedAccountId.empty()) return {{}, FieldError("accountId", "账号ID不能为空")};
  auto id = web::GetDecryptId(encryptedAccountId);
  if (id.err) return {{}, Error::NotFound("未找到账号")};
  models::CmProjectAccount account = accountDao_.Get(id.value);
  // An account of another project gets the same answer as one that does not exist, so the reply
  // does not reveal it.
  if (account.Id == 0 || account.ProjectId != caller.ProjectId)
    return {{}, Error::NotFound("未找到账号")};
  return {std::move(account), {}};
}

Error ledgerService::AddMember(const LedgerCaller& caller, std::int64_t bidsectionId,
                               std::string_view encryptedAccountId) {
  return ChangeMembership(caller, bidsectionId, encryptedAccountId, true);
}

Error ledgerService::RemoveMember(const LedgerCaller& caller, std::int64_t bidsectionId,
                                  std::string_view encryptedAccountId) {
  return ChangeMembership(caller, bidsectionId, encryptedAccountId, false);
}

// Adding and removing share the checks, the history entry and the transaction steps; the add flag
// picks the final write and which side of the history is filled.
Error ledgerService::ChangeMembership(const LedgerCaller& caller, std::int64_t bidsectionId,
                                      std::string_view encryptedAccountId, bool add) {
  auto account = AccountInProject(caller, encryptedAccountId);
  if (account.err) return account.err;
  // The bid section is looked up within the caller's project, and an Id of 0 ends the change
  // before anything is written.
  CmTree node = treeDao_.GetBidParentId(bidsectionId, caller.ProjectId);
  if (node.Id == 0) return Error::NotFound("未找到标段");
  dao::LedgerHistoryEntry history = Entry(caller, add ? "addMember" : "removeMember");
  history.BidsectionId = bidsectionId;
  // The same small picture serves both directions: an addition stores it as the state after, a
  // removal as the state before, and the other side is left unset.
  JsonWriter member(JsonWriter::Layout::kCompact);
  member.StartObject().Key("accountId").Int(account.value.Id).EndObject();
  (add ? history.After : history.Before) = member.Take();
  // Under the bid section's lock row, so that of two additions of one account one is refused.
  dao::TxStep first = dao::Chain(
      {dao::LedgerDao::MembershipStep(caller.ProjectId, bidsectionId, account.value.Id, !add),
       dao::HistoryStep(std::move(history))});
  // Both writes receive the chained steps, membership check first and history second. The check is
  // given !add, the membership expected beforehand: false when adding, true when removing.
  if (add)
    return bidAccountDao_.Create(bidsectionId, account.value, node.Id, caller.ProjectId, first);
  return bidAccountDao_.Delete(bidsectionId, account.value, node.Id, caller.ProjectId, first);
}

// Replaces all three groups of rights at once. The request must therefore carry the full set,
// since a right sent as 0 is written as 0 and not left as it was.
Error ledgerService::SetPermission(const LedgerCaller& caller, std::int64_t bidsectionId,
                                   const viewmodels::Permission& permission) {
  if (Error err = permission.Validate()) return err;
  // Each of the nine values must be exactly 0 or 1, so a 2 or a -1 is refused before the account
  // is even looked up.
  for (std::int64_t value :
       {permission.ContractAccess, permission.ContractAdd, permission.ContractDelete,
        permission.QualityAccess, permission.QualityAdd, permission.QualityDelete,
        permission.SafeAccess, permission.SafeAdd, permission.SafeDelete})
    if (value != 0 && value != 1) return Error::Of("权限值只能为0或1");
  auto account = AccountInProject(caller, permission.AccountId);
  if (account.err) return account.err;
  models::CmPermissionAccount data;
  data.ProjectId = caller.ProjectId;
  data.BidsectionId = bidsectionId;
  data.AccountId = account.value.Id;
  // The order access, add, delete is part of the stored form and is the same for all three groups;
  // changing it in one place would swap the meaning of rights.
  data.ContractPermission = cm::permission::Write(
      {permission.ContractAccess, permission.ContractAdd, permission.ContractDelete});
  data.QualityPermission = cm::permission::Write(
      {permission.QualityAccess, permission.QualityAdd, permission.QualityDelete});
  data.SafePermission =
      cm::permission::Write({permission.SafeAccess, permission.SafeAdd, permission.SafeDelete});

  dao::LedgerHistoryEntry history = Entry(caller, "setPermission");
  history.BidsectionId = bidsectionId;
  // Passed on as a function because this method never reads the rights stored before; the write
  // can apply it to whichever rows it has at hand.
  auto texts = [](const models::CmPermissionAccount& row) {
    // RawValue puts the stored text into the JSON without quotes, so an empty text would leave a
    // key with no value and break the document; null takes its place.
    auto text = [](const std::string& t) { return t.empty() ? std::string("null") : t; };
    JsonWriter w(JsonWriter::Layout::kCompact);
    w.StartObject().Key("accountId").Int(row.AccountId);
    w.Key("contract").RawValue(text(row.ContractPermission));
    w.Key("quality").RawValue(text(row.QualityPermission));
    w.Key("safe").RawValue(text(row.SafePermission)).EndObject();
    return w.Take();
  };
  return permissionDao_.SetMemberRights(data, std::move(history), texts);
}

}  // namespace cm::services
