#pragma once
// Waiting for an event in tests: the condition is polled until it holds. The cap only ends a test
// that would otherwise hang; it is never how long something is expected to take.
#include <chrono>
#include <functional>

namespace cm::test {

inline constexpr std::chrono::seconds kHungTestCap{60};

// Polls done until it answers true (true) or the cap has passed (false). Inside a fiber only the
// fiber waits between polls.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds cap = kHungTestCap);

}  // namespace cm::test
