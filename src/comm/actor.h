#pragma once
// Who asked for a change: the account id from the request's login token, 0 when the request
// carried none. Passed from the controllers down to the store, which records it with the change.
#include <cstdint>

namespace cm {

struct Actor {
  std::int64_t AccountId = 0;
};

}  // namespace cm
