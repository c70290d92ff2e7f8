// The ledger's history, of one contract or of one bid section.
#include "services/ledger_service_impl.h"

namespace cm::services {

// page and pageSize are not checked here, unlike in the contract list, so they have to be in range
// on entry. They go back in the view as they came.
Result<viewmodels::LedgerHistoryView> ledgerService::History(const LedgerCaller& caller,
                                                             std::int64_t bidsectionId,
                                                             std::int64_t contractId,
                                                             std::int64_t page,
                                                             std::int64_t pageSize) {
  auto read = historyDao_.List(caller.ProjectId, bidsectionId, contractId, page, pageSize);
  if (read.err) return {{}, Error::Internal("查询失败")};
  viewmodels::LedgerHistoryView view;
  view.Total = read.value.Total;
  view.Page = page;
  view.PageSize = pageSize;
  // The fields are filled by position, so this order has to follow the item type's declaration.
  // The ids and the before and after texts are passed on as stored, with no encryption.
  for (const auto& row : read.value.Rows)
    view.Items.push_back({row.Id, row.Time, row.Entry.AccountId, row.Entry.Operation,
                          row.Entry.BidsectionId, row.Entry.ContractId, row.Entry.NodeId,
                          row.Entry.Before, row.Entry.After});
  return {std::move(view), {}};
}

}  // namespace cm::services
