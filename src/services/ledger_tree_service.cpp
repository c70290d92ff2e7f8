// The ledger's folder and bid-section tree: the view a caller may read, and node creation,
// renaming, moves, deletion and restoration, each recorded in the history.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "comm/functions.h"
#include "comm/json_writer.h"
#include "lib/item_section.h"
#include "services/ledger_service_impl.h"
#include "web/utils/utils.h"
#include "web/utils/validation.h"

namespace cm::services {

using models::CmTree;
using viewmodels::LedgerNodeRequest;

namespace {

constexpr std::size_t kMaxNameChars = 64;

Error CheckName(std::string_view name) {
  if (name.empty()) return FieldError("name", "名称不能为空");
  if (CharCount(name) > kMaxNameChars) return FieldError("name", "名称不能超过64个字符");
  return {};
}

using TreeRow = models::LedgerTreeRows::Row;

// The index of the row with the id among rows in id order; nullopt when there is none.
std::optional<std::uint32_t> IndexOf(const std::vector<TreeRow>& rows, std::int64_t id) {
  auto at = std::lower_bound(rows.begin(), rows.end(), id,
                             [](const TreeRow& row, std::int64_t value) { return row.Id < value; });
  if (at == rows.end() || at->Id != id) return std::nullopt;
  return static_cast<std::uint32_t>(at - rows.begin());
}

// Nests the kept rows under their parents (children by serial, ties by id) and gives each folder
// the sums of its subtree. Kept rows whose parent is not kept stand at the top; rows that no top
// row leads to (a cycle) are left out.
void Nest(viewmodels::LedgerTree& tree, const std::vector<bool>& kept) {
  std::vector<TreeRow>& rows = tree.Nodes.Rows;
  const std::size_t n = rows.size();
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> parent(n, kNone);
  tree.ChildrenAt.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (!kept[i]) continue;
    auto up = IndexOf(rows, rows[i].ParentId);
    if (up && kept[*up]) {
      parent[i] = *up;
      ++tree.ChildrenAt[*up + 1];
    } else {
      tree.Roots.push_back(static_cast<std::uint32_t>(i));
    }
  }
  for (std::size_t i = 0; i < n; ++i) tree.ChildrenAt[i + 1] += tree.ChildrenAt[i];
  tree.Children.resize(tree.ChildrenAt[n]);
  std::vector<std::uint32_t> filled(tree.ChildrenAt.begin(), tree.ChildrenAt.end() - 1);
  for (std::size_t i = 0; i < n; ++i)
    if (parent[i] != kNone) tree.Children[filled[parent[i]]++] = static_cast<std::uint32_t>(i);
  auto bySerial = [&](std::uint32_t a, std::uint32_t b) { return rows[a].Serial < rows[b].Serial; };
  std::stable_sort(tree.Roots.begin(), tree.Roots.end(), bySerial);
  for (std::size_t i = 0; i < n; ++i)
    std::stable_sort(tree.Children.begin() + tree.ChildrenAt[i],
                     tree.Children.begin() + tree.ChildrenAt[i + 1], bySerial);

