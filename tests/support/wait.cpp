/*
 * Polls a condition about every two milliseconds, testing it before the clock, so even a zero cap
 * checks it once.
 */
#include "support/wait.h"

#include "comm/fiber.h"

namespace cm::test {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds cap) {
  const auto give_up = std::chrono::steady_clock::now() + cap;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    SleepFor(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace cm::test
