#pragma once
// Settings of the service, fixed at start-up. Secrets and deployment values are read from the
// environment once (Load); everything else keeps its built-in default.
#include <cstddef>
#include <cstdint>
#include <string>

#include "comm/error.h"
#include "conf/db.h"

namespace cm::conf {

struct Settings {
  std::string SignSecret;    // CM_SIGN_SECRET, 16 chars: token HMAC key, id AES key, password salt
  std::string CookieSecret;  // CM_COOKIE_SECRET, 16 chars: AES key of the "identity" claim
  std::string MergeLocalRootDir = "./public/";
  std::string NormalFileStorage = "/mnt/dq";  // CM_NORMAL_FILE_STORAGE
  int port = 7070;                            // CM_PORT
  std::string listen_address = "0.0.0.0";     // CM_LISTEN_ADDRESS

  std::string OssAccessKeyId;      // CM_OSS_ACCESS_KEY_ID
  std::string OssAccessKeySecret;  // CM_OSS_ACCESS_KEY_SECRET (secret)
  std::string OssHost;             // CM_OSS_HOST
  std::string OssCallbackUrl;      // CM_OSS_CALLBACK_URL

  DbConfig db;  // CM_DB_HOST, CM_DB_PORT, CM_DB_USER, CM_DB_PASSWORD, CM_DB_NAME

  // Tuning
  int io_threads = 2;          // CM_IO_THREADS (Load's default: the number of cores)
  int worker_threads = 4;      // CM_WORKER_THREADS (blocking pool for disk work)
  int db_pool_size = 16;       // CM_DB_POOL_SIZE
  int db_timeout_seconds = 5;  // CM_DB_TIMEOUT_SECONDS (connect/read/write)
  std::size_t max_body_bytes = 256u * 1024 * 1024;  // CM_MAX_BODY_BYTES
  int idle_timeout_seconds = 75;                    // CM_IDLE_TIMEOUT_SECONDS
  int read_timeout_seconds = 30;                    // CM_READ_TIMEOUT_SECONDS
  bool log_sql = true;                              // CM_LOG_SQL=0 switches the statement log off

  // The operators' monitor listener (health, readiness, metrics): CM_MONITOR_LISTEN "host:port",
  // or "off" (monitor_port 0).
  std::string monitor_host = "127.0.0.1";
  int monitor_port = 9070;
  int drain_delay_seconds = 0;  // CM_DRAIN_DELAY_SECONDS

  // Doors a deployment facing the internet may close; open by default, as callers expect.
  bool signup_needs_admin = false;          // CM_SIGNUP=admin (default open)
  bool reads_need_token = false;            // CM_READS_NEED_TOKEN=1: GETs of /api/contract
  bool uploads_need_token = false;          // CM_UPLOADS_NEED_TOKEN=1: /api/upload
  int login_failures_per_minute = 0;        // CM_LOGIN_FAILURES_PER_MINUTE, 0 = no limit
  std::uint64_t upload_min_free_mib = 256;  // CM_UPLOAD_MIN_FREE_MIB, 0 = no check

  // CM_LEDGER_ALLOW_OVERPAYMENT=1: returns and payments may take a contract's total above its
  // price (the ledger's report then flags it); by default such a write is refused.
  bool ledger_allow_overpayment = false;
};

// One line for the start-up log telling which doors are open and which closed (no secrets).
std::string DoorsLine(const Settings& settings);

// Reads the environment into the settings; an error (one line, naming the variable) when a
// required secret is missing or malformed. Call once at start-up, before anything reads Get().
Error Load();
// Reads only the database settings (CM_DB_*), for tools that reach the service's database without
// serving; the statement log is off. CM_DB_HOST, CM_DB_USER and CM_DB_NAME are required: an error
// (one line, naming the variable) when one is missing or a number is malformed.
Error LoadDatabase();
// The settings (Load or Set must have run).
const Settings& Get();
// Replaces the settings (tests and tools).
void Set(Settings settings);

}  // namespace cm::conf
