#include "dao/bid_account_dao.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "comm/json_writer.h"
#include "dao/permission_account_dao.h"
#include "datasource/store.h"

namespace cm::dao {

using models::CmBidAccount;
using models::CmPermissionAccount;
using models::CmProjectAccount;

namespace {

// One element of an account's bid-section list: [{"id":12},{"id":15}].
struct BidsectionIds {
  std::int64_t Id = 0;
};

bool IsIdKey(std::string_view key) {
  return key.size() == 2 && std::tolower(static_cast<unsigned char>(key[0])) == 'i' &&
         std::tolower(static_cast<unsigned char>(key[1])) == 'd';
}

// Reads the list as stored; keys are matched without regard to letter case and others ignored.
Result<std::vector<BidsectionIds>> ParseBidsectionIds(std::string_view text) {
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError())
    return {{},
            Error::Of(std::string("bidsection_ids: ") +
                      rapidjson::GetParseError_En(doc.GetParseError()))};
  std::vector<BidsectionIds> list;
  if (doc.IsNull()) return {list, {}};
  if (!doc.IsArray()) return {{}, Error::Of("bidsection_ids: not a JSON array")};
  for (const auto& element : doc.GetArray()) {
    BidsectionIds item;
    if (!element.IsNull()) {
      if (!element.IsObject()) return {{}, Error::Of("bidsection_ids: element is not an object")};
      for (const auto& member : element.GetObject()) {
        std::string_view key(member.name.GetString(), member.name.GetStringLength());
        if (!IsIdKey(key) || member.value.IsNull()) continue;
        if (!member.value.IsInt64()) return {{}, Error::Of("bidsection_ids: id is not an integer")};
        item.Id = member.value.GetInt64();
      }
    }
    list.push_back(item);
  }
  return {list, {}};
}

std::string WriteBidsectionIds(const std::vector<BidsectionIds>& list) {
  JsonWriter w(JsonWriter::Layout::kCompact);
  w.StartArray();
  for (const auto& item : list) w.StartObject().Key("id").Int(item.Id).EndObject();
  w.EndArray();
  return w.Take();
}

db::Cond BidAccountCond(std::int64_t bidsectionId, std::int64_t projectId) {
  return {"bidsection_id = ? and project_id = ?", {bidsectionId, projectId}};
}

Error SetMemberCount(db::Executor& ex, std::int64_t treeId, std::int64_t count) {
  return ex.Exec("UPDATE cm_tree SET `accounts` = ? where id = ?", {count, treeId}).err;
}

Error SetAccountBidsections(db::Executor& ex, std::int64_t accountId, const std::string& list) {
  CmProjectAccount changes;
  changes.BidsectionIds = list;
  return db::Update(ex, changes, {{"id = ?", {accountId}}}, {"bidsection_ids"}).err;
}

}  // namespace

std::vector<CmBidAccount> BidAccountDao::GetBidAccount(std::int64_t bidsectionId,
                                                       std::int64_t projectId) {
  return db::Find<CmBidAccount>(engine_, {BidAccountCond(bidsectionId, projectId)},
                                {.order_by = "id asc"})
      .value;
}

CmBidAccount BidAccountDao::GetAccountId(std::int64_t projectId, std::int64_t bidsectionId,
                                         std::int64_t accountId) {
  CmBidAccount rec;
  auto found = db::Get(engine_, rec,
                       {{"project_id = ? and bidsection_id = ? and account_id = ?",
                         {projectId, bidsectionId, accountId}}});
  if (found.err || !found.value) return {};
  return rec;
}

