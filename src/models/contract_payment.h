/*
 * Gives a payment record its fields and its column table through a base template that takes the
 * record itself as parameter. The member pointers are written against Record, so Record has to
 * inherit from ContractPayment<Record> for them to resolve.
 */
#pragma once
// One payment on a contract. Payments received (cm_contracts_return) and payments made
// (cm_contracts_paid) have exactly the same columns; each record adds only its table name.
#include <cstdint>
#include <string>
#include <vector>

#include "comm/datetime.h"
#include "datasource/store.h"

namespace cm::models {

template <class Record>
struct ContractPayment {
  std::int64_t Id = 0;
  std::int64_t ContractsId = 0;
  std::int64_t ProjectId = 0;
  std::int64_t BidsectionId = 0;
  std::int64_t TreeId = 0;
  DateTime Time;
  std::string Price;
  std::string Way;
  std::string CreateUser;
  std::int64_t AccountId = 0;
  std::string Remarks;
  std::int64_t Annexes = 0;
  DateTime CreateTime;
  DateTime UpdateTime;

  // The body is instantiated only when it is used, by which time Record is complete; naming its
  // members any earlier, while it is still inheriting, would not compile.
  static const std::vector<db::Column<Record>>& Columns() {
    using K = db::ColumnKind;
    // One table exists per Record, built on first use, so the returned reference stays valid for
    // the program's life.
    static const std::vector<db::Column<Record>> columns = {
        {"id", &Record::Id, K::kInt, db::kAutoIncrement},
        {"contracts_id", &Record::ContractsId, K::kInt, db::kNone},
        {"project_id", &Record::ProjectId, K::kInt, db::kNone},
        {"bidsection_id", &Record::BidsectionId, K::kInt, db::kNone},
        {"tree_id", &Record::TreeId, K::kInt, db::kNone},
        {"time", &Record::Time, K::kTime, db::kNullable},
        {"price", &Record::Price, K::kAmount, db::kNone},
        {"way", &Record::Way, K::kText, db::kNone},
        {"create_user", &Record::CreateUser, K::kText, db::kNone},
        {"account_id", &Record::AccountId, K::kInt, db::kNone},
        {"remarks", &Record::Remarks, K::kText, db::kNone},
        {"annexes", &Record::Annexes, K::kInt, db::kNone},
        {"create_time", &Record::CreateTime, K::kTime, db::kNullable},
        {"update_time", &Record::UpdateTime, K::kTime, db::kHasDefault},
    };
    return columns;
  }
};

}  // namespace cm::models
