#pragma once
// Membership of an account in a bid section.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/datetime.h"
#include "datasource/store.h"

namespace cm::models {

struct CmBidAccount {
  static constexpr std::string_view kTable = "cm_bid_account";
  static const std::vector<db::Column<CmBidAccount>>& Columns();

  std::int64_t Id = 0;
  std::int64_t BidsectionId = 0;
  std::int64_t ProjectId = 0;
  std::int64_t AccountId = 0;
};

}  // namespace cm::models
