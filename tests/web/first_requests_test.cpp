// The "First requests" of README.md, run as they stand (in bash, against the running server):
// each command's answer must match the abbreviated answer shown under it, where "…" stands for
// any text. So the guide cannot drift from the service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/readme_guide.h"
#include "support/test_env.h"

namespace cm {
namespace {

TEST(FirstRequestsTest, TheReadmeCommandsAnswerAsShown) {
  if (test::BaseUrl().empty()) GTEST_SKIP() << "CM_TEST_BASE_URL is not set";
  test::LoadTestSettings();
  const std::vector<test::GuideStep> steps =
      test::GuideSteps(test::ReadmeText(), "## First requests");
  ASSERT_GE(steps.size(), 8u) << "no ```sh block under \"## First requests\" in README.md";

  // As on a fresh installation: no account of that name, an empty tree.
  test::ExecSql("DELETE FROM cm_project_account WHERE account = 'alice'");
  test::ClearTables({"cm_tree_contracts"});
  test::MarkSectionsEditedByHand();

  test::RunGuideAndCompare(steps, {{"http://localhost:7070", test::BaseUrl()}});
}

}  // namespace
}  // namespace cm
