/*
 * Turns environment variables into the settings, database engine and SQL helpers that tests share.
 * LoadTestSettings installs the secrets and database settings through conf::Set, while TestEngine
 * reads the database variables itself and so does not depend on it. ClearTables goes through
 * ExecSql, which runs on that one engine and moves the tree version on when the statement names
 * the section table.
 */
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "conf/project.h"

namespace cm::test {
namespace {

// An empty variable counts as unset and gives the fallback.
std::string Env(const char* name, std::string fallback = {}) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

// When a secret is not given, a random one for this process: in-process tests still work, and
// no key is built into the source.
std::string SecretFromEnv(const char* name) {
  std::string secret = Env(name);
  // Only a secret of exactly 16 bytes is taken; another length is replaced like a missing one.
  if (secret.size() == 16) return secret;
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  secret.clear();
  // The alphabet's size less its terminating NUL is 62, so byte 255 picks index 7, the letter h.
  for (unsigned char b : bytes) secret += kAlphabet[b % (sizeof kAlphabet - 1)];
  return secret;
}

conf::DbConfig TestDbConfig() {
  conf::DbConfig db;
  db.Host = Env("CM_TEST_DB_HOST", "127.0.0.1");
  db.Port = std::atoll(Env("CM_TEST_DB_PORT", "3306").c_str());
  db.User = Env("CM_TEST_DB_USER", "root");
  db.Pwd = Env("CM_TEST_DB_PASSWORD");
  db.Datebase = Env("CM_TEST_DB_NAME", "cm_test");
  return db;
}

bool LogSql() {
  // Only the exact text 0 turns the log off; unset or empty leaves it on.
  return Env("CM_LOG_SQL", "1") != "0";
}

}  // namespace

void LoadTestSettings() {
  static std::once_flag once;
  // Running once keeps random secrets fixed, so text encrypted early in the process still decrypts
  // later.
  std::call_once(once, [] {
    conf::Settings settings;
    settings.SignSecret = SecretFromEnv("CM_SIGN_SECRET");
    settings.CookieSecret = SecretFromEnv("CM_COOKIE_SECRET");
    settings.db = TestDbConfig();
    settings.db_pool_size = 8;
    settings.log_sql = LogSql();
    conf::Set(std::move(settings));
  });
}

db::Engine& TestEngine() {
  // Like the service's engine, it lives until the process ends and is never destroyed, so the
  // statement log's writer thread is not torn down while the program exits.
  static db::Engine& engine = *std::make_unique<db::Engine>([] {
                                 const conf::DbConfig db = TestDbConfig();
                                 db::EngineOptions options;
                                 options.host = db.Host;
                                 options.port = static_cast<int>(db.Port);
                                 options.user = db.User;
                                 options.password = db.Pwd;
                                 options.database = db.Datebase;
                                 options.pool_size = 8;
                                 options.log_statements = LogSql();
                                 return options;
                               }())
                                   .release();
  return engine;
}

void ClearTables(std::initializer_list<const char*> tables) {
  for (const char* table : tables) ExecSql(std::string("TRUNCATE TABLE `") + table + "`");
}

void ExecSql(const std::string& sql) {
  auto res = TestEngine().Exec(sql, {});
  if (res.err) ADD_FAILURE() << "SQL failed: " << sql << ": " << res.err.Text();
  // A search of the text, so a TRUNCATE from ClearTables counts too, and so does a statement that
  // failed.
  if (sql.find("cm_tree_contracts") != std::string::npos) MarkSectionsEditedByHand();
}

void MarkSectionsEditedByHand() {
  // The first call inserts version 1; later ones hit the existing id 1 and add one.
  auto bump = TestEngine().Exec(
      "INSERT INTO cm_tree_edit_lock (id, v) VALUES (1, 1) ON DUPLICATE KEY UPDATE v = v + 1", {});
  if (bump.err) ADD_FAILURE() << "tree version: " << bump.err.Text();
}

}  // namespace cm::test
