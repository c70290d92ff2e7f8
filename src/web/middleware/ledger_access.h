#pragma once
// The one access check of the "/api/ledger" routes. Every route needs the login token; the
// token's account must be an enabled account of a project, and each route names what it needs
// of it: an admin account, or a right (access, add, delete) in the contract permission of the
// bid section that the request names, directly or through a contract or an annex's owner. Ids of
// another project, or ids that name nothing, answer "未找到标段" / "未找到合同" (code -1) and
// reveal nothing; a missing right answers 403 "没有权限". The checked scope is kept for the
// handler.
#include <cstdint>
#include <string_view>

#include "http/context.h"
#include "services/ledger_service.h"

namespace cm::web {

struct LedgerScope {
  services::LedgerCaller Caller;
  std::int64_t BidsectionId = 0;  // the bid section the request names, checked; 0 for none
  std::int64_t ContractId = 0;    // the contract the request names, checked; 0 for none
};

// What a ledger route needs of its caller; the route table declares it beside each route.
enum class LedgerNeed {
  kCaller,                // any account of a project
  kAdmin,                 // an admin account
  kAdminBidsection,       // an admin account and a bid section of the project
  kBidsection,            // a bid section of the project (no right needed)
  kBidsectionRight,       // a right in the bid section named by "bidsectionId"
  kContractRight,         // a right in the bid section of the contract named by the id key
  kContractOrBidsection,  // kContractRight when the id key is present, else kBidsectionRight
  kBidsectionIfNamed,     // kBidsectionRight when "bidsectionId" is present, else kCaller
  kAnnexRight,  // a right in the bid section of the annex's owner ("dataType", "dataId"; a
                // DELETE names the annex by "id")
};
enum class LedgerRight { kAccess, kAdd, kDelete };

struct LedgerAccess {
  LedgerNeed need;
  LedgerRight right = LedgerRight::kAccess;
  std::string_view contractKey = "id";
};

// The access check of one ledger route: true when the request may go on, with its checked scope
// stored; otherwise the refusal is answered and false returned.
bool AdmitLedgerRequest(http::Context& ctx, services::LedgerService& ledger,
                        const LedgerAccess& access);

// The scope LedgerAuth stored for this request.
const LedgerScope& ScopeOf(const http::Context& ctx);

}  // namespace cm::web
