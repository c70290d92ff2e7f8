/*
 * Binds the ledger's requests, checks paging and writes its views as JSON. Each BindFields builds
 * its table of keys and members once, on the first call, and returns a reference to it. Most views
 * go member by member through JsonWriter, and numeric ids are encrypted at the moment they are
 * written. The tree is different: its text is assembled in one string by an iterative walk and
 * handed to the writer as a finished value, so its layout has to be kept in step by hand.
 */
#include "web/viewmodels/ledger.h"

#include <charconv>

#include "comm/json_parse.h"
#include "comm/money.h"
#include "web/utils/utils.h"
#include "web/viewmodels/tree_history.h"

namespace cm::viewmodels {

const std::vector<web::BindField<LedgerNodeRequest>>& LedgerNodeRequest::BindFields() {
  using T = LedgerNodeRequest;
  static const std::vector<web::BindField<T>> fields = {
      {"id", &T::Id}, {"parentId", &T::ParentId}, {"folderId", &T::FolderId}, {"name", &T::Name}};
  return fields;
}

const std::vector<web::BindField<LedgerMemberRequest>>& LedgerMemberRequest::BindFields() {
  using T = LedgerMemberRequest;
  static const std::vector<web::BindField<T>> fields = {{"bidsectionId", &T::BidsectionId},
                                                        {"accountId", &T::AccountId}};
  return fields;
}

const std::vector<web::BindField<LedgerContractRequest>>& LedgerContractRequest::BindFields() {
  using T = LedgerContractRequest;
  // The base table cannot be used as it is, because its entries point to members of Contracts. The
  // visit unpacks each member pointer, whatever its value type, and lets it convert to a pointer
  // into the derived struct. The 22 contract fields plus parentId give 23 entries, and a field
  // added to Contracts::BindFields appears here by itself.
  static const std::vector<web::BindField<T>> fields = [] {
    std::vector<web::BindField<T>> all;
    for (const auto& field : Contracts::BindFields())
      std::visit([&](auto member) { all.push_back({field.key, member}); }, field.member);
    all.push_back({"parentId", &T::ParentId});
    return all;
  }();
  return fields;
}

const std::vector<web::BindField<LedgerContractQuery>>& LedgerContractQuery::BindFields() {
  using T = LedgerContractQuery;
  static const std::vector<web::BindField<T>> fields = {{"bidsectionId", &T::BidsectionId},
                                                        {"contractsType", &T::ContractsType},
                                                        {"status", &T::Status},
                                                        {"year", &T::Year},
                                                        {"keyword", &T::Keyword},
                                                        {"page", &T::Page},
                                                        {"pageSize", &T::PageSize}};
  return fields;
}

const std::vector<web::BindField<LedgerLookup>>& LedgerLookup::BindFields() {
  using T = LedgerLookup;
  static const std::vector<web::BindField<T>> fields = {{"id", &T::Id},
                                                        {"bidsectionId", &T::BidsectionId},
                                                        {"contractId", &T::ContractId},
                                                        {"treeType", &T::TreeType},
                                                        {"page", &T::Page},
                                                        {"pageSize", &T::PageSize}};
  return fields;
}

const std::vector<web::BindField<LedgerReportQuery>>& LedgerReportQuery::BindFields() {
  using T = LedgerReportQuery;
  static const std::vector<web::BindField<T>> fields = {{"bidsectionId", &T::BidsectionId}};
  return fields;
}

const std::vector<web::BindField<LedgerMoneyRequest>>& LedgerMoneyRequest::BindFields() {
  using T = LedgerMoneyRequest;
  static const std::vector<web::BindField<T>> fields = {
      {"id", &T::Id},   {"contractId", &T::ContractId}, {"time", &T::Time}, {"price", &T::Price},
      {"way", &T::Way}, {"remarks", &T::Remarks}};
  return fields;
}

// The page is checked first, so page 0 with size 0 reports only the page. Sizes 1 and 100 both
// pass, and a default Error means success.
Error CheckPaging(std::int64_t page, std::int64_t pageSize) {
  if (page < 1) return Error::Of("page: 页码从1开始.");
  if (pageSize < 1 || pageSize > 100) return Error::Of("pageSize: 每页条数为1到100.");
  return {};
}

namespace {

void AppendId(std::string& out, std::int64_t id) {
  // Encrypted ids are base64url text: nothing in them needs escaping.
  out.push_back('"');
  web::AppendEncryptedId(out, id);
  out.push_back('"');
}

void AppendInt(std::string& out, std::int64_t value) {
  // The longest value, the smallest 64-bit integer, takes 20 characters with its sign, so 24
  // always suffice and to_chars cannot run out of room. It writes no terminator; the returned
  // pointer marks the end.
  char text[24];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void AppendCents(std::string& out, std::int64_t cents) {
  out.push_back('"');
  out += money::FormatCents(cents);
  out.push_back('"');
}

// The members of a node up to its children, each on a line of its own `level` deep.
void AppendMembers(std::string& out, const models::LedgerTreeRows& nodes,
                   const models::LedgerTreeRows::Row& node, std::size_t level) {
  bool first = true;
  // Takes the key already quoted and followed by colon and space, and puts a comma before each key
  // but the first. The value must be appended straight after the call.
  auto key = [&](std::string_view quotedKey) {
    if (!first) out.push_back(',');
    first = false;
    JsonWriter::AppendNewLine(out, level);
    out += quotedKey;
  };
  key("\"id\": ");
  AppendId(out, node.Id);
  key("\"parentId\": ");
  AppendId(out, node.ParentId);
  key("\"name\": ");
  // The name is free text and goes through the writer's quoting, unlike the ids, numbers and
  // amounts around it, which are appended directly.
  JsonWriter::AppendQuoted(out, nodes.NameOf(node));
  key("\"isfolder\": ");
  out.push_back(node.IsFolder ? '1' : '0');
  key("\"bidsectionId\": ");
  AppendId(out, node.BidsectionId);
  key("\"depth\": ");
  AppendInt(out, node.Depth);
  key("\"serial\": ");
  AppendInt(out, node.Serial);
  key("\"accounts\": ");
  AppendInt(out, node.Accounts);
  key("\"contracts\": ");
  AppendInt(out, node.Contracts);
  key("\"contractsIncome\": ");
  AppendCents(out, node.IncomeCents);
  key("\"contractsPay\": ");
  AppendCents(out, node.PayCents);
  key("\"contractsReturned\": ");
  AppendCents(out, node.ReturnedCents);
  key("\"contractsPaid\": ");
  AppendCents(out, node.PaidCents);
  // Ends after the key with no value: the caller must append the children array next, or the
  // object is incomplete.
  key("\"children\": ");
}

}  // namespace

// The bytes are those JsonWriter writes for the same calls (the tests pin them); a thousand nodes
// of fourteen members each are written here directly, the keys as fixed texts.
void WriteJson(JsonWriter& w, const LedgerTree& tree) {
  const models::LedgerTreeRows& nodes = tree.Nodes;
  // The array's elements are one level below the place it goes to.
  const std::size_t top = w.Depth() + 1;
  std::string out;
  // About 500 bytes a node; a member sees only some of the rows read.
  out.reserve(64 + (tree.Roots.size() + tree.Children.size()) * 512);
  out.push_back('[');
  // Depth first without recursion: each open node with its children and the next one to write.
  struct Open {
    // The start of the child list is kept beside the cursor because it answers two questions
    // later: whether a comma is due before the next child, and whether the list was empty.
    const std::uint32_t* first;
    const std::uint32_t* next;
    const std::uint32_t* end;
  };
  // Holds the path from the current root down to the node being written, so its size less one is
  // that node's depth. The child lists must form a tree; a cycle would keep the walk from ending.
  std::vector<Open> open;
  // A node `depth` below the roots stands 2 * depth levels below them (object, children array).
  auto start = [&](std::uint32_t index, std::size_t depth) {
    JsonWriter::AppendNewLine(out, top + 2 * depth);
    out.push_back('{');
    AppendMembers(out, nodes, nodes.Rows[index], top + 2 * depth + 1);
    out.push_back('[');
    // ChildrenAt needs one entry more than there are rows, since the last row reads index + 1 as
    // well. With offsets 0, 2, 2 the first node owns Children[0] and Children[1], and the second
    // owns none, so its first and end are equal.
    const std::uint32_t* first = tree.Children.data() + tree.ChildrenAt[index];
    open.push_back({first, first, tree.Children.data() + tree.ChildrenAt[index + 1]});
  };
  for (std::size_t r = 0; r < tree.Roots.size(); ++r) {
    if (r > 0) out.push_back(',');
    start(tree.Roots[r], 0);
    // Runs until the whole subtree of this root is closed, so the stack is empty again before the
    // next root starts at depth 0.
    while (!open.empty()) {
      Open& at = open.back();
      const std::size_t depth = open.size() - 1;
      if (at.next != at.end) {
        if (at.next != at.first) out.push_back(',');
        // The child index is read and the cursor advanced before start runs. Inside it, push_back
        // may move the vector's storage and leave the reference dangling, so at must not be used
        // after this call; continue fetches it anew.
        start(*at.next++, depth + 1);
        continue;
      }
      // A node without children gets its brackets side by side as []. Otherwise the closing
      // bracket lines up with the node's members: with top 2, a root's brace stands at level 2,
      // its members and this bracket at 3, and its children's braces at 4.
      if (at.first != at.end) JsonWriter::AppendNewLine(out, top + 2 * depth + 1);
      out.push_back(']');
      JsonWriter::AppendNewLine(out, top + 2 * depth);
      out.push_back('}');
      open.pop_back();
    }
  }
  // The closing bracket returns to the level of the writer itself, one above the roots. Without
  // roots the result is just [].
  if (!tree.Roots.empty()) JsonWriter::AppendNewLine(out, top - 1);
  out.push_back(']');
  w.RawValue(out);
}

namespace {

void WriteRights(JsonWriter& w, const Rights& rights) {
  w.StartObject();
  w.Key("access").Int(rights.Access);
  w.Key("add").Int(rights.Add);
  w.Key("delete").Int(rights.Delete);
  w.EndObject();
}

}  // namespace

void WriteJson(JsonWriter& w, const PermissionSet& set) {
  w.StartObject();
  w.Key("contract");
  WriteRights(w, set.Contract);
  w.Key("quality");
  WriteRights(w, set.Quality);
  w.Key("safe");
  WriteRights(w, set.Safe);
  w.EndObject();
}

// The three areas stand beside accountId, account and name rather than in an object of their own.
// They repeat the keys of the PermissionSet writer, so an area added there has to be added here
// too.
void WriteJson(JsonWriter& w, const LedgerMember& member) {
  w.StartObject();
  w.Key("accountId").String(web::EncryptId(member.AccountId));
  w.Key("account").String(member.Account);
  w.Key("name").String(member.Name);
  w.Key("contract");
  WriteRights(w, member.Permissions.Contract);
  w.Key("quality");
  WriteRights(w, member.Permissions.Quality);
  w.Key("safe");
  WriteRights(w, member.Permissions.Safe);
  w.EndObject();
}

// The contract's ids are written as they stand, so whoever fills the view must have encrypted them
// already. Both extra members join the contract's own object.
void WriteJson(JsonWriter& w, const LedgerContractView& view) {
  w.StartObject();
  WriteContractFields(w, view.Contract);
  w.Key("sectionCode").String(view.SectionCode);
  w.Key("remaining").String(view.Remaining);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const LedgerContractPage& page) {
  w.StartObject();
  w.Key("total").Int(page.Total);
  w.Key("page").Int(page.Page);
  w.Key("pageSize").Int(page.PageSize);
  w.Key("items").StartArray();
  for (const auto& item : page.Items) WriteJson(w, item);
  w.EndArray();
  w.EndObject();
}

void WriteJson(JsonWriter& w, const LedgerHistoryView& page) {
  w.StartObject();
  w.Key("total").Int(page.Total);
  w.Key("page").Int(page.Page);
  w.Key("pageSize").Int(page.PageSize);
  w.Key("items").StartArray();
  for (const auto& item : page.Items) {
    w.StartObject();
    w.Key("id").String(web::EncryptId(item.Id));
    w.Key("time").String(item.Time);
    w.Key("accountId").String(web::EncryptId(item.AccountId));
    w.Key("operation").String(item.Operation);
    w.Key("bidsectionId").String(web::EncryptId(item.BidsectionId));
    w.Key("contractId").String(web::EncryptId(item.ContractId));
    w.Key("nodeId").String(web::EncryptId(item.NodeId));
    // The recorded states are JSON text or empty, so they go to WriteRecorded instead of String,
    // which would turn a recorded object into one quoted text.
    w.Key("before");
    WriteRecorded(w, item.Before);
    w.Key("after");
    WriteRecorded(w, item.After);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

void WriteJson(JsonWriter& w, const LedgerMoneyPage& page) {
  w.StartObject();
  w.Key("total").Int(page.Total);
  w.Key("page").Int(page.Page);
  w.Key("pageSize").Int(page.PageSize);
  w.Key("items").StartArray();
  for (const auto& item : page.Items) {
    w.StartObject();
    w.Key("id").String(web::EncryptId(item.Id));
    w.Key("contractId").String(web::EncryptId(item.ContractId));
    w.Key("time").String(item.Time);
    w.Key("price").String(item.Price);
    w.Key("way").String(item.Way);
    w.Key("remarks").String(item.Remarks);
    w.Key("createUser").String(item.CreateUser);
    w.Key("accountId").String(web::EncryptId(item.AccountId));
    w.Key("annexes").Int(item.Annexes);
    w.Key("createTime").String(item.CreateTime);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

// The key of the first member is data: TotalKey "paid" with Total "300.00" gives "paid": "300.00".
// It must be set, and must differ from the three fixed keys, or the object would hold a key twice.
void WriteJson(JsonWriter& w, const LedgerMoneyState& state) {
  w.StartObject();
  w.Key(state.TotalKey).String(state.Total);
  w.Key("status").Int(state.Status);
  w.Key("locking").Int(state.Locking);
  w.Key("remaining").String(state.Remaining);
  w.EndObject();
}

// Nothing is computed here: totals, remaining amounts and the over and mismatch flags are written
// as the report holds them, in the order of its vectors. Whoever builds the report must keep a
// section's totals in agreement with its contracts.
void WriteJson(JsonWriter& w, const LedgerReport& report) {
  w.StartObject();
  w.Key("bidsections").StartArray();
  for (const LedgerReportBidsection& bid : report.Bidsections) {
    w.StartObject();
    w.Key("bidsectionId").String(web::EncryptId(bid.Id));
    w.Key("name").String(bid.Name);
    w.Key("totals").StartArray();
    for (const LedgerReportTotal& t : bid.Totals) {
      w.StartObject();
      w.Key("contractsType").Int(t.ContractsType);
      w.Key("count").Int(t.Count);
      w.Key("price").String(t.Price);
      w.Key("settled").String(t.Settled);
      w.Key("remaining").String(t.Remaining);
      w.EndObject();
    }
    w.EndArray();
    w.Key("contracts").StartArray();
    for (const LedgerReportContract& c : bid.Contracts) {
      w.StartObject();
      w.Key("id").String(web::EncryptId(c.Id));
      w.Key("contractsType").Int(c.ContractsType);
      w.Key("code").String(c.Code);
      w.Key("name").String(c.Name);
      w.Key("price").String(c.Price);
      w.Key("returned").String(c.Returned);
      w.Key("paid").String(c.Paid);
      w.Key("remaining").String(c.Remaining);
      w.Key("status").Int(c.Status);
      w.Key("over").Bool(c.Over);
      w.Key("mismatch").Bool(c.Mismatch);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

}  // namespace cm::viewmodels
