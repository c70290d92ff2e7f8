// The section service's reading of the tree history, and restoring what a deletion removed.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>

#include "services/contract_service_impl.h"
#include "web/utils/binding.h"
#include "web/utils/utils.h"

namespace cm::services {

namespace {
// Callers cannot choose the page size; it is sent back in the answer so that a client can work out
// the page count from Total.
constexpr std::int64_t kHistoryPageSize = 20;
}  // namespace

// The empty operation passed on here means no filter, so both overloads share one path.
Result<viewmodels::TreeHistoryPage> contractService::GetSectionHistory(std::string_view encryptedId,
                                                                       std::int64_t page) {
  return GetSectionHistory(encryptedId, {}, page);
}

Result<viewmodels::TreeHistoryPage> contractService::GetSectionHistory(std::string_view encryptedId,
                                                                       std::string_view operation,
                                                                       std::int64_t page) {
  // Unset means the whole tree. An id that decrypts to 0 still sets it and filters by 0, so the
  // two cases must stay apart.
  std::optional<std::int64_t> section;
  if (!encryptedId.empty()) {
    auto treeId = web::GetDecryptId(encryptedId);
    if (treeId.err) return {{}, treeId.err};
    section = treeId.value;
  }
  viewmodels::TreeHistoryPage answer;
  // A page of 0 or -3 becomes 1, and the answer carries the corrected number, the same one the
  // query uses.
  answer.Page = std::max<std::int64_t>(page, 1);
  answer.PageSize = kHistoryPageSize;
  auto read = treeHistoryDao_.List(section, operation, answer.Page, kHistoryPageSize);
  if (read.err) return {{}, Error::Of("查询失败")};
  answer.Total = read.value.Total;
  answer.List.reserve(read.value.Rows.size());
  // The rows are taken by non-const reference so that their texts can be moved out instead of
  // copied.
  for (auto& row : read.value.Rows) {
    viewmodels::TreeHistoryEntry entry;
    entry.Time = row.CreateTime.ToString();
    entry.AccountId = web::EncryptId(row.AccountId);
    entry.Operation = std::move(row.Operation);
    entry.SectionId = web::EncryptId(row.SectionId);
    entry.Before = std::move(row.BeforeData);
    entry.After = std::move(row.AfterData);
    // The test reads entry.Operation because row.Operation has been moved from by now. Entries of
    // other operations get no HistoryId, which is what a restore request must send back.
    if (entry.Operation == "delete") {
      entry.HistoryId = web::EncryptId(row.Id);
      // Restorable holds plain row ids, so the lookup uses row.Id and not the encrypted form.
      entry.Restorable = read.value.Restorable.count(row.Id) != 0;
    }
    answer.List.push_back(std::move(entry));
  }
  return {std::move(answer), {}};
}

Result<viewmodels::TreeRestoreRequest> contractService::ValidRuleSectionRestore(
    const http::Context& ctx) {
  viewmodels::TreeRestoreRequest request;
  if (Error err = web::ReadJson(ctx, request)) {
    spdlog::error("folder-ValidRule-ReadForm转换异常, error= {}", err.Text());
    return {std::move(request), Error::Of("解析参数出错")};
  }
  // Only presence is checked here; an id that cannot be decrypted is refused later, in
  // SectionRestore.
  if (request.HistoryId.empty()) {
    spdlog::error("参数验证错误, error= historyId: 历史记录ID不能为空.");
    return {std::move(request), Error::Of("历史记录ID不能为空")};
  }
  return {std::move(request), {}};
}

Result<viewmodels::RestoredSection> contractService::SectionRestore(
    std::string_view encryptedHistoryId, Actor actor) {
  auto historyId = web::GetDecryptId(encryptedHistoryId);
  if (historyId.err) return {{}, historyId.err};
  // The store's own error reaches the caller, unlike the history listing, which replaces it with a
  // general message.
  auto restored = treeContractDao_.RestoreDeleted(historyId.value, actor);
  if (restored.err) return {{}, restored.err};
  return {{web::EncryptId(restored.value.TreeId), std::move(restored.value.Code)}, {}};
}

}  // namespace cm::services
