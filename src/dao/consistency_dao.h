#pragma once
// The reads and writes of the store check: every column that the section tree, the folder and
// bid-section tree and the ledger roll-ups derive, read in one consistent snapshot, and the
// statements that write a derived column back.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/error.h"
#include "datasource/dbhelper.h"

namespace cm::dao {

// Amounts stay in the database's decimal text ("150.00"): they are compared exactly, never as
// doubles.
struct CheckedSection {
  std::int64_t Id = 0;
  std::int64_t TreeId = 0;
  std::int64_t ParentId = 0;
  std::int64_t Depth = 0;
  std::int64_t Serial = 0;
  std::string Attribution;
  std::string Code;
  std::int64_t ContractId = 0;
  std::int64_t ContractId2 = 0;
  std::int64_t ProjectId = 0;
  std::int64_t BidsectionId = 0;
  std::string ContractReturned;
  std::string ContractsPaid;
  // The copy of the section's contract.
  std::string ContractName;
  std::string ContractCode;
  std::string ContractPrice;
  std::int64_t ContractStatus = 0;
  std::int64_t ContractLocking = 0;
};

// A live node of the folder and bid-section tree.
struct CheckedFolderNode {
  std::int64_t Id = 0;
  std::int64_t ProjectId = 0;
  std::int64_t ParentId = 0;
  std::int64_t Depth = 0;
  std::int64_t Serial = 0;
  std::string Attribution;
  bool IsFolder = true;
  std::int64_t BidsectionId = 0;
  std::string ContractsReturned;
  std::string ContractsPaid;
  std::int64_t Accounts = 0;
};

struct CheckedContract {
  std::int64_t Id = 0;
  std::int64_t TreeId = 0;
  std::int64_t ProjectId = 0;
  std::int64_t BidsectionId = 0;
  std::string Returned;
  std::string Paid;
  std::string Name;
  std::string Code;
  std::string Price;
  std::int64_t Status = 0;
  std::int64_t Locking = 0;
  std::int64_t ContractsType = 0;
};

// The membership rows of one bid section.
struct MemberCount {
  std::int64_t ProjectId = 0;
  std::int64_t BidsectionId = 0;
  std::int64_t Count = 0;
};

// The exact sum of the payments of one contract within one project and bid section.
struct PaymentTotal {
  std::int64_t ContractsId = 0;
  std::int64_t ProjectId = 0;
  std::int64_t BidsectionId = 0;
  std::string Total;  // decimal text
};

// The annex count of a return or payment row and the number of its annexes.
struct AnnexCount {
  std::int64_t Id = 0;
  std::int64_t Stored = 0;  // annexes (NULL as 0)
  std::int64_t Rows = 0;
};

struct StoreSnapshot {
  std::vector<CheckedSection> Sections;        // by id
  std::vector<CheckedFolderNode> FolderNodes;  // live nodes, by id
  std::vector<CheckedContract> Contracts;      // by id
  std::vector<PaymentTotal> Returns;           // cm_contracts_return
  std::vector<PaymentTotal> Payments;          // cm_contracts_paid
  // The cm_upload ids among the sections' document slots that exist.
  std::vector<std::int64_t> AttachedUploadIds;
  std::vector<MemberCount> Members;        // by project and bid section
  std::vector<AnnexCount> ReturnAnnexes;   // every cm_contracts_return row, by id
  std::vector<AnnexCount> PaymentAnnexes;  // every cm_contracts_paid row, by id
};

// A derived column that the check can write back; each names one fixed statement.
enum class DerivedColumn {
  kSectionDepth,
  kSectionAttribution,
  kSectionCode,
  kSectionReturned,  // cm_tree_contracts.contract_returned
  kSectionPaid,      // cm_tree_contracts.contracts_paid
  kNodeDepth,
  kNodeAttribution,
  kNodeReturned,  // cm_tree.contracts_returned
  kNodePaid,      // cm_tree.contracts_paid
  kContractReturned,
  kContractPaid,
  kNodeAccounts,    // cm_tree.accounts
  kContractStatus,  // cm_contracts.status
  // A section's copy of its contract (cm_tree_contracts.contract_*).
  kSectionContractName,
  kSectionContractCode,
  kSectionContractPrice,
  kSectionContractStatus,
  kSectionContractLocking,
  kReturnAnnexes,   // cm_contracts_return.annexes
  kPaymentAnnexes,  // cm_contracts_paid.annexes
};

struct DerivedWrite {
  DerivedColumn Column = DerivedColumn::kSectionDepth;
  std::int64_t Id = 0;  // row id in the column's table
  std::string Value;    // integer or decimal text, bound as text
};

class ConsistencyDao {
 public:
  explicit ConsistencyDao(db::Engine& engine) : engine_(engine) {}

  // Everything the check reads, in one read-only snapshot.
  Result<StoreSnapshot> ReadSnapshot();

  // One repair: a transaction that writes the tree-edit lock row first (so no tree edit runs
  // meanwhile and every instance's view cache sees a new tree version), reads the store as it
  // stands then, writes the planned columns, and commits. Destroying it uncommitted rolls back.
  class Repair {
   public:
    explicit Repair(db::Transaction tx) : tx_(std::move(tx)) {}
    Result<StoreSnapshot> Read();
    Error Write(const DerivedWrite& write);
    Error Commit();

   private:
    db::Transaction tx_;
  };
  // The repair transaction with the lock taken; err set when either step failed.
  std::unique_ptr<Repair> BeginRepair(Error& err);

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