  // Every node the roots lead to, parents before children; summed in the reverse order, each
  // folder then holds its children's sums before it is added to its own parent.
  std::vector<std::uint32_t> order;
  order.reserve(n);
  std::vector<std::uint32_t> pending(tree.Roots.rbegin(), tree.Roots.rend());
  while (!pending.empty()) {
    const std::uint32_t at = pending.back();
    pending.pop_back();
    order.push_back(at);
    pending.insert(pending.end(), tree.Children.begin() + tree.ChildrenAt[at],
                   tree.Children.begin() + tree.ChildrenAt[at + 1]);
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (parent[*it] == kNone) continue;
    TreeRow& up = rows[parent[*it]];
    if (!up.IsFolder) continue;
    const TreeRow& done = rows[*it];
    up.Accounts += done.Accounts;
    up.Contracts += done.Contracts;
    up.IncomeCents += done.IncomeCents;
    up.PayCents += done.PayCents;
    up.ReturnedCents += done.ReturnedCents;
    up.PaidCents += done.PaidCents;
  }
}

// The compact JSON of a node's place, for the history.
std::string NodeJson(const CmTree& node) {
  JsonWriter w(JsonWriter::Layout::kCompact);
  w.StartObject()
      .Key("name")
      .String(node.Name)
      .Key("parentId")
      .Int(node.ParentId)
      .Key("depth")
      .Int(node.Depth)
      .Key("serial")
      .Int(node.Serial)
      .Key("attribution")
      .String(node.Attribution)
      .EndObject();
  return w.Take();
}

std::string NameJson(std::string_view name) {
  JsonWriter w(JsonWriter::Layout::kCompact);
  w.StartObject().Key("name").String(name).EndObject();
  return w.Take();
}

// The section trees a new bid section gets: template 1 for its income contracts, template 2 for
// its expenditure contracts, each under a top section named after the kind. Without a template a
// tree has one section below its top, so that contracts can be opened there.
std::vector<dao::SectionTreeSeed> SeedsFromTemplates() {
  lib::ItemSection templates = lib::NewItemSectionData();
  auto seed = [](std::int64_t treeType, std::string topName,
                 const std::vector<lib::ItemSectionTemplateTree>& list) {
    dao::SectionTreeSeed out{treeType, std::move(topName), {}};
    for (const auto& item : list) {
      models::CmTreeContracts row;
      row.TreeId = item.Id;
      row.ParentId = item.ParentId;
      row.Name = item.Name;
      row.Code2 = item.Code2;
      row.Depth = item.Depth;
      row.Serial = item.Serial;
      row.Attribution = item.Attribution;
      out.Sections.push_back(std::move(row));
    }
    if (out.Sections.empty()) {
      models::CmTreeContracts only;
      only.TreeId = 1;
      only.Name = "合同";
      only.Serial = 1;
      out.Sections.push_back(std::move(only));
    }
    return out;
  };
  return {seed(1, "收入合同", templates.TemplateList1),
          seed(2, "支出合同", templates.TemplateList2)};
}

}  // namespace

// ---- folder and bid-section tree

Result<viewmodels::LedgerTree> ledgerService::Tree(const LedgerCaller& caller) {
  viewmodels::LedgerTree tree;
  auto read = ledgerDao_.ReadTree(caller.ProjectId);
  if (read.err) {
    spdlog::error("ledger tree of project {}: {}", caller.ProjectId, read.err.Text());
    return {{}, Error::Internal("查询失败")};
  }
  tree.Nodes = std::move(read.value);
  const std::vector<TreeRow>& rows = tree.Nodes.Rows;
  std::vector<bool> kept(rows.size(), caller.IsAdmin);
  if (!caller.IsAdmin) {
    // The bid sections the caller may read and every folder above them.
    auto readable = ReadableBidsections(caller);
    if (readable.err) return {{}, readable.err};
    const std::set<std::int64_t> mine(readable.value->begin(), readable.value->end());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].IsFolder || !mine.count(rows[i].BidsectionId)) continue;
      for (std::optional<std::uint32_t> at = static_cast<std::uint32_t>(i); at && !kept[*at];
           at = IndexOf(rows, rows[*at].ParentId))
        kept[*at] = true;
    }
  }
  Nest(tree, kept);
  return {std::move(tree), {}};
}

Result<std::int64_t> ledgerService::CreateFolder(const LedgerCaller& caller,
                                                 const LedgerNodeRequest& request) {
  if (Error err = CheckName(request.Name)) return {0, err};
  if (request.ParentId.empty()) return {0, FieldError("parentId", "上级目录不能为空")};
  auto parent = web::GetDecryptId(request.ParentId);
  if (parent.err) return {0, Error::NotFound("未找到节点")};
  dao::LedgerHistoryEntry history = Entry(caller, "createFolder");
  history.After = NameJson(request.Name);
  return ledgerDao_.CreateFolder(caller.ProjectId, parent.value, request.Name, history);
}

