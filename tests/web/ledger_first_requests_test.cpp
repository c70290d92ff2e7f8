// The first ledger requests of README.md ("The contract ledger"), run as they stand in bash
// against the running server, with the database client line pointed at the test database: each
// command's answer must match the abbreviated answer shown under it. So the guide to the ledger
// cannot drift from the service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/readme_guide.h"
#include "support/test_env.h"

namespace cm {
namespace {

constexpr const char* kHeading = "### First ledger requests";
// The client of the private database of scripts/run.sh, as the guide's first line names it.
constexpr const char* kReadmeDatabase = "mariadb --no-defaults -S var/db/mysqld.sock -uroot cm";

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

TEST(LedgerFirstRequestsTest, TheReadmeCommandsAnswerAsShown) {
  if (test::BaseUrl().empty()) GTEST_SKIP() << "CM_TEST_BASE_URL is not set";
  test::LoadTestSettings();
  const std::string readme = test::ReadmeText();
  const std::vector<test::GuideStep> steps = test::GuideSteps(readme, kHeading);
  ASSERT_GE(steps.size(), 10u) << "no ```sh block under \"" << kHeading << "\" in README.md";
  ASSERT_NE(readme.find(kReadmeDatabase), std::string::npos)
      << "the guide no longer names the database client the test replaces";

  // As on a fresh installation: no accounts of those names, no ledger, an empty section tree.
  test::ExecSql("DELETE FROM cm_project_account WHERE account IN ('carol', 'dave')");
  test::ClearTables({"cm_tree", "cm_bidsection", "cm_tree_contracts", "cm_contracts",
                     "cm_contracts_return", "cm_contracts_paid", "cm_bid_account",
                     "cm_permission_account", "cm_ledger_history"});
  test::MarkSectionsEditedByHand();

  // The test database's client; its password comes from the environment, never from the script.
  const std::string database = "mariadb --no-defaults -h" + Env("CM_TEST_DB_HOST", "127.0.0.1") +
                               " -P" + Env("CM_TEST_DB_PORT", "3306") + " -u" +
                               Env("CM_TEST_DB_USER", "root") + " " +
                               Env("CM_TEST_DB_NAME", "cm_test");
  test::RunGuideAndCompare(
      steps, {{"http://localhost:7070", test::BaseUrl()}, {kReadmeDatabase, database}},
      "export MYSQL_PWD=\"${CM_TEST_DB_PASSWORD:-}\"\n");
}

}  // namespace
}  // namespace cm
