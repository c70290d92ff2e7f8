/*
 * Reads and writes the rows that give an account its permissions in a bid section. The reads and
 * the plain update each run one statement on the shared engine, while SetMemberRights does its
 * read, update and history append in the one transaction that InBidsections supplies.
 * GetBidsectionId and GetBidsectionIdAccountId drop a read error and give back just a value; the
 * other methods return the error.
 */
#include "dao/permission_account_dao.h"

#include "comm/permission_text.h"
#include "dao/locked_transaction.h"
#include "datasource/store.h"

namespace cm::dao {

using models::CmPermissionAccount;

std::vector<CmPermissionAccount> PermissionAccountDao::GetBidsectionId(std::int64_t bidsectionId) {
  return db::Find<CmPermissionAccount>(engine_, {{"bidsection_id = ?", {bidsectionId}}}).value;
}

CmPermissionAccount PermissionAccountDao::GetBidsectionIdAccountId(std::int64_t bidsectionId,
                                                                   std::int64_t accountId) {
  CmPermissionAccount rec;
  auto found =
      db::Get(engine_, rec, {{"bidsection_id = ? and account_id = ?", {bidsectionId, accountId}}});
  // A fresh record goes back instead of rec, so nothing a failed read may have left in it reaches
  // the caller.
  if (found.err || !found.value) return {};
  return rec;
}

Result<std::vector<CmPermissionAccount>> PermissionAccountDao::GetProjectIdAccountId(
    std::int64_t projectId, std::int64_t accountId) {
  return db::Find<CmPermissionAccount>(
      engine_, {{"project_id = ? and account_id = ?", {projectId, accountId}}});
}

Error PermissionAccountDao::Update(const CmPermissionAccount& data,
                                   const std::vector<std::string_view>& columns) {
  const db::Cond rows{"project_id = ? and bidsection_id = ? and account_id = ?",
                      {data.ProjectId, data.BidsectionId, data.AccountId}};
  if (db::Update(engine_, data, {rows}, columns).err) return Error::Internal("更新权限-账号失败");
  return {};
}

Error PermissionAccountDao::SetMemberRights(
    const CmPermissionAccount& data, LedgerHistoryEntry history,
    const std::function<std::string(const CmPermissionAccount&)>& describe) {
  return InBidsections(engine_, "更新权限-账号失败", {data.BidsectionId}, [&](db::Transaction& tx) {
    // FOR UPDATE holds the row until the transaction ends, so the texts read here are still the
    // ones the update below replaces and the history's Before matches them.
    auto current = tx.Query(
        "SELECT contract_permission, quality_permission, safe_permission FROM "
        "`cm_permission_account` WHERE project_id = ? and bidsection_id = ? and account_id = ? "
        "LIMIT 1 FOR UPDATE",
        {data.ProjectId, data.BidsectionId, data.AccountId});
    if (current.err) return Error::Internal("更新权限-账号失败");
    // Membership is judged by this read and not by the update's row count, so saving texts equal
    // to the stored ones is not taken for a missing member.
    if (current.value.rows.empty()) return Error::Conflict("该账号不是标段成员");
    // Starting from a copy of data leaves the two records given to describe different in the three
    // texts at most. A NULL column becomes an empty text.
    CmPermissionAccount before = data;
    const db::Row& row = current.value.rows.front();
    before.ContractPermission = row[0].value_or("");
    before.QualityPermission = row[1].value_or("");
    before.SafePermission = row[2].value_or("");
    // The three columns are named so that an empty text is written as well; going by the non-empty
    // fields alone would keep the old right.
    if (db::Update(tx, data,
                   {{"project_id = ? and bidsection_id = ? and account_id = ?",
                     {data.ProjectId, data.BidsectionId, data.AccountId}}},
                   {"contract_permission", "quality_permission", "safe_permission"})
            .err)
      return Error::Internal("更新权限-账号失败");
    history.Before = describe(before);
    history.After = describe(data);
    return AppendLedgerHistory(tx, history);
  });
}

Result<PermissionView> PermissionAccountDao::GetPermissionWithAccountId(std::int64_t accountId,
                                                                        std::int64_t bidsectionId,
                                                                        bool isAdmin) {
  CmPermissionAccount rec;
  auto found =
      db::Get(engine_, rec, {{"bidsection_id = ? and account_id = ?", {bidsectionId, accountId}}});
  if (!found.err && found.value)
    return {{rec.ContractPermission, rec.QualityPermission, rec.SafePermission}, {}};

  // Without a row, an administrator gets the text written from {1, 1, 1} and anyone else the one
  // from {0, 0, 0}; the same text serves all three permissions.
  const std::int64_t allowed = isAdmin ? 1 : 0;
  std::string text = permission::Write({allowed, allowed, allowed});
  return {{text, text, text}, found.err};
}

}  // namespace cm::dao