Result<CreatedBidsectionIds> ledgerService::CreateBidsection(const LedgerCaller& caller,
                                                             const LedgerNodeRequest& request) {
  if (Error err = CheckName(request.Name)) return {{}, err};
  if (request.ParentId.empty()) return {{}, FieldError("parentId", "上级目录不能为空")};
  auto parent = web::GetDecryptId(request.ParentId);
  if (parent.err) return {{}, Error::NotFound("未找到节点")};
  dao::LedgerHistoryEntry history = Entry(caller, "createBidsection");
  history.After = NameJson(request.Name);
  auto created = ledgerDao_.CreateBidsection(caller.ProjectId, parent.value, request.Name,
                                             caller.AccountId, SeedsFromTemplates(), history);
  return {{created.value.NodeId, created.value.BidsectionId}, created.err};
}

Result<CmTree> ledgerService::NodeInProject(const LedgerCaller& caller,
                                            std::string_view encryptedId) {
  if (encryptedId.empty()) return {{}, FieldError("id", "节点ID不能为空")};
  auto id = web::GetDecryptId(encryptedId);
  if (id.err) return {{}, Error::NotFound("未找到节点")};
  CmTree node = treeDao_.Get(id.value, caller.ProjectId);
  if (node.Id == 0) return {{}, Error::NotFound("未找到节点")};
  return {node, {}};
}

Error ledgerService::RenameNode(const LedgerCaller& caller, const LedgerNodeRequest& request) {
  auto node = NodeInProject(caller, request.Id);
  if (node.err) return node.err;
  if (Error err = CheckName(request.Name)) return err;
  dao::LedgerHistoryEntry history = Entry(caller, "renameNode");
  history.NodeId = node.value.Id;
  history.BidsectionId = node.value.BidsectionId;
  history.Before = NameJson(node.value.Name);
  history.After = NameJson(request.Name);
  CmTree renamed;
  renamed.Id = node.value.Id;
  renamed.ProjectId = caller.ProjectId;
  renamed.BidsectionId = node.value.BidsectionId;
  renamed.Name = request.Name;
  return treeDao_.Rename(renamed, {"name"}, dao::HistoryStep(std::move(history)));
}

Error ledgerService::MoveNode(const LedgerCaller& caller, const LedgerNodeRequest& request) {
  auto node = NodeInProject(caller, request.Id);
  if (node.err) return node.err;
  if (request.FolderId.empty()) return FieldError("folderId", "目标目录不能为空");
  auto folderId = web::GetDecryptId(request.FolderId);
  if (folderId.err) return Error::NotFound("未找到节点");
  CmTree folder;  // the top of the tree: one level above the top-level nodes
  folder.ProjectId = caller.ProjectId;
  folder.Depth = -1;
  if (folderId.value != 0) {
    folder = treeDao_.Get(folderId.value, caller.ProjectId);
    if (folder.Id == 0) return Error::NotFound("未找到节点");
    if (folder.Isfolder != 1) return Error::Of("目标不是目录");
  }
  dao::LedgerHistoryEntry history = Entry(caller, "moveNode");
  history.NodeId = node.value.Id;
  history.BidsectionId = node.value.BidsectionId;
  history.Before = NodeJson(node.value);
  JsonWriter after(JsonWriter::Layout::kCompact);
  after.StartObject().Key("parentId").Int(folder.Id).EndObject();
  history.After = after.Take();
  return treeDao_.Move(node.value, folder, dao::HistoryStep(std::move(history)));
}

Error ledgerService::DeleteNode(const LedgerCaller& caller, const LedgerNodeRequest& request) {
  auto node = NodeInProject(caller, request.Id);
  if (node.err) return node.err;
  dao::LedgerHistoryEntry history = Entry(caller, "deleteNode");
  history.Before = NodeJson(node.value);
  return treeDao_.DeleteFolderAndBid(node.value.Id, caller.ProjectId, std::move(history));
}

Error ledgerService::RestoreNode(const LedgerCaller& caller, const LedgerNodeRequest& request) {
  if (request.Id.empty()) return FieldError("id", "节点ID不能为空");
  auto id = web::GetDecryptId(request.Id);
  if (id.err) return Error::NotFound("未找到节点");
  return ledgerDao_.RestoreNode(caller.ProjectId, id.value, Entry(caller, "restoreNode"));
}

}  // namespace cm::services
