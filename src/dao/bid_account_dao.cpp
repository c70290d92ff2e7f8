/*
 * Adds an account to a bid section or removes it, keeping the stored copies of that membership in
 * step. Create and Delete hand InRetriedTransaction a body that may run more than once, so the
 * lists and records it changes are built afresh inside the lambda. The body runs the caller's
 * first step, then updates the member count, the permission row, the membership row and the
 * account's JSON list. The list is read under a row lock, parsed into ids, changed and written
 * back whole.
 */
#include "dao/bid_account_dao.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "comm/json_writer.h"
#include "comm/permission_text.h"
#include "dao/ledger_support.h"
#include "dao/locked_transaction.h"
#include "dao/permission_account_dao.h"
#include "datasource/store.h"

namespace cm::dao {

using models::CmBidAccount;
using models::CmPermissionAccount;
using models::CmProjectAccount;

namespace {

// One element of an account's bid-section list: [{"id":12},{"id":15}].
struct BidsectionIds {
  // Stays 0 for a null element or one without a usable id, so [null,{"id":12}] is read as the ids
  // 0 and 12.
  std::int64_t Id = 0;
};

// The cast to unsigned char matters: tolower has undefined behaviour for a negative char, which a
// non-ASCII key could contain.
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
  // A stored JSON null counts as an empty list, while any other value that is not an array is an
  // error.
  if (doc.IsNull()) return {list, {}};
  if (!doc.IsArray()) return {{}, Error::Internal("bidsection_ids: not a JSON array")};
  for (const auto& element : doc.GetArray()) {
    BidsectionIds item;
    if (!element.IsNull()) {
      if (!element.IsObject())
        return {{}, Error::Internal("bidsection_ids: element is not an object")};
      for (const auto& member : element.GetObject()) {
        std::string_view key(member.name.GetString(), member.name.GetStringLength());
        // A null id is passed over and leaves the value as it was. When the key occurs twice the
        // later one wins: {"id":1,"ID":2} gives 2.
        if (!IsIdKey(key) || member.value.IsNull()) continue;
        // Only whole JSON numbers pass; "12" in quotes and 12.0 are both refused.
        if (!member.value.IsInt64())
          return {{}, Error::Internal("bidsection_ids: id is not an integer")};
        item.Id = member.value.GetInt64();
      }
    }
    list.push_back(item);
  }
  return {list, {}};
}

// Writes nothing but the ids, so other keys that an element had when it was parsed are not carried
// over.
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

// The closing column list confines the update to bidsection_ids; the other fields of changes hold
// only defaults and must not reach the account's row.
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

namespace {

// The account's bid-section list as it stands, its row locked until the transaction ends: every
// change of the list holds that lock, so concurrent changes on different bid sections follow one
// another and each builds on the last.
Result<std::string> LockAccountList(db::Transaction& tx, std::int64_t accountId) {
  // In InnoDB a locking read returns the latest committed row, whereas a plain read inside the
  // transaction could return an older snapshot and lose another change to the list.
  auto read = tx.Query("SELECT bidsection_ids FROM `cm_project_account` WHERE id=? FOR UPDATE",
                       {accountId});
  if (read.err) return {"", read.err};
  // A missing account is an error, but a NULL list is not: it comes back as an empty text, which
  // Create and Delete treat differently.
  if (read.value.rows.empty()) return {"", Error::NotFound("未找到账号")};
  return {read.value.rows.front()[0].value_or(""), {}};
}

}  // namespace

Error BidAccountDao::Create(std::int64_t bidsectionId, const CmProjectAccount& accountData,
                            std::int64_t treeId, std::int64_t projectId, const TxStep& first) {
  return InRetriedTransaction(
      engine_, "新增标段成员出错-dbsession", [](db::Transaction&) { return Error{}; },
      [&](db::Transaction& tx) -> Error {
        if (Error err = RunStep(first, tx)) return err;

        // Counted inside the transaction (after first, which may lock the bid section): two
        // additions that run one after the other never write the same count.
        auto members = db::Count<CmBidAccount>(tx, {BidAccountCond(bidsectionId, projectId)});
        if (members.err) return Error::Internal("更新标段成员量出错");
        // The membership row is inserted at the end of this body, so the count does not include it
        // yet: with 4 members found, 5 is written. Moving that insert above the count would make
        // the + 1 wrong.
        if (Error err = SetMemberCount(tx, treeId, members.value + 1)) {
          spdlog::error("新增标段成员-更新标段成员量, error= {}", err.Text());
          return Error::Internal("更新标段成员量出错");
        }

        auto list = LockAccountList(tx, accountData.Id);
        if (list.err) return Error::Internal("更新账号下标段出错");
        // Looks for a permission row that already exists for this account and bid section. If
        // there is one it is set back to the new-member level below, so no second row is added for
        // the same membership.
        auto existing = tx.Query(
            "SELECT id FROM `cm_permission_account` WHERE project_id = ? and bidsection_id = ? "
            "and account_id = ? LIMIT 1 FOR UPDATE",
            {projectId, bidsectionId, accountData.Id});
        if (existing.err) return Error::Internal("初始化账号权限出错");
        CmPermissionAccount permission;
        // The same new-member text goes into the contract, quality and safety permissions.
        const std::string newMember = permission::Write(permission::kNewMember);
        permission.ContractPermission = newMember;
        permission.QualityPermission = newMember;
        permission.SafePermission = newMember;
        if (!existing.value.rows.empty()) {
          if (db::Update(tx, permission, {{"id = ?", {ledger::IntOf(existing.value.rows[0][0])}}})
                  .err)
            return Error::Internal("更新账号下标段出错");
        } else {
          permission.ProjectId = projectId;
          permission.BidsectionId = bidsectionId;
          permission.AccountId = accountData.Id;
          if (db::Insert(tx, permission)) return Error::Internal("初始化账号权限出错");
        }

        std::vector<BidsectionIds> ids;
        // An empty text is not valid JSON and would fail to parse, so an account without any bid
        // section starts from an empty vector here.
        if (!list.value.empty()) {
          auto parsed = ParseBidsectionIds(list.value);
          if (parsed.err) return parsed.err;
          ids = std::move(parsed.value);
        }
        // With 15 as the new bid section, [{"id":12}] is stored as [{"id":12},{"id":15}].
        ids.push_back({bidsectionId});
        if (SetAccountBidsections(tx, accountData.Id, WriteBidsectionIds(ids)))
          return Error::Internal("更新账号下标段出错");

        CmBidAccount membership;
        membership.BidsectionId = bidsectionId;
        membership.ProjectId = projectId;
        membership.AccountId = accountData.Id;
        if (db::Insert(tx, membership)) return Error::Internal("账号关联标段出错");
        return Error{};
      });
}

Error BidAccountDao::Delete(std::int64_t bidsectionId, const CmProjectAccount& accountData,
                            std::int64_t treeId, std::int64_t projectId, const TxStep& first) {
  return InRetriedTransaction(
      engine_, "移除标段成员出错-dbsession", [](db::Transaction&) { return Error{}; },
      [&](db::Transaction& tx) -> Error {
        if (Error err = RunStep(first, tx)) return err;

        // Deleting no row is not an error in this statement or the next. A bid section the account
        // does not belong to is noticed further down, when its id is not found in the account's
        // list.
        if (tx.Exec("DELETE FROM cm_bid_account "
                    "WHERE account_id = ? and bidsection_id = ? and project_id = ? LIMIT 1",
                    {accountData.Id, bidsectionId, projectId})
                .err)
          return Error::Internal("移除标段成员出错");
        if (tx.Exec("DELETE FROM cm_permission_account "
                    "WHERE project_id = ? and bidsection_id = ? and account_id = ? LIMIT 1",
                    {projectId, bidsectionId, accountData.Id})
                .err)
          return Error::Internal("移除成员权限出错");

        // Counted inside the transaction so that the row removed above is no longer counted.
        auto remaining = db::Count<CmBidAccount>(tx, {BidAccountCond(bidsectionId, projectId)});
        // No correction is needed, unlike in Create: the row is already gone, so 4 members become
        // a count of 3.
        if (remaining.err || SetMemberCount(tx, treeId, remaining.value))
          return Error::Internal("更新标段成员量出错");

        auto list = LockAccountList(tx, accountData.Id);
        if (list.err) return Error::Internal("移除账号下标段出错");
        // An empty list cannot contain this bid section, so removal fails here, whereas Create
        // accepts the same state as a starting point.
        if (list.value.empty()) return Error::Internal("移除标段成员出错");
        auto parsed = ParseBidsectionIds(list.value);
        if (parsed.err) return parsed.err;
        std::vector<BidsectionIds>& ids = parsed.value;
        auto found = std::find_if(ids.begin(), ids.end(), [&](const BidsectionIds& item) {
          return item.Id == bidsectionId;
        });
        // This check must come before the erase, since erasing the end iterator is undefined
        // behaviour.
        if (found == ids.end()) return Error::Internal("移除标段成员出错");
        // Removes the first match only; if the id stands in the list twice, one entry remains.
        ids.erase(found);
        if (SetAccountBidsections(tx, accountData.Id, WriteBidsectionIds(ids)))
          return Error::Internal("移除账号下标段出错");
        return Error{};
      });
}

}  // namespace cm::dao
