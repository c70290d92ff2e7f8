#include "comm/section_view.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>

#include "web/utils/utils.h"

namespace cm::comm {
namespace {

// Encrypts each distinct id once: parent ids repeat for every sibling, contract ids are mostly 0.
class IdEncrypter {
 public:
  const std::string& operator()(std::int64_t id) {
    auto [it, inserted] = cache_.try_emplace(id);
    if (inserted) it->second = web::EncryptId(id);
    return it->second;
  }

 private:
  std::unordered_map<std::int64_t, std::string> cache_;
};

// Texts are moved out of a row passed as an rvalue.
template <class Row, class Encrypt>
TreeSectionContract ViewOf(Row&& data, Encrypt&& encrypt) {
  TreeSectionContract view;
  view.Id = encrypt(data.TreeId);
  view.ParentId = encrypt(data.ParentId);
  view.Name = std::forward<Row>(data).Name;
  view.Depth = data.Depth + 1;
  view.Serial = data.Serial;
  view.Attribution = std::forward<Row>(data).Attribution;
  view.Code = std::forward<Row>(data).Code;
  view.Code2 = std::forward<Row>(data).Code2;
  view.ContractId = encrypt(data.ContractId);
  view.CreateTime = data.CreateTime.ToString();
  view.ElderBrother = true;
  view.IsEnd = false;
  return view;
}

// Depth-first nesting over the grouped list. The path guards only act on cyclic parent links:
// in a tree (even one with repeated tree ids) no id and no row repeats along a path.
//
// With a list it may take from (owned), a view is moved into the tree instead of copied when every
// id in the list is distinct: each row then has one parent node and appears at most once.
class Nester {
 public:
  explicit Nester(const std::vector<TreeSectionContract>& data,
                  std::vector<TreeSectionContract>* owned = nullptr)
      : data_(data), children_(data), rowOnPath_(data.size(), false) {
    if (owned && AllIdsDistinct(data)) owned_ = owned;
  }

  void Nest(TreeSectionContract& node) {
    idsOnPath_.push_back(node.Id);
    auto [positions, any] = children_.haveChildSectionContract(node.Id);
    if (any) {
      std::vector<std::size_t> shown;
      shown.reserve(positions.size());
      for (std::size_t pos : positions)
        if (!rowOnPath_[pos]) shown.push_back(pos);
      node.Children.reserve(node.Children.size() + shown.size());
      for (std::size_t i = 0; i < shown.size(); ++i) {
        TreeSectionContract& child =
            owned_ ? node.Children.emplace_back(std::move((*owned_)[shown[i]]))
                   : node.Children.emplace_back(data_[shown[i]]);
        if (i == 0) child.ElderBrother = false;
        if (i + 1 == shown.size()) child.IsEnd = true;
        if (IdOnPath(child.Id)) continue;  // a cycle: show the section, not its subtree again
        rowOnPath_[shown[i]] = true;
        Nest(child);
        rowOnPath_[shown[i]] = false;
      }
    }
    idsOnPath_.pop_back();
  }

 private:
  bool IdOnPath(std::string_view id) const {
    for (std::string_view on_path : idsOnPath_)
      if (on_path == id) return true;
    return false;
  }

  static bool AllIdsDistinct(const std::vector<TreeSectionContract>& data) {
    std::unordered_set<std::string_view> ids;
    ids.reserve(data.size());
    for (const auto& view : data)
      if (!ids.insert(view.Id).second) return false;
    return true;
  }

