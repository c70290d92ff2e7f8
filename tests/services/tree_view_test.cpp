// The tree view builders, compared with a direct implementation of the nesting they replace:
// for every node scan the whole list for its children, order them by selection sort, flag the
// first and last, and descend into each child that has children of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "comm/json_writer.h"
#include "comm/section_view.h"
#include "support/test_env.h"
#include "web/utils/utils.h"

namespace cm {
namespace {

using comm::TreeSectionContract;
using models::CmTreeContracts;

// ---- the oracle: the quadratic algorithm as described

void OracleSelectionSort(std::vector<TreeSectionContract>& child) {
  for (std::size_t i = 0; i < child.size(); ++i) {
    std::size_t smallest = i;
    for (std::size_t j = i + 1; j < child.size(); ++j)
      if (child[j].Serial < child[smallest].Serial) smallest = j;
    std::swap(child[i], child[smallest]);
  }
}

void OracleNest(const std::vector<TreeSectionContract>& data, TreeSectionContract& node) {
  std::vector<TreeSectionContract> child;
  for (const auto& view : data)
    if (view.ParentId == node.Id) child.push_back(view);
  if (child.empty()) return;
  OracleSelectionSort(child);
  child.front().ElderBrother = false;
  child.back().IsEnd = true;
  std::size_t first = node.Children.size();
  node.Children.insert(node.Children.end(), child.begin(), child.end());
  for (std::size_t i = first; i < node.Children.size(); ++i) {
    TreeSectionContract& c = node.Children[i];
    bool has_children = std::any_of(data.begin(), data.end(),
                                    [&](const auto& view) { return view.ParentId == c.Id; });
    if (has_children) OracleNest(data, c);
  }
}

std::string Json(const TreeSectionContract& root) {
  JsonWriter w;
  viewmodels::WriteJson(w, root);
  return w.Take();
}

TreeSectionContract Linear(const std::vector<CmTreeContracts>& rows) {
  auto views = comm::makeSectionTreeView(rows);
  TreeSectionContract root = views.front();
  comm::MakeSectionContract(views, root);
  return root;
}

// The service's form: the views are handed over and may be moved into the tree.
TreeSectionContract LinearTakingViews(std::vector<CmTreeContracts> rows) {
  auto views = comm::makeSectionTreeView(std::move(rows));
  TreeSectionContract root = views.front();
  comm::MakeSectionContract(std::move(views), root);
  return root;
}

// The tree endpoint's form: rows packed as the store reads them, the view built flat.
std::string FlatJson(const std::vector<CmTreeContracts>& rows) {
  JsonWriter w;
  viewmodels::WriteJson(w, comm::MakeSectionTree(models::TreeViewRows::FromRecords(rows)));
  return w.Take();
}

TreeSectionContract Oracle(const std::vector<CmTreeContracts>& rows) {
  auto views = comm::makeSectionTreeView(rows);
  TreeSectionContract root = views.front();
  OracleNest(views, root);
  return root;
}

CmTreeContracts Row(std::int64_t id, std::int64_t treeId, std::int64_t parentId,
                    std::int64_t serial, std::string name = "") {
  CmTreeContracts row;
  row.Id = id;
  row.TreeId = treeId;
  row.ParentId = parentId;
  row.Serial = serial;
  row.Name = name.empty() ? "s" + std::to_string(treeId) : std::move(name);
  return row;
}

class TreeViewTest : public ::testing::Test {
 protected:
  void SetUp() override { test::LoadTestSettings(); }
};

// Random trees with the awkward cases: shuffled row order, equal serials among siblings, tree
// ids shared by several rows, and rows whose parent does not exist. Parents always have a
// smaller tree id, so the oracle terminates.
std::vector<CmTreeContracts> RandomRows(std::mt19937& random, int count) {
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<std::int64_t> serial(1, 4);
  std::vector<CmTreeContracts> rows;
  std::vector<std::int64_t> tree_ids;
  std::int64_t next_tree_id = 1;
  for (int i = 0; i < count; ++i) {
    std::int64_t tree_id = next_tree_id++;
    if (!tree_ids.empty() && percent(random) < 8)  // a second row with an existing tree id
      tree_id =
          tree_ids[std::uniform_int_distribution<std::size_t>(0, tree_ids.size() - 1)(random)];
    std::vector<std::int64_t> smaller;
    for (std::int64_t t : tree_ids)
      if (t < tree_id) smaller.push_back(t);
    std::int64_t parent = 0;
    int roll = percent(random);
    if (roll < 5) {
      parent = 100000 + i;  // an orphan
    } else if (roll >= 25 && !smaller.empty()) {
      parent = smaller[std::uniform_int_distribution<std::size_t>(0, smaller.size() - 1)(random)];
    }
    CmTreeContracts row = Row(0, tree_id, parent, serial(random));
    row.Depth = percent(random) % 4;
    row.ContractId = percent(random) < 20 ? percent(random) + 1 : 0;
    if (percent(random) < 70) row.CreateTime = DateTime{2021, 3, 5, 9, 7, 2};
    rows.push_back(row);
    tree_ids.push_back(tree_id);
  }
  std::shuffle(rows.begin(), rows.end(), random);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].Id = static_cast<std::int64_t>(i) + 1;
  return rows;
}

TEST_F(TreeViewTest, MatchesTheScanningAlgorithmOnRandomTrees) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 300; ++round) {
    auto rows = RandomRows(random, 1 + round % 40);
    const std::string expected = Json(Oracle(rows));
    ASSERT_EQ(Json(Linear(rows)), expected) << "round " << round;
    ASSERT_EQ(Json(LinearTakingViews(rows)), expected) << "round " << round;
    ASSERT_EQ(FlatJson(rows), expected) << "round " << round;
  }
}

