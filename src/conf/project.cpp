/*
 * Turns environment variables into one process-wide Settings object. Load and LoadDatabase each
 * start from the built-in defaults in a local Settings, let the Read helpers overwrite the fields
 * whose variables are set, and pass the result to Set only after the checks succeed, so a failed
 * load leaves the earlier settings in place. Set also copies the database part into the active
 * database profile, which keeps Get().db and DbMaster() alike. The shared object has no lock, so
 * loading belongs before the threads that call Get are started.
 */
#include "conf/project.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "conf/db_profiles.h"

namespace cm::conf {

namespace {

// Built on the first call, so it does not depend on the order in which static objects of different
// files are initialised. Until Set runs it holds the defaults, with both secrets empty.
Settings& Current() {
  static Settings settings;
  return settings;
}

// An unset and an empty variable both mean "use the default".
std::optional<std::string_view> Env(const char* name) {
  // The returned view points into the environment itself; the readers below copy what they keep
  // before they return.
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string_view(value);
}

// Leaves out untouched when the variable is unset or empty, which is how a default survives. An
// empty variable therefore cannot clear a non-empty default.
void ReadText(const char* name, std::string& out) {
  if (auto value = Env(name)) out = std::string(*value);
}

// The message names the variable and the accepted range, never the value (it may be a secret
// pasted into the wrong variable).
template <class Int>
Error ReadNumber(const char* name, Int& out, long long min, long long max) {
  auto value = Env(name);
  if (!value) return {};
  long long parsed = 0;
  // from_chars accepts no leading blank or plus sign and reports overflow through ec. It stops at
  // the first character it cannot use, so "80a" parses as 80 with end at the "a"; comparing end
  // with the end of the text is what refuses it.
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), parsed);
  if (ec != std::errc() || end != value->data() + value->size() || parsed < min || parsed > max) {
    return Error::Of(std::string(name) + " must be a whole number from " + std::to_string(min) +
                     " to " + std::to_string(max));
  }
  // The range check above makes this narrowing lossless, provided the caller's min and max fit
  // Int.
  out = static_cast<Int>(parsed);
  return {};
}

Error ReadSecret(const char* name, std::string& out) {
  auto value = Env(name);
  if (!value) return Error::Of(std::string(name) + " is not set (16 letters and digits required)");
  bool alphanumeric = true;
  // ASCII ranges are compared directly instead of using isalnum, so the locale has no say and the
  // bytes of a multi-byte character are refused. With that, 16 characters are also exactly 16
  // bytes.
  for (char c : *value) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    alphanumeric = alphanumeric && (letter || digit);
  }
  if (value->size() != 16 || !alphanumeric)
    return Error::Of(std::string(name) + " must be exactly 16 letters and digits");
  out = std::string(*value);
  return {};
}

Error ReadFlag(const char* name, bool& out) {
  auto value = Env(name);
  if (!value) return {};
  if (*value == "0") {
    out = false;
  } else if (*value == "1") {
    out = true;
  } else {
    return Error::Of(std::string(name) + " must be 0 or 1");
  }
  return {};
}

// "host:port" or "off".
Error ReadListen(const char* name, std::string& host, int& port) {
  auto value = Env(name);
  if (!value) return {};
  if (*value == "off") {
    // Port 0 stands for "off"; host keeps its default.
    port = 0;
    return {};
  }
  // The last colon separates the port, so an IPv6 address keeps its own colons: "::1:9070" gives
  // host "::1" and port 9070.
  const std::size_t colon = value->rfind(':');
  const Error bad = Error::Of(std::string(name) + " must be host:port or off");
  if (colon == std::string_view::npos || colon == 0) return bad;
  std::string_view port_text = value->substr(colon + 1);
  int parsed = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), parsed);
  // An empty port, as in "localhost:", fails here too, because from_chars reports an error when
  // there are no digits.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || parsed < 1 ||
      parsed > 65535)
    return bad;
  // Both outputs are written only once the whole value has passed, so an error never leaves a new
  // host with an old port.
  host = std::string(value->substr(0, colon));
  port = parsed;
  return {};
}

// A setting without a default: its absence is named instead of being left to the client
// library, which would try some local server and report only that it cannot connect.
Error ReadRequired(const char* name, std::string_view what, std::string& out) {
  auto value = Env(name);
  if (!value) return Error::Of(std::string(name) + " is not set (" + std::string(what) + ")");
  out = std::string(*value);
  return {};
}

void ReadDbText(Settings& s) {
  ReadText("CM_DB_HOST", s.db.Host);
  ReadText("CM_DB_USER", s.db.User);
  ReadText("CM_DB_PASSWORD", s.db.Pwd);
  ReadText("CM_DB_NAME", s.db.Datebase);
}

Error ReadSignup(const char* name, bool& needs_admin) {
  auto value = Env(name);
  if (!value) return {};
  if (*value == "open") {
    needs_admin = false;
  } else if (*value == "admin") {
    needs_admin = true;
  } else {
    return Error::Of(std::string(name) + " must be open or admin");
  }
  return {};
}

}  // namespace

