/*
 * Binds, checks and writes contracts. BindFields ties each JSON key to a member, each Validate
 * method runs its own rule set over the object, and WriteContractFields puts the same keys out
 * again. The binding table and the rule sets are function-local statics, built on the first call
 * and reused afterwards. Key texts stand separately in the table, the rules and the writer, so a
 * renamed key has to change in each.
 */
#include "web/viewmodels/contract.h"

namespace cm::viewmodels {

using T = Contracts;

const std::vector<web::BindField<Contracts>>& Contracts::BindFields() {
  static const std::vector<web::BindField<T>> fields = {
      {"id", &T::Id},
      {"treeId", &T::TreeId},
      {"contractsType", &T::ContractsType},
      {"projectId", &T::ProjectId},
      {"bidsectionId", &T::BidsectionId},
      {"name", &T::Name},
      {"code", &T::Code},
      {"price", &T::Price},
      {"returned", &T::Returned},
      {"paid", &T::Paid},
      {"status", &T::Status},
      {"locking", &T::Locking},
      {"createTime", &T::CreateTime},
      {"updateTime", &T::UpdateTime},
      {"content", &T::Content},
      {"partyA", &T::PartyA},
      {"partyASigner", &T::PartyASigner},
      {"partyB", &T::PartyB},
      {"partyBSigner", &T::PartyBSigner},
      {"signerTime", &T::SignerTime},
      {"remarks", &T::Remarks},
      {"treeType", &T::TreeType},
  };
  return fields;
}

namespace {

web::FieldRules<T> Required(std::string_view key, std::string T::*member,
                            std::string_view message) {
  return {key, member, {web::Rule::Required(message)}};
}

// These rules are shared by several rule sets. They are namespace-level objects built at program
// start, so no Validate method may run from another file's static initializer, where they might
// not exist yet.
const web::FieldRules<T> kTreeId = Required("treeId", &T::TreeId, "项目节ID不能为空");
const web::FieldRules<T> kBidsectionId =
    Required("bidsectionId", &T::BidsectionId, "标段ID不能为空");
const web::FieldRules<T> kName = Required("name", &T::Name, "名称不能为空");
const web::FieldRules<T> kPrice = Required("price", &T::Price, "合同金额不能为空");

}  // namespace

Error Contracts::ValidateAdd() const {
  static const web::RuleSet<T> rules = {
      kTreeId, kBidsectionId, Required("code", &T::Code, "合同编号不能为空"), kName, kPrice};
  return web::Validate(*this, rules);
}

// Asks for what ValidateAdd does except code, and also for content, both parties with their
// signers, and the signing date. An object that passes ValidateAdd can therefore still fail here.
Error Contracts::ValidateEdi() const {
  static const web::RuleSet<T> rules = {
      kTreeId,
      kBidsectionId,
      kName,
      Required("content", &T::Content, "合同内容不能为空"),
      kPrice,
      Required("partyA", &T::PartyA, "甲方名称不能为空"),
      Required("partyASigner", &T::PartyASigner, "甲方签约人不能为空"),
      Required("partyB", &T::PartyB, "乙方不能为空"),
      Required("partyBSigner", &T::PartyBSigner, "乙方签约人不能为空"),
      Required("signerTime", &T::SignerTime, "合同签约日期不能为空"),
  };
  return web::Validate(*this, rules);
}

Error Contracts::ValidateDel() const {
  static const web::RuleSet<T> rules = {Required("id", &T::Id, "合同ID不能为空"), kTreeId,
                                        kBidsectionId};
  return web::Validate(*this, rules);
}

Error Contracts::ValidateBidsectionId() const {
  static const web::RuleSet<T> rules = {kBidsectionId};
  return web::Validate(*this, rules);
}

void WriteJson(JsonWriter& w, const Contracts& c) {
  w.StartObject();
  WriteContractFields(w, c);
  w.EndObject();
}

// Needs an object already open in w and leaves it open, so that the ledger's contract view can
// append its own members. Ids are written as held, without encryption.
void WriteContractFields(JsonWriter& w, const Contracts& c) {
  w.Key("id").String(c.Id);
  w.Key("treeId").String(c.TreeId);
  w.Key("contractsType").Int(c.ContractsType);
  w.Key("projectId").String(c.ProjectId);
  w.Key("bidsectionId").String(c.BidsectionId);
  w.Key("name").String(c.Name);
  w.Key("code").String(c.Code);
  w.Key("price").String(c.Price);
  w.Key("returned").String(c.Returned);
  w.Key("paid").String(c.Paid);
  w.Key("status").Int(c.Status);
  w.Key("locking").Int(c.Locking);
  w.Key("createTime").String(c.CreateTime);
  w.Key("updateTime").String(c.UpdateTime);
  w.Key("content").String(c.Content);
  w.Key("partyA").String(c.PartyA);
  w.Key("partyASigner").String(c.PartyASigner);
  w.Key("partyB").String(c.PartyB);
  w.Key("partyBSigner").String(c.PartyBSigner);
  w.Key("signerTime").String(c.SignerTime);
  w.Key("remarks").String(c.Remarks);
  w.Key("treeType").Int(c.TreeType);
}

}  // namespace cm::viewmodels
