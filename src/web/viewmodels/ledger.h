#pragma once
// Requests and views of the contract ledger's routes: the folder and bid-section tree, members
// and their rights, contract lists and details, and the ledger's history. Ids are encrypted in
// every request and view; amounts are decimal texts with two places.
#include <cstdint>
#include <string>
#include <vector>

#include "comm/error.h"
#include "comm/json_writer.h"
#include "comm/permission_text.h"
#include "models/ledger_tree_rows.h"
#include "web/utils/binding.h"
#include "web/viewmodels/contract.h"

namespace cm::viewmodels {

// ---- requests

// A folder or bid-section node: create (parentId, name), rename (id, name), move (id, folderId),
// delete and restore (id).
struct LedgerNodeRequest {
  std::string Id;
  std::string ParentId;
  std::string FolderId;
  std::string Name;
  static const std::vector<web::BindField<LedgerNodeRequest>>& BindFields();
};

// A member of a bid section (POST and DELETE /member, GET /members and /permission).
struct LedgerMemberRequest {
  std::string BidsectionId;
  std::string AccountId;
  static const std::vector<web::BindField<LedgerMemberRequest>>& BindFields();
};

// A new contract: the fields of Contracts, and the section to open for it under parentId when
// no treeId is given.
struct LedgerContractRequest : Contracts {
  std::string ParentId;
  static const std::vector<web::BindField<LedgerContractRequest>>& BindFields();
};

// GET /contracts.
struct LedgerContractQuery {
  std::string BidsectionId;
  std::int64_t ContractsType = 0;
  std::string Status;  // empty: any
  std::int64_t Year = 0;
  std::string Keyword;
  std::int64_t Page = 1;
  std::int64_t PageSize = 20;
  static const std::vector<web::BindField<LedgerContractQuery>>& BindFields();
};

// GET /contract, /sections and /history.
struct LedgerLookup {
  std::string Id;
  std::string BidsectionId;
  std::string ContractId;
  std::int64_t TreeType = 0;
  std::int64_t Page = 1;
  std::int64_t PageSize = 20;
  static const std::vector<web::BindField<LedgerLookup>>& BindFields();
};

// A return or payment: add (contractId, time, price, way, remarks), edit (id and the same), delete
// (id, contractId).
struct LedgerMoneyRequest {
  std::string Id;
  std::string ContractId;
  std::string Time;
  std::string Price;
  std::string Way;
  std::string Remarks;
  static const std::vector<web::BindField<LedgerMoneyRequest>>& BindFields();
};

// GET /report and /report/export: one bid section, or without it every one the caller may read.
struct LedgerReportQuery {
  std::string BidsectionId;
  static const std::vector<web::BindField<LedgerReportQuery>>& BindFields();
};

// Page and page size as the list routes take them: page from 1, size 1..100 (default 20).
Error CheckPaging(std::int64_t page, std::int64_t pageSize);

// ---- views

// The folder and bid-section tree: the nodes as read, a folder's figures summed over its
// subtree, nested by index (children by serial) rather than copied into each other.
struct LedgerTree {
  models::LedgerTreeRows Nodes;
  std::vector<std::uint32_t> Roots;
  // The children of Nodes.Rows[i] are Children[ChildrenAt[i]] up to Children[ChildrenAt[i + 1]].
  std::vector<std::uint32_t> ChildrenAt;
  std::vector<std::uint32_t> Children;
};
// The tree as an array of its roots, each node with its children nested.
void WriteJson(JsonWriter& w, const LedgerTree& tree);

// {access, add, delete} of one area.
using Rights = permission::Rights;
struct PermissionSet {
  Rights Contract;
  Rights Quality;
  Rights Safe;
};
void WriteJson(JsonWriter& w, const PermissionSet& set);

struct LedgerMember {
  std::int64_t AccountId = 0;
  std::string Account;
  std::string Name;
  PermissionSet Permissions;
};
void WriteJson(JsonWriter& w, const LedgerMember& member);

// A contract as the routes show it: its stored fields with ids encrypted, and the code of its
// section and what remains to be received (income) or paid (expenditure).
struct LedgerContractView {
  Contracts Contract;
  std::string SectionCode;
  std::string Remaining;
};
void WriteJson(JsonWriter& w, const LedgerContractView& view);

struct LedgerContractPage {
  std::int64_t Total = 0;
  std::int64_t Page = 1;
  std::int64_t PageSize = 20;
  std::vector<LedgerContractView> Items;
};
void WriteJson(JsonWriter& w, const LedgerContractPage& page);

struct LedgerHistoryItem {
  std::int64_t Id = 0;
  std::string Time;
  std::int64_t AccountId = 0;
  std::string Operation;
  std::int64_t BidsectionId = 0;
  std::int64_t ContractId = 0;
  std::int64_t NodeId = 0;
  std::string Before;  // JSON text or empty
  std::string After;
};
struct LedgerHistoryView {
  std::int64_t Total = 0;
  std::int64_t Page = 1;
  std::int64_t PageSize = 20;
  std::vector<LedgerHistoryItem> Items;
};
void WriteJson(JsonWriter& w, const LedgerHistoryView& page);

// One return or payment as the lists show it.
struct LedgerMoneyItem {
  std::int64_t Id = 0;
  std::int64_t ContractId = 0;
  std::string Time;
  std::string Price;
  std::string Way;
  std::string Remarks;
  std::string CreateUser;
  std::int64_t AccountId = 0;
  std::int64_t Annexes = 0;
  std::string CreateTime;
};
struct LedgerMoneyPage {
  std::int64_t Total = 0;
  std::int64_t Page = 1;
  std::int64_t PageSize = 20;
  std::vector<LedgerMoneyItem> Items;
};
void WriteJson(JsonWriter& w, const LedgerMoneyPage& page);

// A contract's money after a write: its total under totalKey ("returned" or "paid").
struct LedgerMoneyState {
  std::string TotalKey;
  std::string Total;
  std::int64_t Status = 0;
  std::int64_t Locking = 0;
  std::string Remaining;
};
void WriteJson(JsonWriter& w, const LedgerMoneyState& state);

// The reconciliation report: per bid section its contracts with their money and the totals of
// each kind (income 1, expenditure 2). Amounts are exact decimal texts with two places; settled
// is what was received (income) or paid (expenditure).
struct LedgerReportContract {
  std::int64_t Id = 0;
  std::int64_t ContractsType = 0;
  std::string Code;
  std::string Name;
  std::string Price;
  std::string Returned;
  std::string Paid;
  std::string Remaining;
  std::int64_t Status = 0;
  bool Over = false;      // settled above the price
  bool Mismatch = false;  // a stored total differs from the sum of its rows
};
struct LedgerReportTotal {
  std::int64_t ContractsType = 0;
  std::int64_t Count = 0;
  std::string Price = "0.00";
  std::string Settled = "0.00";
  std::string Remaining = "0.00";
};
struct LedgerReportBidsection {
  std::int64_t Id = 0;
  std::string Name;
  std::vector<LedgerReportTotal> Totals;  // income, then expenditure
  std::vector<LedgerReportContract> Contracts;
};
struct LedgerReport {
  std::vector<LedgerReportBidsection> Bidsections;
};
void WriteJson(JsonWriter& w, const LedgerReport& report);

}  // namespace cm::viewmodels
