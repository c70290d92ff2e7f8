#pragma once
// Bodies of the ledger's requests that many tests send.
#include <string>

namespace cm::test {

// A return or payment (POST /api/ledger/contract/return, .../payment) or an update of one
// (.../return/update, .../payment/update, naming the row by id).
struct MoneyRequest {
  std::string contractId{};  // encrypted
  std::string price{};       // as sent: "12.30"
  std::string time = "2026-05-01";
  std::string way{};  // left out when empty
  std::string id{};   // the row an update names (encrypted); left out when empty
};

// The request's JSON body.
std::string MoneyBody(const MoneyRequest& request);

}  // namespace cm::test
