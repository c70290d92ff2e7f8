/*
 * Joins a MoneyRequest into a JSON body in which id and way appear only when set.
 */
#include "support/ledger_requests.h"

namespace cm::test {

std::string MoneyBody(const MoneyRequest& request) {
  std::string body = "{";
  // The comma comes with the optional field, so the body is well formed with or without it.
  if (!request.id.empty()) body += R"("id":")" + request.id + R"(",)";
  body += R"("contractId":")" + request.contractId + R"(","time":")" + request.time +
          R"(","price":")" + request.price + '"';
  if (!request.way.empty()) body += R"(,"way":")" + request.way + '"';
  return body + "}";
}

}  // namespace cm::test