  const std::vector<TreeSectionContract>& data_;
  std::vector<TreeSectionContract>* owned_ = nullptr;  // set when views may be moved out
  SectionChildren children_;
  std::vector<bool> rowOnPath_;
  std::vector<std::string_view> idsOnPath_;  // as deep as the tree: a scan is cheapest
};

}  // namespace

TreeSectionContract makeRootView() {
  TreeSectionContract root;
  root.Id = web::EncryptId(0);
  root.ParentId = web::EncryptId(-1);
  root.Name = "root";
  return root;
}

TreeSectionContract makeSectionView(const models::CmTreeContracts& data) {
  return ViewOf(data, [](std::int64_t id) { return web::EncryptId(id); });
}

std::vector<TreeSectionContract> makeSectionTreeView(
    const std::vector<models::CmTreeContracts>& dataList) {
  std::vector<TreeSectionContract> views;
  views.reserve(dataList.size() + 1);
  views.push_back(makeRootView());
  IdEncrypter encrypt;
  for (const auto& data : dataList) views.push_back(ViewOf(data, encrypt));
  return views;
}

std::vector<TreeSectionContract> makeSectionTreeView(
    std::vector<models::CmTreeContracts>&& dataList) {
  std::vector<TreeSectionContract> views;
  views.reserve(dataList.size() + 1);
  views.push_back(makeRootView());
  IdEncrypter encrypt;
  for (auto& data : dataList) views.push_back(ViewOf(std::move(data), encrypt));
  return views;
}

void MakeSectionContract(const std::vector<TreeSectionContract>& Data, TreeSectionContract& node) {
  Nester(Data).Nest(node);
}

void MakeSectionContract(std::vector<TreeSectionContract>&& Data, TreeSectionContract& node) {
  Nester(Data, &Data).Nest(node);
}

SectionChildren::SectionChildren(const std::vector<TreeSectionContract>& data) {
  for (std::size_t pos = 0; pos < data.size(); ++pos) {
    auto it = byParent_.find(std::string_view(data[pos].ParentId));
    if (it == byParent_.end()) it = byParent_.try_emplace(data[pos].ParentId).first;
    it->second.push_back(pos);
  }
  std::vector<std::int64_t> serials;
  for (auto& [parent, positions] : byParent_) {
    serials.clear();
    for (std::size_t pos : positions) serials.push_back(data[pos].Serial);
    std::vector<std::size_t> order = SelectionSortOrder(serials);
    std::vector<std::size_t> sorted;
    sorted.reserve(order.size());
    for (std::size_t index : order) sorted.push_back(positions[index]);
    positions = std::move(sorted);
  }
}

std::pair<std::span<const std::size_t>, bool> SectionChildren::haveChildSectionContract(
    std::string_view nodeId) const {
  auto it = byParent_.find(nodeId);
  if (it == byParent_.end()) return {{}, false};
  return {it->second, !it->second.empty()};
}

void sectionSelectionSort(std::vector<TreeSectionContract>& child) {
  std::vector<std::int64_t> serials;
  serials.reserve(child.size());
  for (const auto& view : child) serials.push_back(view.Serial);
  std::vector<TreeSectionContract> sorted;
  sorted.reserve(child.size());
  for (std::size_t index : SelectionSortOrder(serials)) sorted.push_back(std::move(child[index]));
  child = std::move(sorted);
}

std::vector<std::size_t> SelectionSortOrder(std::span<const std::int64_t> serials) {
  // A min-tree over positions keyed by (serial, position): its root is the first smallest serial
  // among the positions not yet fixed, which is what each pass of the selection sort picks.
  const std::size_t n = serials.size();
  std::vector<std::size_t> order(n);
  if (n == 0) return order;
  struct Key {
    std::int64_t serial;
    std::size_t pos;
    bool operator<(const Key& o) const {
      return serial != o.serial ? serial < o.serial : pos < o.pos;
    }
  };
  const Key fixed{std::numeric_limits<std::int64_t>::max(),
                  std::numeric_limits<std::size_t>::max()};
  std::size_t leaves = 1;
  while (leaves < n) leaves *= 2;
  std::vector<Key> tree(2 * leaves, fixed);
  auto set = [&](std::size_t pos, Key key) {
    std::size_t node = leaves + pos;
    tree[node] = key;
    for (node /= 2; node >= 1; node /= 2) tree[node] = std::min(tree[2 * node], tree[2 * node + 1]);
  };
  std::vector<std::int64_t> at(serials.begin(), serials.end());  // serial now at each position
  for (std::size_t pos = 0; pos < n; ++pos) {
    order[pos] = pos;
    tree[leaves + pos] = Key{at[pos], pos};
  }
  for (std::size_t node = leaves - 1; node >= 1; --node)
    tree[node] = std::min(tree[2 * node], tree[2 * node + 1]);

  for (std::size_t i = 0; i < n; ++i) {
    std::size_t smallest = tree[1].pos;
    std::swap(order[i], order[smallest]);
    std::swap(at[i], at[smallest]);
    set(smallest, Key{at[smallest], smallest});
    set(i, fixed);
  }
  return order;
}

}  // namespace cm::comm
