// The section service's reading of the tree history.
#include <algorithm>
#include <optional>

#include "services/contract_service_impl.h"
#include "web/utils/utils.h"

namespace cm::services {

namespace {
constexpr std::int64_t kHistoryPageSize = 20;
}  // namespace

Result<viewmodels::TreeHistoryPage> contractService::GetSectionHistory(std::string_view encryptedId,
                                                                       std::int64_t page) {
  std::optional<std::int64_t> section;
  if (!encryptedId.empty()) {
    auto treeId = web::GetDecryptId(encryptedId);
    if (treeId.err) return {{}, treeId.err};
    section = treeId.value;
  }
  viewmodels::TreeHistoryPage answer;
  answer.Page = std::max<std::int64_t>(page, 1);
  answer.PageSize = kHistoryPageSize;
  auto read = treeHistoryDao_.List(section, answer.Page, kHistoryPageSize);
  if (read.err) return {{}, Error::Of("查询失败")};
  answer.Total = read.value.Total;
  answer.List.reserve(read.value.Rows.size());
  for (auto& row : read.value.Rows) {
    viewmodels::TreeHistoryEntry entry;
    entry.Time = row.CreateTime.ToString();
    entry.AccountId = web::EncryptId(row.AccountId);
    entry.Operation = std::move(row.Operation);
    entry.SectionId = web::EncryptId(row.SectionId);
    entry.Before = std::move(row.BeforeData);
    entry.After = std::move(row.AfterData);
    answer.List.push_back(std::move(entry));
  }
  return {std::move(answer), {}};
}

}  // namespace cm::services