TEST_F(TreeViewTest, SelectionSortOrderMatchesSelectionSort) {
  std::mt19937 random(7);
  for (int round = 0; round < 500; ++round) {
    std::size_t n = round % 60;
    std::vector<std::int64_t> serials(n);
    for (auto& s : serials) s = std::uniform_int_distribution<std::int64_t>(-2, 5)(random);
    std::vector<TreeSectionContract> views(n);
    for (std::size_t i = 0; i < n; ++i) {
      views[i].Serial = serials[i];
      views[i].Name = std::to_string(i);
    }
    auto expected = views;
    OracleSelectionSort(expected);
    comm::sectionSelectionSort(views);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(views[i].Name, expected[i].Name) << round;
  }
}

TEST_F(TreeViewTest, EqualSerialsAndFlags) {
  // A (serial 2), B (serial 2), C (serial 1) under section 1 come out as C, B, A.
  auto root = Linear({Row(1, 1, 0, 1, "P"), Row(2, 2, 1, 2, "A"), Row(3, 3, 1, 2, "B"),
                      Row(4, 4, 1, 1, "C"), Row(5, 5, 4, 1, "Only")});
  EXPECT_FALSE(root.ElderBrother);
  EXPECT_FALSE(root.IsEnd);
  ASSERT_EQ(root.Children.size(), 1u);
  const auto& parent = root.Children[0];
  EXPECT_FALSE(parent.ElderBrother);  // an only child
  EXPECT_TRUE(parent.IsEnd);
  ASSERT_EQ(parent.Children.size(), 3u);
  struct Expect {
    const char* name;
    bool elder;
    bool end;
  };
  const Expect expected[] = {{"C", false, false}, {"B", true, false}, {"A", true, true}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(parent.Children[i].Name, expected[i].name);
    EXPECT_EQ(parent.Children[i].ElderBrother, expected[i].elder);
    EXPECT_EQ(parent.Children[i].IsEnd, expected[i].end);
  }
  EXPECT_EQ(parent.Children[0].Children.size(), 1u);  // C has its only child
}

TEST_F(TreeViewTest, RootAndViewFields) {
  CmTreeContracts row = Row(9, 7, 0, 3, "路基");
  row.Depth = 0;
  row.ContractId = 12;
  row.Attribution = "";
  row.Code = "3";
  row.Code2 = "200";
  auto root = Linear({row});
  EXPECT_EQ(root.Id, web::EncryptId(0));
  EXPECT_EQ(root.ParentId, web::EncryptId(-1));
  EXPECT_EQ(root.Name, "root");
  EXPECT_EQ(root.Depth, 0);
  EXPECT_EQ(root.ContractId, "");
  EXPECT_EQ(root.CreateTime, "");
  ASSERT_EQ(root.Children.size(), 1u);
  const auto& view = root.Children[0];
  EXPECT_EQ(view.Id, web::EncryptId(7));  // the tree id, not the row id
  EXPECT_EQ(view.ParentId, web::EncryptId(0));
  EXPECT_EQ(view.Depth, 1);
  EXPECT_EQ(view.ContractId, web::EncryptId(12));
  EXPECT_EQ(view.CreateTime, "0001-01-01 00:00:00");  // never set (NULL)
  EXPECT_EQ(view.Code2, "200");
  EXPECT_TRUE(view.Children.empty());
  EXPECT_NE(Json(root).find("\"children\": null"), std::string::npos);
  EXPECT_EQ(FlatJson({row}), Json(root));
}

