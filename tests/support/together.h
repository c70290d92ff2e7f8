#pragma once
// Clients that start at one moment, for tests of writers racing each other through the API: every
// call runs on a thread of its own, and no thread calls before all of them are ready.
#include <functional>
#include <vector>

#include "support/api_client.h"

namespace cm::test {

using ApiCall = std::function<ApiAnswer()>;

// Runs the calls at once and waits for all of them; their answers in the order of the calls.
std::vector<ApiAnswer> Together(const std::vector<ApiCall>& calls);

}  // namespace cm::test
