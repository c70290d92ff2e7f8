#pragma once
// Every statement on cm_permission_account: an account's permissions within one bid section.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/error.h"
#include "dao/ledger_history_dao.h"
#include "datasource/dbhelper.h"
#include "models/cm_permission_account.h"

namespace cm::dao {

// The three permission texts of one account in one bid section.
struct PermissionView {
  std::string ContractPermission;
  std::string QualityPermission;
  std::string SafePermission;
};

class PermissionAccountDao {
 public:
  explicit PermissionAccountDao(db::Engine& engine) : engine_(engine) {}

  std::vector<models::CmPermissionAccount> GetBidsectionId(std::int64_t bidsectionId);
  // Id 0 when there is none or the read failed.
  models::CmPermissionAccount GetBidsectionIdAccountId(std::int64_t bidsectionId,
                                                       std::int64_t accountId);
  Result<std::vector<models::CmPermissionAccount>> GetProjectIdAccountId(std::int64_t projectId,
                                                                         std::int64_t accountId);
  // Writes the non-empty fields of data and the named columns into the rows of data's project,
  // bid section and account, in one statement (the ledger's routes set rights by SetMemberRights,
  // which checks the membership under the bid section's lock).
  Error Update(const models::CmPermissionAccount& data,
               const std::vector<std::string_view>& columns);
  // Under the bid section's lock row, the rights of data's account in data's bid section set to
  // data's three texts; "该账号不是标段成员" when it has no permission row there. The history's
  // Before and After are describe's of the row before and after, appended in the same transaction.
  Error SetMemberRights(
      const models::CmPermissionAccount& data, LedgerHistoryEntry history,
      const std::function<std::string(const models::CmPermissionAccount&)>& describe);
  // The stored texts, or, without a row, all-allowed texts for an administrator and
  // all-refused texts for anyone else (beside the read error, if the read failed).
  Result<PermissionView> GetPermissionWithAccountId(std::int64_t accountId,
                                                    std::int64_t bidsectionId, bool isAdmin);

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
