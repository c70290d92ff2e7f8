#include "support/together.h"

#include <latch>
#include <thread>

namespace cm::test {

std::vector<ApiAnswer> Together(const std::vector<ApiCall>& calls) {
  std::vector<ApiAnswer> answers(calls.size());
  std::latch ready(static_cast<std::ptrdiff_t>(calls.size()));
  {
    std::vector<std::jthread> clients;
    clients.reserve(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i)
      clients.emplace_back([&, i] {
        ready.arrive_and_wait();  // released when the last one has started
        answers[i] = calls[i]();
      });
  }  // joined here
  return answers;
}

}  // namespace cm::test