TEST_F(TreeViewTest, EmptyListGivesARootWithoutChildren) {
  auto root = Linear({});
  EXPECT_EQ(FlatJson({}), Json(root));
  EXPECT_TRUE(root.Children.empty());
  EXPECT_EQ(root.Name, "root");
}

TEST_F(TreeViewTest, OrphansAndTheirDescendantsAreLeftOut) {
  auto root = Linear({Row(1, 1, 0, 1), Row(2, 2, 99, 1), Row(3, 3, 2, 1)});
  ASSERT_EQ(root.Children.size(), 1u);
  EXPECT_EQ(root.Children[0].Name, "s1");
  EXPECT_TRUE(root.Children[0].Children.empty());
}

TEST_F(TreeViewTest, RowsSharingATreeIdEachReceiveTheChildren) {
  // Two copies of a two-level template.
  auto root = Linear(
      {Row(1, 1, 0, 1, "A"), Row(2, 2, 1, 1, "B"), Row(3, 1, 0, 1, "A"), Row(4, 2, 1, 1, "B")});
  ASSERT_EQ(root.Children.size(), 2u);
  for (const auto& a : root.Children) {
    ASSERT_EQ(a.Children.size(), 2u);
    EXPECT_EQ(a.Children[0].Name, "B");
  }
}

// Checks that no row appears twice on any root-to-leaf path (rows are told apart by name).
void ExpectNoRowTwiceOnAPath(const TreeSectionContract& node, std::vector<std::string>& path) {
  for (const auto& child : node.Children) {
    ASSERT_EQ(std::count(path.begin(), path.end(), child.Name), 0) << child.Name;
    path.push_back(child.Name);
    ExpectNoRowTwiceOnAPath(child, path);
    path.pop_back();
  }
}

TEST_F(TreeViewTest, ParentCyclesEndAndShowEachRowOncePerPath) {
  const std::vector<std::vector<CmTreeContracts>> cases = {
      // 2 -> 1 -> 2 reached through a second row with tree id 2
      {Row(1, 2, 0, 1, "Z"), Row(2, 1, 2, 1, "X"), Row(3, 2, 1, 1, "Y")},
      // a row that is its own parent, reached through a copy
      {Row(1, 5, 0, 1, "S"), Row(2, 5, 5, 1, "R")},
      // a stored row with tree id 0 under the root, and one whose id is the root's parent
      {Row(1, 0, 0, 1, "Zero"), Row(2, 8, 0, 2, "Eight"), Row(3, -1, 0, 3, "MinusOne")},
      // distinct ids: the root shown again under the row whose id is its parent, and a cycle
      // that no path from the root reaches
      {Row(1, -1, 0, 1, "MinusOne"), Row(2, 3, 4, 1, "C"), Row(3, 4, 3, 1, "D")},
  };
  for (const auto& rows : cases) {
    auto root = Linear(rows);
    std::vector<std::string> path;
    ExpectNoRowTwiceOnAPath(root, path);
    EXPECT_EQ(Json(LinearTakingViews(rows)), Json(root));
    EXPECT_EQ(FlatJson(rows), Json(root));
  }
}

TEST_F(TreeViewTest, WellFormedTreeIsNestedBySerial) {
  // The example tree of the store, read in id order with the serials swapped on level two.
  std::vector<CmTreeContracts> rows = {Row(1, 1, 0, 1), Row(2, 2, 0, 2), Row(3, 3, 1, 2),
                                       Row(4, 4, 1, 1), Row(5, 5, 4, 1), Row(6, 6, 4, 2)};
  auto root = Linear(rows);
  ASSERT_EQ(root.Children.size(), 2u);
  ASSERT_EQ(root.Children[0].Children.size(), 2u);
  EXPECT_EQ(root.Children[0].Children[0].Name, "s4");
  EXPECT_EQ(root.Children[0].Children[0].Children.size(), 2u);
  EXPECT_EQ(root.Children[0].Children[1].Name, "s3");
  EXPECT_EQ(Json(root), Json(Oracle(rows)));
}

}  // namespace
}  // namespace cm
