#pragma once
// The one access check of the "/api/ledger" routes. Every route needs the login token; the
// token's account must be an enabled account of a project, and each route names what it needs
// of it: an admin account, or a right (access, add, delete) in the contract permission of the
// bid section that the request names, directly or through a contract or an annex's owner. Ids of
// another project, or ids that name nothing, answer "未找到标段" / "未找到合同" (code -1) and
// reveal nothing; a missing right answers 403 "没有权限". The checked scope is kept for the
// handler.
#include <cstdint>

#include "http/context.h"
#include "services/ledger_service.h"

namespace cm::web {

struct LedgerScope {
  services::LedgerCaller Caller;
  std::int64_t BidsectionId = 0;  // the bid section the request names, checked; 0 for none
  std::int64_t ContractId = 0;    // the contract the request names, checked; 0 for none
};

http::Handler LedgerAuth(services::LedgerService& ledger);

// The scope LedgerAuth stored for this request.
const LedgerScope& ScopeOf(const http::Context& ctx);

}  // namespace cm::web
