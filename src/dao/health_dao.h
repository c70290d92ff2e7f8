#pragma once
// The readiness probe's database round trip.
#include "comm/error.h"
#include "datasource/dbhelper.h"

namespace cm::dao {

class HealthDao {
 public:
  explicit HealthDao(db::Engine& engine) : engine_(engine) {}
  // One trivial statement on a pooled connection.
  Error Ping();

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
