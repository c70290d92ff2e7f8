// Restores racing moves of the restored subtree's parent from another instance (a service over an
// engine and connection pool of its own; with CM_TEST_DB_PORT_2 set, on a second cluster node):
// both take the tree-edit lock, so each restore places the subtree under its parent as the parent
// stands at that moment, and the tree's invariants hold and the store check stays clean.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "services/consistency_service.h"
#include "services/contract_service_impl.h"
#include "support/test_env.h"
#include "support/tree_invariants.h"
#include "web/utils/utils.h"

namespace cm {
namespace {

using viewmodels::TreeSectionContract;

// An engine of another instance: its own pool, on the second cluster node when there is one.
std::unique_ptr<db::Engine> OtherInstanceEngine() {
  db::EngineOptions options = test::TestEngine().Options();
  if (const char* port = std::getenv("CM_TEST_DB_PORT_2"); port && *port)
    options.port = std::atoi(port);
  return std::make_unique<db::Engine>(options);
}

TreeSectionContract Move(std::int64_t treeId, const char* operation) {
  TreeSectionContract request;
  request.Id = web::EncryptId(treeId);
  request.Operation = operation;
  return request;
}

TEST(RestoreRaceTest, RestoresRacingMovesOfTheParentKeepTheTreeSound) {
  test::LoadTestSettings();
  test::ClearTables({"cm_tree_contracts", "cm_tree_history", "cm_tree_history_deletion",
                     "cm_tree_history_image", "cm_tree_history_remap"});
  auto tree = test::ExampleTree();
  tree.push_back({7, 5, 3, 1, "1-2-1-", "1-2-1-1"});  // Base course has a child of its own
  test::InsertSections(tree);
  auto other_engine = OtherInstanceEngine();
  services::contractService restorer(test::TestEngine());
  services::contractService mover(*other_engine);
  constexpr int kRounds = 25;
  const Actor kAlice{7};

  // Pavement (tree 4) goes round: up and back among its siblings, under Earthworks and back.
  std::map<std::string, int> move_answers;
  std::thread moves([&] {
    const char* operations[] = {"upSerial", "downSerial", "downDepth", "upDepth"};
    for (int i = 0; i < kRounds * 2; ++i) {
      const char* operation = operations[i % 4];
      TreeSectionContract request = Move(4, operation);
      Error err = std::string_view(operation).find("Serial") != std::string_view::npos
                      ? mover.MoveSerial(request, kAlice)
                      : mover.MoveDepth(request, kAlice);
      ++move_answers[err ? err.Text() : "ok"];
    }
  });
  // Meanwhile Base course (tree 5, under Pavement) is deleted and restored again and again.
  int restored = 0;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_FALSE(restorer.SectionDelete(5, kAlice));
    auto deletions = restorer.GetSectionHistory(web::EncryptId(5), "delete", 1);
    ASSERT_FALSE(deletions.err);
    ASSERT_FALSE(deletions.value.List.empty());
    const auto& newest = deletions.value.List.front();
    ASSERT_TRUE(newest.Restorable);
    auto back = restorer.SectionRestore(newest.HistoryId, kAlice);
    ASSERT_FALSE(back.err) << back.err.Text();
    EXPECT_EQ(back.value.Id, web::EncryptId(5));
    ++restored;
  }
  moves.join();
  EXPECT_EQ(restored, kRounds);
  EXPECT_EQ(move_answers["ok"], kRounds * 2) << "every move succeeds whatever the restores did";

  // Under Pavement wherever it went, with its own child below it.
  auto places = test::ReadSectionPlaces(test::TestEngine());
  EXPECT_EQ(places[5].parent_id, 4);
  EXPECT_EQ(places[5].code, places[4].code + "-1");
  EXPECT_EQ(places[7].code, places[5].code + "-1");
  EXPECT_EQ(test::TreeInvariantViolations(test::TestEngine()), std::vector<std::string>{});
  services::ConsistencyService checker(test::TestEngine());
  auto report = checker.Check();
  ASSERT_FALSE(report.err) << report.err.Text();
  for (const auto& finding : report.value.Findings) ADD_FAILURE() << services::FindingLine(finding);
}

}  // namespace
}  // namespace cm
