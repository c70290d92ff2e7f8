/*
 * Counts failed logins in fixed windows, in one map by folded account name and one by client
 * address. Blocked consults both maps before a password check, and NoteFailure or NoteSuccess
 * records the outcome afterwards. One mutex guards both maps, and with a limit of 0 all three
 * return before touching them.
 */
#include "services/login_throttle.h"

#include <utility>

namespace cm::services {

std::string ThrottleKeyForAccount(std::string_view account) {
  while (!account.empty() && account.back() == ' ') account.remove_suffix(1);
  std::string key(account);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

LoginThrottle::LoginThrottle(int failures_per_minute, Clock clock)
    : limit_(failures_per_minute), clock_(std::move(clock)) {}

// With a limit of 5, the fifth failure makes this true; 60 seconds after the window's start it is
// false again, even if the entry is still stored.
bool LoginThrottle::Exceeded(const Counts& counts, const std::string& key,
                             std::chrono::steady_clock::time_point now) const {
  auto found = counts.find(key);
  return found != counts.end() && now - found->second.start < kWindow &&
         found->second.failures >= limit_;
}

bool LoginThrottle::Blocked(std::string_view account, std::string_view client) {
  if (!Enabled()) return false;
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  return Exceeded(by_account_, ThrottleKeyForAccount(account), now) ||
         Exceeded(by_client_, std::string(client), now);
}

// Whether counts has no room for a key it does not hold yet; expired windows are dropped first.
bool LoginThrottle::Full(Counts& counts, const std::string& key,
                         std::chrono::steady_clock::time_point now) {
  if (counts.size() < kMaxTracked || counts.contains(key)) return false;
  // This walk over the whole map runs only when the map is at its cap and the key is new.
  std::erase_if(counts, [now](const auto& entry) { return now - entry.second.start >= kWindow; });
  return counts.size() >= kMaxTracked;
}

void LoginThrottle::Count(Counts& counts, const std::string& key,
                          std::chrono::steady_clock::time_point now) {
  if (Full(counts, key, now)) return;
  Window& window = counts[key];
  // Later failures do not move the start: failures at 0, 30 and 59 seconds count 3, and one at 60
  // seconds opens a new window with 1. A key just inserted has 0 failures and gets its start here.
  if (window.failures == 0 || now - window.start >= kWindow) window = Window{now, 0};
  ++window.failures;
}

void LoginThrottle::NoteFailure(std::string_view account, std::string_view client) {
  if (!Enabled()) return;
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  Count(by_account_, ThrottleKeyForAccount(account), now);
  Count(by_client_, std::string(client), now);
}

void LoginThrottle::NoteSuccess(std::string_view account) {
  if (!Enabled()) return;
  std::lock_guard lock(mutex_);
  by_account_.erase(ThrottleKeyForAccount(account));
}

}  // namespace cm::services
