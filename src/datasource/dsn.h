#pragma once
// The connection text of the database profile, "user:password@tcp(host:port)/database?params",
// and its reading back into engine options. Private to the datasource layer.
#include <string>
#include <string_view>

#include "comm/error.h"
#include "conf/db.h"
#include "datasource/dbhelper.h"

namespace cm::db {

std::string BuildDsn(const conf::DbConfig& profile);

// Host, port, user, password and database from a connection text; other options keep their
// defaults. Error texts describe the fault without repeating the text (it holds the password).
Result<EngineOptions> ParseDsn(std::string_view dsn);

}  // namespace cm::db