Error BidAccountDao::Create(std::int64_t bidsectionId, const CmProjectAccount& accountData,
                            std::int64_t treeId, std::int64_t projectId, const TxStep& first) {
  // The permission lookup is read outside the transaction; reading it first keeps a transaction
  // from holding one pooled connection while waiting for another.
  CmPermissionAccount existing;
  auto found = db::Get(engine_, existing,
                       {{"project_id = ? and bidsection_id = ? and account_id = ?",
                         {projectId, bidsectionId, accountData.Id}}});

  db::Transaction tx = engine_.Begin();
  if (tx.BeginError()) return Error::Of("新增标段成员出错-dbsession");
  if (Error err = RunStep(first, tx)) return err;

  // Counted inside the transaction (after first, which may lock the bid section): two additions
  // that run one after the other never write the same count.
  auto members = db::Count<CmBidAccount>(tx, {BidAccountCond(bidsectionId, projectId)});
  // Every early return below leaves tx unfinished, which rolls it back.
  if (members.err) return Error::Of("更新标段成员量出错");
  if (Error err = SetMemberCount(tx, treeId, members.value + 1)) {
    spdlog::error("新增标段成员-更新标段成员量, error= {}", err.Text());
    return Error::Of("更新标段成员量出错");
  }

  CmPermissionAccount permission;
  permission.ContractPermission = std::string(kDefaultPermission);
  permission.QualityPermission = std::string(kDefaultPermission);
  permission.SafePermission = std::string(kDefaultPermission);
  if (!found.err && found.value) {
    if (db::Update(tx, permission, {{"id = ?", {existing.Id}}}).err)
      return Error::Of("更新账号下标段出错");
  } else {
    permission.ProjectId = projectId;
    permission.BidsectionId = bidsectionId;
    permission.AccountId = accountData.Id;
    if (db::Insert(tx, permission)) return Error::Of("初始化账号权限出错");
  }

  std::vector<BidsectionIds> list;
  if (!accountData.BidsectionIds.empty()) {
    auto parsed = ParseBidsectionIds(accountData.BidsectionIds);
    if (parsed.err) return parsed.err;
    list = std::move(parsed.value);
  }
  list.push_back({bidsectionId});
  if (SetAccountBidsections(tx, accountData.Id, WriteBidsectionIds(list)))
    return Error::Of("更新账号下标段出错");

  CmBidAccount membership;
  membership.BidsectionId = bidsectionId;
  membership.ProjectId = projectId;
  membership.AccountId = accountData.Id;
  if (db::Insert(tx, membership)) return Error::Of("账号关联标段出错");

  if (tx.Commit()) return Error::Of("新增标段成员出错-dbsession");
  return {};
}

Error BidAccountDao::Delete(std::int64_t bidsectionId, const CmProjectAccount& accountData,
                            std::int64_t treeId, std::int64_t projectId, const TxStep& first) {
  db::Transaction tx = engine_.Begin();
  if (tx.BeginError()) return Error::Of("移除标段成员出错-dbsession");
  if (Error err = RunStep(first, tx)) return err;

  // Every early return below leaves tx unfinished, which rolls it back.
  if (tx.Exec("DELETE FROM cm_bid_account "
              "WHERE account_id = ? and bidsection_id = ? and project_id = ? LIMIT 1",
              {accountData.Id, bidsectionId, projectId})
          .err)
    return Error::Of("移除标段成员出错");
  if (tx.Exec("DELETE FROM cm_permission_account "
              "WHERE project_id = ? and bidsection_id = ? and account_id = ? LIMIT 1",
              {projectId, bidsectionId, accountData.Id})
          .err)
    return Error::Of("移除成员权限出错");

  // Counted inside the transaction so that the row removed above is no longer counted.
  auto remaining = db::Count<CmBidAccount>(tx, {BidAccountCond(bidsectionId, projectId)});
  if (remaining.err || SetMemberCount(tx, treeId, remaining.value))
    return Error::Of("更新标段成员量出错");

  if (accountData.BidsectionIds.empty()) return Error::Of("移除标段成员出错");
  auto parsed = ParseBidsectionIds(accountData.BidsectionIds);
  if (parsed.err) return parsed.err;
  std::vector<BidsectionIds>& list = parsed.value;
  auto found = std::find_if(list.begin(), list.end(),
                            [&](const BidsectionIds& item) { return item.Id == bidsectionId; });
  if (found == list.end()) return Error::Of("移除标段成员出错");
  list.erase(found);
  if (SetAccountBidsections(tx, accountData.Id, WriteBidsectionIds(list)))
    return Error::Of("移除账号下标段出错");

  if (tx.Commit()) return Error::Of("移除标段成员出错-dbsession");
  return {};
}

}  // namespace cm::dao
