#pragma once
// Every statement on cm_permission_account: an account's permissions within one bid section.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/error.h"
#include "dao/ledger_history_dao.h"
#include "datasource/dbhelper.h"
#include "models/cm_permission_account.h"

namespace cm::dao {

// The permission text given to every new member of a bid section, in all three columns.
inline constexpr std::string_view kDefaultPermission = R"({"access":1,"add":0,"delete":0})";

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
  std::vector<models::CmPermissionAccount> GetProjectIdAccountId(std::int64_t projectId,
                                                                 std::int64_t accountId);
  // Writes the non-empty fields of data and the named columns into the rows of data's project,
  // bid section and account; with also, in one transaction with it.
  Error Update(const models::CmPermissionAccount& data,
               const std::vector<std::string_view>& columns, const TxStep& also = {});
  // The stored texts, or, without a row, all-allowed texts for an administrator and
  // all-refused texts for anyone else (beside the read error, if the read failed).
  Result<PermissionView> GetPermissionWithAccountId(std::int64_t accountId,
                                                    std::int64_t bidsectionId, bool isAdmin);

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
