#include "web/viewmodels/ledger.h"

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

Error CheckPaging(std::int64_t page, std::int64_t pageSize) {
  if (page < 1) return Error::Of("page: 页码从1开始.");
  if (pageSize < 1 || pageSize > 100) return Error::Of("pageSize: 每页条数为1到100.");
  return {};
}

namespace {

// A node under the parent whose encrypted id is parentId: each id is encrypted once per answer.
void WriteNode(JsonWriter& w, const LedgerNode& node, const std::string& parentId) {
  const std::string id = web::EncryptId(node.Id);
  w.StartObject();
  w.Key("id").String(id);
  w.Key("parentId").String(parentId);
  w.Key("name").String(node.Name);
  w.Key("isfolder").Int(node.IsFolder ? 1 : 0);
  w.Key("bidsectionId").String(web::EncryptId(node.BidsectionId));
  w.Key("depth").Int(node.Depth);
  w.Key("serial").Int(node.Serial);
  w.Key("accounts").Int(node.Accounts);
  w.Key("contracts").Int(node.Contracts);
  w.Key("contractsIncome").String(money::FormatCents(node.IncomeCents));
  w.Key("contractsPay").String(money::FormatCents(node.PayCents));
  w.Key("contractsReturned").String(money::FormatCents(node.ReturnedCents));
  w.Key("contractsPaid").String(money::FormatCents(node.PaidCents));
  w.Key("children").StartArray();
  for (const LedgerNode& child : node.Children) WriteNode(w, child, id);
  w.EndArray();
  w.EndObject();
}

}  // namespace

void WriteJson(JsonWriter& w, const LedgerNode& node) {
  WriteNode(w, node, web::EncryptId(node.ParentId));
}

Rights RightsOf(std::string_view permissionText) {
  Rights rights;
  SmallJsonDocument doc;
  if (ParseJson(permissionText, doc) || !doc.IsObject()) return rights;
  auto read = [&](const char* key, std::int64_t& out) {
    auto found = doc.FindMember(key);
    if (found != doc.MemberEnd() && found->value.IsInt64()) out = found->value.GetInt64();
  };
  read("access", rights.Access);
  read("add", rights.Add);
  read("delete", rights.Delete);
  return rights;
}

std::string PermissionText(const Rights& rights) {
  JsonWriter w(JsonWriter::Layout::kCompact);
  w.StartObject()
      .Key("access")
      .Int(rights.Access)
      .Key("add")
      .Int(rights.Add)
      .Key("delete")
      .Int(rights.Delete)
      .EndObject();
  return w.Take();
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

void WriteJson(JsonWriter& w, const LedgerMoneyState& state) {
  w.StartObject();
  w.Key(state.TotalKey).String(state.Total);
  w.Key("status").Int(state.Status);
  w.Key("locking").Int(state.Locking);
  w.Key("remaining").String(state.Remaining);
  w.EndObject();
}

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
