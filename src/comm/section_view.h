#pragma once
// Builders of the section tree view: flat rows of cm_tree_contracts become one nested tree under
// a virtual root (id 0, not stored), siblings ordered by serial and flagged first/last.
//
// Nesting groups the views by parent id once, so building the view is linear in the number of
// rows (plus the size of the output). The result is the one that scanning the whole list for the
// children of every node gives; when stored parent links form a cycle, a row never appears twice
// on one root-to-leaf path and a section whose id is already on the path is shown without children.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/cm_tree_contracts.h"
#include "models/tree_view_rows.h"
#include "web/viewmodels/tree_section_contract.h"

namespace cm::comm {

using viewmodels::TreeSectionContract;

// The virtual root, then one view per row by makeSectionView, in row order.
std::vector<TreeSectionContract> makeSectionTreeView(
    const std::vector<models::CmTreeContracts>& dataList);
// The same views, taking the texts of the rows instead of copying them.
std::vector<TreeSectionContract> makeSectionTreeView(
    std::vector<models::CmTreeContracts>&& dataList);

// One view of one row: encrypted ids, stored depth + 1, elderBrother true and isEnd false.
TreeSectionContract makeSectionView(const models::CmTreeContracts& data);

// The whole nested view of the rows in flat form, as MakeSectionContract nests makeSectionTreeView
// of the same rows (the same sections, order, flags and cycle guards); texts are taken over from
// the rows and every distinct id is encrypted once.
viewmodels::SectionTree MakeSectionTree(models::TreeViewRows&& rows);

// The view of the virtual root, without children.
TreeSectionContract makeRootView();

// Appends to node the views of Data whose parent is node, ordered and flagged, each with its
// own subtree.
void MakeSectionContract(const std::vector<TreeSectionContract>& Data, TreeSectionContract& node);
// The same tree; views are moved out of Data into it where that cannot change the result.
void MakeSectionContract(std::vector<TreeSectionContract>&& Data, TreeSectionContract& node);

// The views of a list grouped by parent id once; each group is ordered by sectionSelectionSort.
class SectionChildren {
 public:
  explicit SectionChildren(const std::vector<TreeSectionContract>& data);

  // Positions in the list of the views whose parent is nodeId, ordered, and whether there is any.
  std::pair<std::span<const std::size_t>, bool> haveChildSectionContract(
      std::string_view nodeId) const;

 private:
  // Keys are copies: the views may be moved away while the groups are in use.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, std::vector<std::size_t>, TextHash, std::equal_to<>> byParent_;
};

// Orders sibling views by serial in place, exactly as a selection sort that takes the first
// smallest serial of the rest and exchanges it with the current position: equal serials may
// change their relative order (A2, B2, C1 becomes C1, B2, A2).
void sectionSelectionSort(std::vector<TreeSectionContract>& child);

// The permutation that selection sort applies to serials: position i of the result holds the
// index (into serials) of the element that ends at position i. O(n log n).
std::vector<std::size_t> SelectionSortOrder(std::span<const std::int64_t> serials);

}  // namespace cm::comm
