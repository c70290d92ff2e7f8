#pragma once
// Failed-login counting for CM_LOGIN_FAILURES_PER_MINUTE: after that many failures for one
// account name, or from one client address, within a minute, further attempts are answered as
// failures without looking at the password until the minute has passed. The counts live in this
// process only: several instances each count their own.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace cm::services {

class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kWindow{60};
  // Names and addresses tracked at most, each; beyond it an unseen name is not counted (its
  // client address still is), so a flood of made-up names cannot exhaust memory.
  static constexpr std::size_t kMaxTracked = 100000;

  // failures_per_minute 0 switches the throttle off.
  explicit LoginThrottle(int failures_per_minute, Clock clock = std::chrono::steady_clock::now);

  bool Enabled() const { return limit_ > 0; }
  // Whether an attempt for account from client must fail without a password check.
  bool Blocked(std::string_view account, std::string_view client);
  void NoteFailure(std::string_view account, std::string_view client);
  // A successful login clears the count of its account name (not of its address).
  void NoteSuccess(std::string_view account);

 private:
  struct Window {
    std::chrono::steady_clock::time_point start;
    int failures = 0;
  };
  using Counts = std::unordered_map<std::string, Window>;

  static bool Full(Counts& counts, const std::string& key,
                   std::chrono::steady_clock::time_point now);
  bool Exceeded(const Counts& counts, const std::string& key,
                std::chrono::steady_clock::time_point now) const;
  void Count(Counts& counts, const std::string& key, std::chrono::steady_clock::time_point now);

  const int limit_;
  const Clock clock_;
  std::mutex mutex_;
  Counts by_account_;
  Counts by_client_;
};

// The key an account name is counted under: the database compares names without regard to ASCII
// letter case or trailing blanks, so "Admin " and "admin" are one name.
std::string ThrottleKeyForAccount(std::string_view account);

}  // namespace cm::services
