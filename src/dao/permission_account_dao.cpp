#include "dao/permission_account_dao.h"

#include "comm/json_writer.h"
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
  if (found.err || !found.value) return {};
  return rec;
}

std::vector<CmPermissionAccount> PermissionAccountDao::GetProjectIdAccountId(
    std::int64_t projectId, std::int64_t accountId) {
  return db::Find<CmPermissionAccount>(
             engine_, {{"project_id = ? and account_id = ?", {projectId, accountId}}})
      .value;
}

Error PermissionAccountDao::Update(const CmPermissionAccount& data,
                                   const std::vector<std::string_view>& columns,
                                   const TxStep& also) {
  const db::Cond rows{"project_id = ? and bidsection_id = ? and account_id = ?",
                      {data.ProjectId, data.BidsectionId, data.AccountId}};
  if (!also) {
    if (db::Update(engine_, data, {rows}, columns).err) return Error::Of("更新权限-账号失败");
    return {};
  }
  db::Transaction tx = engine_.Begin();
  if (tx.BeginError()) return Error::Of("更新权限-账号失败");
  if (db::Update(tx, data, {rows}, columns).err || RunStep(also, tx) || tx.Commit())
    return Error::Of("更新权限-账号失败");
  return {};
}

Result<PermissionView> PermissionAccountDao::GetPermissionWithAccountId(std::int64_t accountId,
                                                                        std::int64_t bidsectionId,
                                                                        bool isAdmin) {
  CmPermissionAccount rec;
  auto found =
      db::Get(engine_, rec, {{"bidsection_id = ? and account_id = ?", {bidsectionId, accountId}}});
  if (!found.err && found.value)
    return {{rec.ContractPermission, rec.QualityPermission, rec.SafePermission}, {}};

  std::int64_t allowed = isAdmin ? 1 : 0;
  JsonWriter w(JsonWriter::Layout::kCompact);
  w.StartObject().Key("access").Int(allowed).Key("add").Int(allowed).Key("delete").Int(allowed);
  w.EndObject();
  std::string text = w.Take();
  return {{text, text, text}, found.err};
}

}  // namespace cm::dao
