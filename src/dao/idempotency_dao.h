#pragma once
// Idempotency keys of the ledger's creating requests (cm_idempotency_key). A key is claimed as the
// first statement of the write's own transaction and its answer stored before that transaction
// commits, so a key is stored exactly when its write is: a crash before the commit leaves
// neither, and the database decides between two requests with one key, on one server or on
// several cluster nodes.
#include <cstdint>
#include <functional>
#include <string>

#include "comm/error.h"
#include "datasource/dbhelper.h"

namespace cm::dao {

struct IdempotencyClaim {
  std::int64_t AccountId = 0;
  std::string Key;  // empty: the request carries none
  std::string Route;
  std::string BodyHash;
};

// What a claim met.
enum class ClaimState {
  kClaimed,   // the key is new: this transaction writes, then stores its answer
  kStored,    // an earlier request with this key committed; Stored holds it
  kInFlight,  // another transaction holds the key and has not finished
};

struct StoredKey {
  ClaimState State = ClaimState::kClaimed;  // what the claim met
  std::string Route;
  std::string BodyHash;
  std::string Answer;
};

// The texts the claim fails a transaction with, so that it stops without writing (the state is
// in StoredKey::State).
inline constexpr std::string_view kKeyStored = "idempotency key stored";
inline constexpr std::string_view kKeyInFlight = "idempotency key in flight";

// Claims claim.Key inside tx (first, before any lock row): a conflict with stored.State kStored
// (stored filled) or kInFlight when it cannot; a key older than a day counts as absent.
Error ClaimKey(db::Transaction& tx, const IdempotencyClaim& claim, StoredKey& stored);
// Stores the answer of the claimed key inside tx.
Error StoreAnswer(db::Transaction& tx, const IdempotencyClaim& claim, std::string_view answer);
// Removes keys older than a day, a few at a time (called after keyed writes): at most once a
// minute in a process, since expired keys only take room and a read after every keyed write
// would cost each one a round trip.
void PurgeExpiredKeys(db::Engine& engine);
// The same at once.
void PurgeExpiredKeysNow(db::Engine& engine);

// A keyed write as the ledger's writers take it: the claim, where a refusal leaves the stored
// request, and how the write's answer is rendered once its results are known.
template <class T>
struct KeyedWrite {
  IdempotencyClaim Claim;
  StoredKey* Stored = nullptr;
  std::function<std::string(const T&)> Render;
};

}  // namespace cm::dao
