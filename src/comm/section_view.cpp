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

// Builds the flat view: the sections of the rows behind the virtual root, grouped by parent id
// (numbers here: an encrypted id names exactly one number), then the depth-first walk Nester
// takes, with the same guards, recorded as the order of appearance.
class FlatNester {
 public:
  explicit FlatNester(models::TreeViewRows&& rows) {
    tree_.Texts = std::move(rows.Text);  // the rows' texts keep their places
    const std::size_t n = rows.Rows.size() + 1;
    tree_.Sections.reserve(n);
    ids_.reserve(n);
    parents_.reserve(n);
    encrypted_.reserve(n);
    AddRoot();
    for (const auto& row : rows.Rows) AddRow(row);
    GroupByParent();
    rowOnPath_.assign(n, false);
  }

  viewmodels::SectionTree Take() && {
    tree_.Order.reserve(tree_.Sections.size());
    tree_.Order.push_back({0, 0, false, false});
    Nest(0, 0);
    return std::move(tree_);
  }

 private:
  using Text = viewmodels::SectionTree::Text;

  Text Encrypted(std::int64_t id) {
    auto [it, inserted] = encrypted_.try_emplace(id);
    if (inserted) it->second = tree_.Add(web::EncryptId(id));
    return it->second;
  }

  static Text TextOf(models::TreeViewRows::TextRef ref) { return {ref.offset, ref.size}; }

  void AddRoot() {
    auto& root = tree_.Sections.emplace_back();
    root.Id = Encrypted(0);
    root.ParentId = Encrypted(-1);
    root.Name = tree_.Add("root");
    ids_.push_back(0);
    parents_.push_back(-1);
  }

  void AddRow(const models::TreeViewRows::Row& row) {
    auto& section = tree_.Sections.emplace_back();
    section.Id = Encrypted(row.TreeId);
    section.ParentId = Encrypted(row.ParentId);
    section.Name = TextOf(row.Name);
    section.Depth = row.Depth + 1;
    section.Serial = row.Serial;
    section.Attribution = TextOf(row.Attribution);
    section.Code = TextOf(row.Code);
    section.Code2 = TextOf(row.Code2);
    section.ContractId = Encrypted(row.ContractId);
    char time[DateTime::kSqlSize];
    if (!row.CreateTime.IsZero() && row.CreateTime.WriteSql(time)) {
      section.CreateTime = tree_.Add({time, sizeof time});
    } else {
      section.CreateTime = tree_.Add(row.CreateTime.ToString());
    }
    ids_.push_back(row.TreeId);
    parents_.push_back(row.ParentId);
  }

  // byParent_: positions ordered by parent id, then by selection sort of their serials.
  void GroupByParent() {
    byParent_.resize(parents_.size());
    for (std::size_t pos = 0; pos < byParent_.size(); ++pos) byParent_[pos] = pos;
    std::stable_sort(byParent_.begin(), byParent_.end(),
                     [&](std::size_t a, std::size_t b) { return parents_[a] < parents_[b]; });
    std::vector<std::int64_t> serials;
    std::vector<std::size_t> group;
    for (std::size_t begin = 0; begin < byParent_.size();) {
      std::size_t end = begin;
      while (end < byParent_.size() && parents_[byParent_[end]] == parents_[byParent_[begin]])
        ++end;
      serials.clear();
      for (std::size_t i = begin; i < end; ++i)
        serials.push_back(tree_.Sections[byParent_[i]].Serial);
      group.assign(byParent_.begin() + begin, byParent_.begin() + end);
      const std::vector<std::size_t> order = SelectionSortOrder(serials);
      for (std::size_t i = 0; i < order.size(); ++i) byParent_[begin + i] = group[order[i]];
      begin = end;
    }
    groupKeys_.reserve(byParent_.size());
    for (std::size_t pos : byParent_) groupKeys_.push_back(parents_[pos]);
  }

  std::span<const std::size_t> ChildrenOf(std::int64_t id) const {
    auto [first, last] = std::equal_range(groupKeys_.begin(), groupKeys_.end(), id);
    return std::span<const std::size_t>(byParent_).subspan(
        static_cast<std::size_t>(first - groupKeys_.begin()),
        static_cast<std::size_t>(last - first));
  }

  // Appends the shown children of the section at pos (shown at entry) and their subtrees.
  void Nest(std::size_t pos, std::size_t entry) {
    const std::int64_t id = ids_[pos];
    idsOnPath_.push_back(id);
    // This section's shown children go on top of the shared stack of every open section's.
    const std::size_t first = shown_.size();
    for (std::size_t child : ChildrenOf(id))
      if (!rowOnPath_[child]) shown_.push_back(child);
    const std::size_t count = shown_.size() - first;
    tree_.Order[entry].children = static_cast<std::uint32_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t child = shown_[first + i];
      const std::size_t child_entry = tree_.Order.size();
      tree_.Order.push_back({static_cast<std::uint32_t>(child), 0, i != 0, i + 1 == count});
      // A cycle: show the section, not its subtree again.
      if (std::find(idsOnPath_.begin(), idsOnPath_.end(), ids_[child]) != idsOnPath_.end())
        continue;
      rowOnPath_[child] = true;
      Nest(child, child_entry);
      rowOnPath_[child] = false;
    }
    shown_.resize(first);
    idsOnPath_.pop_back();
  }

  viewmodels::SectionTree tree_;
  std::vector<std::int64_t> ids_;      // tree id of each position (the root: 0)
  std::vector<std::int64_t> parents_;  // parent id of each position (the root: -1)
  std::unordered_map<std::int64_t, Text> encrypted_;
  std::vector<std::size_t> byParent_;
  std::vector<std::int64_t> groupKeys_;  // the parent id of each position in byParent_
  std::vector<bool> rowOnPath_;
  std::vector<std::int64_t> idsOnPath_;
  std::vector<std::size_t> shown_;
};

}  // namespace

viewmodels::SectionTree MakeSectionTree(models::TreeViewRows&& rows) {
  return FlatNester(std::move(rows)).Take();
}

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
