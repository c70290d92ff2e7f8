#include "dao/tree_history_dao.h"

#include "comm/json_writer.h"
#include "datasource/store.h"

namespace cm::dao {

using models::CmTreeHistory;

std::string SectionHistoryText(const models::CmTreeContracts& section) {
  JsonWriter w(JsonWriter::Layout::kCompact);
  w.StartObject();
  w.Key("code").String(section.Code).Key("code2").String(section.Code2);
  w.Key("name").String(section.Name);
  w.EndObject();
  return w.Take();
}

std::string RemovedHistoryText(const models::CmTreeContracts& section,
                               const std::vector<std::string>& descendantCodes) {
  JsonWriter w(JsonWriter::Layout::kCompact);
  w.StartObject();
  w.Key("code").String(section.Code).Key("name").String(section.Name);
  w.Key("removed").StartArray().String(section.Code);
  for (const auto& code : descendantCodes) w.String(code);
  w.EndArray().EndObject();
  return w.Take();
}

std::string CreatedHistoryText(const std::vector<std::string>& codes) {
  JsonWriter w(JsonWriter::Layout::kCompact);
  w.StartObject().Key("codes").StartArray();
  for (const auto& code : codes) w.String(code);
  w.EndArray().Key("count").Int(static_cast<std::int64_t>(codes.size())).EndObject();
  return w.Take();
}

Error TreeHistoryDao::Append(db::Executor& tx, Actor actor, std::string_view operation,
                             std::int64_t sectionId, std::string before, std::string after) {
  CmTreeHistory entry;
  entry.CreateTime = DateTime::Now();
  entry.AccountId = actor.AccountId;
  entry.Operation = std::string(operation);
  entry.SectionId = sectionId;
  entry.BeforeData = std::move(before);
  entry.AfterData = std::move(after);
  return db::Insert(tx, entry);
}

Result<TreeHistoryDao::Page> TreeHistoryDao::List(std::optional<std::int64_t> sectionId,
                                                  std::int64_t page, std::int64_t pageSize) {
  std::vector<db::Cond> conds;
  if (sectionId) conds.push_back({"section_id = ?", {*sectionId}});
  auto total = db::Count<CmTreeHistory>(engine_, conds);
  if (total.err) return {{}, total.err};
  auto rows = db::Find<CmTreeHistory>(engine_, conds,
                                      db::ListOptions{"id desc", pageSize, (page - 1) * pageSize});
  if (rows.err) return {{}, rows.err};
  return {Page{std::move(rows.value), total.value}, {}};
}

}  // namespace cm::dao
