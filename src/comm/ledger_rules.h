#pragma once
// The ledger's rules for a contract's money, in one place: every writer and the consistency
// check decide with these, so what is written and what is checked can never disagree.
#include <cstdint>

namespace cm::ledger_rules {

// cm_contracts.contracts_type: income contracts receive returns, expenditure contracts make
// payments.
inline constexpr std::int64_t kIncomeContract = 1;
inline constexpr std::int64_t kExpenditureContract = 2;

// cm_contracts.status.
inline constexpr std::int64_t kStatusPerforming = 0;
inline constexpr std::int64_t kStatusAwaitingClosure = 1;  // fully received or paid
inline constexpr std::int64_t kStatusClosed = 2;

// A contract's money in exact cents, as stored.
struct ContractMoney {
  std::int64_t ContractsType = kIncomeContract;
  std::int64_t PriceCents = 0;
  std::int64_t ReturnedCents = 0;
  std::int64_t PaidCents = 0;
  bool Closed = false;
};

// What settles the contract: its returns when it is an income contract, its payments when it is
// an expenditure one.
constexpr std::int64_t SettledCents(const ContractMoney& c) {
  return c.ContractsType == kExpenditureContract ? c.PaidCents : c.ReturnedCents;
}

// A closed contract stays closed; any other is awaiting closure once what settles it reaches its
// price, and in performance before.
constexpr std::int64_t ContractStatus(const ContractMoney& c) {
  if (c.Closed) return kStatusClosed;
  return SettledCents(c) >= c.PriceCents ? kStatusAwaitingClosure : kStatusPerforming;
}

// What is left to receive or to pay (negative once more was taken than the price).
constexpr std::int64_t RemainingCents(const ContractMoney& c) {
  return c.PriceCents - SettledCents(c);
}

}  // namespace cm::ledger_rules
