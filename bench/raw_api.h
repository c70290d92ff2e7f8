#pragma once
// The raw MariaDB C API side of the database floors: a connection and prepared statements that
// close themselves, and result columns bound as text into fixed buffers, as a store that copies
// each cell would read them. Failures end the benchmark with "<program>: <what>: <message>".
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "datasource/dbhelper.h"

namespace cm::bench {

struct CloseMysql {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
struct CloseStmt {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using RawConnection = std::unique_ptr<MYSQL, CloseMysql>;
using RawStatement = std::unique_ptr<MYSQL_STMT, CloseStmt>;

[[noreturn]] inline void RawFail(const char* program, const char* what, const char* message) {
  std::fprintf(stderr, "%s: %s: %s\n", program, what, message);
  std::exit(1);
}

// A TCP connection in utf8mb4 to the database the options name.
inline RawConnection RawConnect(const char* program, const db::EngineOptions& o) {
  RawConnection db(mysql_init(nullptr));
  const unsigned int tcp = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(db.get(), MYSQL_OPT_PROTOCOL, &tcp);
  mysql_optionsv(db.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(db.get(), o.host.c_str(), o.user.c_str(), o.password.c_str(),
                          o.database.c_str(), static_cast<unsigned int>(o.port), nullptr, 0))
    RawFail(program, "connect", mysql_error(db.get()));
  return db;
}

inline RawStatement RawPrepare(const char* program, MYSQL* db, std::string_view sql) {
  RawStatement stmt(mysql_stmt_init(db));
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0)
    RawFail(program, "prepare", mysql_stmt_error(stmt.get()));
  return stmt;
}

struct TextResult {
  std::vector<MYSQL_BIND> binds;
  std::vector<std::vector<char>> buffers;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;

  // Binds the columns of stmt; false when the library refuses the binding.
  bool Bind(MYSQL_STMT* stmt, std::size_t buffer_size) {
    const unsigned int columns = mysql_stmt_field_count(stmt);
    binds.assign(columns, MYSQL_BIND{});
    buffers.assign(columns, std::vector<char>(buffer_size));
    lengths.assign(columns, 0);
    nulls.assign(columns, 0);
    for (unsigned int i = 0; i < columns; ++i) {
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      binds[i].buffer = buffers[i].data();
      binds[i].buffer_length = buffers[i].size();
      binds[i].length = &lengths[i];
      binds[i].is_null = &nulls[i];
    }
    return mysql_stmt_bind_result(stmt, binds.data()) == 0;
  }
};

}  // namespace cm::bench
