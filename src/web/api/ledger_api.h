#pragma once
// Endpoints of the "/api/ledger" group. The group's access check (LedgerAuth) has run before
// every operation and left the checked scope; a fresh controller serves each request.
#include "http/context.h"
#include "services/ledger_service.h"

namespace cm::web {

// The request's Idempotency-Key (1 to 255 visible ASCII characters) with its route and body: an
// empty key when the request carries none; false, with the refusal answered, when it is malformed.
bool ReadIdempotencyKey(http::Context& ctx, services::IdempotencyKey& key);
// Answers a keyed request that wrote nothing because of its key (its outcome is not kFresh): the
// stored answer again with "Idempotent-Replayed: true", 422 for a key of another request, 409
// while the key's first request is still running.
void AnswerKeyed(http::Context& ctx, const services::KeyedAnswer& keyed);

struct LedgerApi {
  http::Context& Ctx;
  services::LedgerService& ServiceLedger;

  // ---- folder and bid-section tree (ledger_tree_api.cpp)
  void GetTree();          // GET /api/ledger/tree
  void PostFolder();       // POST /api/ledger/folder
  void PostBidsection();   // POST /api/ledger/bidsection
  void PostNodeRename();   // POST /api/ledger/node/rename
  void PostNodeMove();     // POST /api/ledger/node/move
  void DeleteNode();       // DELETE /api/ledger/node
  void PostNodeRestore();  // POST /api/ledger/node/restore

  // ---- history (ledger_history_api.cpp)
  void GetHistory();  // GET /api/ledger/history

  // ---- members and permissions (ledger_member_api.cpp)
  void GetMembers();      // GET /api/ledger/members
  void PostMember();      // POST /api/ledger/member
  void DeleteMember();    // DELETE /api/ledger/member
  void PostPermission();  // POST /api/ledger/permission
  void GetPermission();   // GET /api/ledger/permission

  // ---- contracts (ledger_contract_api.cpp)
  void GetSections();         // GET /api/ledger/sections
  void GetContracts();        // GET /api/ledger/contracts
  void GetContract();         // GET /api/ledger/contract
  void PostContract();        // POST /api/ledger/contract
  void PostContractUpdate();  // POST /api/ledger/contract/update
  void PostContractClose();   // POST /api/ledger/contract/close
  void PostContractUnlock();  // POST /api/ledger/contract/unlock
  void DeleteContract();      // DELETE /api/ledger/contract

  // ---- returns and payments (ledger_money_api.cpp)
  void GetContractReturns();         // GET /api/ledger/contract/returns
  void GetContractPayments();        // GET /api/ledger/contract/payments
  void PostContractReturn();         // POST /api/ledger/contract/return
  void PostContractPayment();        // POST /api/ledger/contract/payment
  void PostContractReturnUpdate();   // POST /api/ledger/contract/return/update
  void PostContractPaymentUpdate();  // POST /api/ledger/contract/payment/update
  void DeleteContractReturn();       // DELETE /api/ledger/contract/return
  void DeleteContractPayment();      // DELETE /api/ledger/contract/payment

  // ---- reconciliation report (ledger_report_api.cpp)
  void GetReport();        // GET /api/ledger/report
  void GetReportExport();  // GET /api/ledger/report/export
  // ---- annexes (ledger_annex_api.cpp)
  void GetAnnexes();   // GET /api/ledger/annexes
  void PostAnnex();    // POST /api/ledger/annex
  void DeleteAnnex();  // DELETE /api/ledger/annex
};

}  // namespace cm::web