std::string DoorsLine(const Settings& settings) {
  const std::string failures = settings.login_failures_per_minute > 0
                                   ? std::to_string(settings.login_failures_per_minute) +
                                         " per minute per account name or client address"
                                   : "unlimited";
  const std::string free_space = settings.upload_min_free_mib > 0
                                     ? std::to_string(settings.upload_min_free_mib) + " MiB"
                                     : "off";
  return std::string("Doors: account creation ") +
         (settings.signup_needs_admin ? "admin token only" : "open") + "; contract reads " +
         (settings.reads_need_token ? "token only" : "open") + "; uploads and downloads " +
         (settings.uploads_need_token ? "token only" : "open") + "; failed logins " + failures +
         "; upload free-space floor " + free_space;
}

Error Load() {
  // hardware_concurrency may answer 0 when the number of cores is unknown; max raises that to 1.
  // The default is set before the readers run, so CM_IO_THREADS can still replace it.
  Settings s;
  // Requests run on the I/O threads and wait for nothing there: one per core by default.
  s.io_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  constexpr long long kMaxInt = std::numeric_limits<int>::max();
  constexpr long long kMaxSize = std::numeric_limits<long long>::max();
  // The braces evaluate every reader, in the order written, before the loop looks at the first
  // result. With several bad variables the earliest in the list is reported: a bad CM_SIGN_SECRET
  // hides a bad CM_PORT.
  for (Error err : {
           ReadSecret("CM_SIGN_SECRET", s.SignSecret),
           ReadSecret("CM_COOKIE_SECRET", s.CookieSecret),
           ReadNumber("CM_PORT", s.port, 1, 65535),
           ReadNumber("CM_DB_PORT", s.db.Port, 1, 65535),
           ReadNumber("CM_IO_THREADS", s.io_threads, 1, 1024),
           ReadNumber("CM_WORKER_THREADS", s.worker_threads, 1, 4096),
           ReadNumber("CM_DB_POOL_SIZE", s.db_pool_size, 1, 4096),
           ReadNumber("CM_DB_TIMEOUT_SECONDS", s.db_timeout_seconds, 1, kMaxInt),
           ReadNumber("CM_MAX_BODY_BYTES", s.max_body_bytes, 1, kMaxSize),
           ReadNumber("CM_IDLE_TIMEOUT_SECONDS", s.idle_timeout_seconds, 1, kMaxInt),
           ReadNumber("CM_READ_TIMEOUT_SECONDS", s.read_timeout_seconds, 1, kMaxInt),
           ReadFlag("CM_LOG_SQL", s.log_sql),
           ReadListen("CM_MONITOR_LISTEN", s.monitor_host, s.monitor_port),
           ReadNumber("CM_DRAIN_DELAY_SECONDS", s.drain_delay_seconds, 0, 3600),
           ReadSignup("CM_SIGNUP", s.signup_needs_admin),
           ReadFlag("CM_READS_NEED_TOKEN", s.reads_need_token),
           ReadFlag("CM_UPLOADS_NEED_TOKEN", s.uploads_need_token),
           ReadFlag("CM_LEDGER_ALLOW_OVERPAYMENT", s.ledger_allow_overpayment),
           ReadNumber("CM_LOGIN_FAILURES_PER_MINUTE", s.login_failures_per_minute, 0, 1000000),
           // 2^40 MiB, far beyond any disk, keeps the byte figure within 64 bits.
           ReadNumber("CM_UPLOAD_MIN_FREE_MIB", s.upload_min_free_mib, 0, 1LL << 40),
       }) {
    if (err) return err;
  }
  // Plain texts have no format to check, so they cannot fail; here even a missing database host or
  // user passes and stays empty.
  ReadText("CM_NORMAL_FILE_STORAGE", s.NormalFileStorage);
  ReadText("CM_LISTEN_ADDRESS", s.listen_address);
  ReadText("CM_OSS_ACCESS_KEY_ID", s.OssAccessKeyId);
  ReadText("CM_OSS_ACCESS_KEY_SECRET", s.OssAccessKeySecret);
  ReadText("CM_OSS_HOST", s.OssHost);
  ReadText("CM_OSS_CALLBACK_URL", s.OssCallbackUrl);
  ReadDbText(s);
  Set(std::move(s));
  return {};
}

// The signing and cookie secrets are not read, so they stay empty in the settings this publishes.
Error LoadDatabase() {
  Settings s;
  for (Error err : {
           ReadRequired("CM_DB_HOST", "the database server's address", s.db.Host),
           ReadNumber("CM_DB_PORT", s.db.Port, 1, 65535),
           ReadRequired("CM_DB_USER", "the database user", s.db.User),
           ReadRequired("CM_DB_NAME", "the schema name", s.db.Datebase),
           ReadNumber("CM_DB_TIMEOUT_SECONDS", s.db_timeout_seconds, 1,
                      std::numeric_limits<int>::max()),
       }) {
    if (err) return err;
  }
  ReadText("CM_DB_PASSWORD", s.db.Pwd);  // may be empty: an account without a password
  s.db_pool_size = 2;
  s.log_sql = false;  // standard output carries the tool's own answer
  Set(std::move(s));
  return {};
}

const Settings& Get() {
  return Current();
}

void Set(Settings settings) {
  // The profile must be copied before the move below, which would leave settings.db with
  // moved-from strings.
  SetActiveDbProfile(settings.db);
  Current() = std::move(settings);
}

}  // namespace cm::conf
