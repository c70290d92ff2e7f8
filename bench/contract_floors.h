#pragma once
// bench-ledger's modes for bench/contract_writes.sh (bench/contract_floors.cpp).

namespace cm::bench {

// bench-ledger contract-floor close|update|delete <seconds> <id>...
int ContractFloor(int argc, char** argv);
// bench-ledger encrypt-ids: each id read on standard input, encrypted as the service writes it.
int EncryptIds();

}  // namespace cm::bench
