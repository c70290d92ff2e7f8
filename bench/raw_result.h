#pragma once
// Every result column of a prepared statement bound as text into fixed buffers, as a store that
// copies each cell would read them: the raw C API side of the database floors.
#include <mysql.h>

#include <cstring>
#include <vector>

namespace cm::bench {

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
