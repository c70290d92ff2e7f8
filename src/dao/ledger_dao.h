#pragma once
// The writes of the contract ledger that span several tables in one transaction (a folder or bid
// section with its node, a node's soft delete and its restore, a contract with its section and
// its bid section's figures), and the ledger's list reads.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/error.h"
#include "dao/idempotency_dao.h"
#include "dao/ledger_history_dao.h"
#include "datasource/dbhelper.h"
#include "models/cm_bidsection.h"
#include "models/cm_contracts.h"
#include "models/cm_project_account.h"
#include "models/cm_tree.h"
#include "models/cm_tree_contracts.h"
#include "models/ledger_tree_rows.h"

namespace cm::dao {

// One contract section tree of a new bid section: its top section and, below it, a template's
// sections as the template numbers them (tree ids, parent ids, depths from 0, serials and
// attributions of the template itself).
struct SectionTreeSeed {
  std::int64_t TreeType = 0;  // 1 income, 2 expenditure
  std::string TopName;
  std::vector<models::CmTreeContracts> Sections;
};

struct CreatedBidsection {
  std::int64_t NodeId = 0;
  std::int64_t BidsectionId = 0;
};

struct CreatedContract {
  std::int64_t Id = 0;
  std::int64_t TreeId = 0;
};

// Filters of a contract list; empty or 0 filters nothing.
struct ContractFilter {
  std::int64_t ProjectId = 0;
  std::int64_t BidsectionId = 0;
  std::int64_t ContractsType = 0;
  std::int64_t Status = -1;  // -1: any
  int Year = 0;
  std::string Keyword;  // part of the name or the number
  std::int64_t Page = 1;
  std::int64_t PageSize = 20;
};

struct ContractPage {
  std::int64_t Total = 0;
  std::vector<models::CmContracts> Items;
};

// A contract with the code of its section ("" when the section is gone).
struct ContractDetail {
  models::CmContracts Contract;
  std::string SectionCode;
};

// The account behind a contract route (only id, project_id, enable, is_admin, name and account
// filled) and the bid section of the contract it names (0 when the contract is not one of the
// account's project).
struct CallerWithContractRow {
  models::CmProjectAccount Account;
  std::int64_t ContractBidsection = 0;
};

// A member of a bid section with its account and permission texts.
struct MemberRow {
  std::int64_t AccountId = 0;
  std::string Account;
  std::string Name;
  std::string ContractPermission;
  std::string QualityPermission;
  std::string SafePermission;
};

class LedgerDao {
 public:
  explicit LedgerDao(db::Engine& engine) : engine_(engine) {}

  // ---- folder and bid-section tree
  // Writes run under the project's folder-tree lock row. A new node is the last child of parentId
  // (0: the top, depth 0), a live folder of the project ("未找到节点" otherwise).

  // A folder node; returns its id. history gets the new node's id.
  Result<std::int64_t> CreateFolder(std::int64_t projectId, std::int64_t parentId,
                                    std::string_view name, LedgerHistoryEntry history);
  // The cm_bidsection row, its node and its contract section trees (seeds, placed as new
  // top-level sections of the section tree under the tree-edit lock), in one transaction.
  Result<CreatedBidsection> CreateBidsection(std::int64_t projectId, std::int64_t parentId,
                                             std::string_view name, std::int64_t accountId,
                                             const std::vector<SectionTreeSeed>& seeds,
                                             LedgerHistoryEntry history);
  // Makes what the newest delete of nodeId marked live again with its bid sections, placed after
  // the last live child of its parent: "未找到节点" (not deleted, or never),
  // "上级目录已删除,请先恢复上级" while the parent is deleted.
  Error RestoreNode(std::int64_t projectId, std::int64_t nodeId, LedgerHistoryEntry history);
  // The project's live folders and bid sections with what the tree's view shows of them.
  Result<models::LedgerTreeRows> ReadTree(std::int64_t projectId);
  // A node of the project, live or deleted; Id 0 when there is none.
  models::CmTree GetNodeAnyState(std::int64_t id, std::int64_t projectId);
  // The live bid section of the project; Id 0 when there is none.
  Result<models::CmBidsection> GetBidsection(std::int64_t id, std::int64_t projectId);

  // ---- contracts

  // Creates contract (its type, project and bid section set) in one transaction under the
  // tree-edit lock and the bid section's lock row: first, when parentTreeId is not 0, a new
  // section named sectionName as the last child of that section; then the contract on the
  // section contract.TreeId (or the new one), which must be of the contract's bid section and
  // tree and carry no contract; the contract number must be new in its bid section and type.
  // The bid section's contract count and totals follow. Failures: "未找到项目节",
  // "该项目节上已经存在合同", "合同编号已存在", the section add's texts, "新增合同出错-db".
  // With a keyed write whose key is set, the key is claimed first in the same transaction
  // (kKeyStored / kKeyInFlight when it cannot be) and the rendered answer stored with the write.
  // The history's after-picture is describe's of the contract as stored (its section known).
  Result<CreatedContract> CreateContract(
      models::CmContracts contract, std::int64_t parentTreeId, std::string_view sectionName,
      LedgerHistoryEntry history,
      const std::function<std::string(const models::CmContracts&)>& describe,
      const KeyedWrite<CreatedContract>* keyed = nullptr);
  Result<ContractPage> ListContracts(const ContractFilter& filter);
  // Id 0 when the contract is not one of the project's, or its bid section is deleted.
  Result<ContractDetail> GetContract(std::int64_t id, std::int64_t projectId);
  // The account (the columns a ledger request needs) and the bid section of the contract, when
  // it is one of the account's project, in one read: the access check of the contract routes.
  // nullopt when there is no such account. A contract of a deleted bid section is none.
  Result<std::optional<CallerWithContractRow>> ReadCallerWithContract(std::int64_t accountId,
                                                                      std::int64_t contractId);
  // ---- members

  // A step that locks the bid section's row and then refuses with "未找到标段" when the bid
  // section is not live, "该账号已是标段成员" (member false) or "该账号不是标段成员" (member
  // true) when the account's membership is not as said.
  static TxStep MembershipStep(std::int64_t projectId, std::int64_t bidsectionId,
                               std::int64_t accountId, bool member);
  // The members of a bid section, oldest first.
  Result<std::vector<MemberRow>> ListMembers(std::int64_t projectId, std::int64_t bidsectionId);

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
