#pragma once
// The schema's upgrade steps and their record. db/schema.sql creates a new database at the newest
// schema, but re-loading it on a database of an earlier release only adds missing tables: what a
// release adds to existing tables (columns, indexes, wider types) comes from these steps, which
// cm-admin migrate applies in version order and records in cm_schema_version.
#include <string>
#include <string_view>
#include <vector>

#include "comm/error.h"
#include "datasource/dbhelper.h"

namespace cm::dao {

struct SchemaStep {
  int Version = 0;
  std::string_view Description;
  std::vector<std::string_view> Statements;  // each one line, without the closing ';'
};

// Every step, by ascending version. A release's change to existing tables is one more entry at
// the end (and the same change in db/schema.sql). Each statement must be harmless on a database
// that already has what it adds (ADD ... IF NOT EXISTS, MODIFY to the same type, CREATE TABLE IF
// NOT EXISTS): a database loaded from the newest schema.sql takes every step, and a step that
// stopped half-way (DDL commits at once) is run whole again.
const std::vector<SchemaStep>& SchemaSteps();

class SchemaMigrationDao {
 public:
  explicit SchemaMigrationDao(db::Engine& engine) : engine_(engine) {}

  // The versions recorded as applied, ascending; none while cm_schema_version does not exist.
  // Reads only.
  Result<std::vector<int>> AppliedVersions();
  // Whether cm_schema_version exists.
  Result<bool> RecordTableExists();
  Error CreateRecordTable();
  // One statement of a step, as it stands.
  Error Run(std::string_view statement);
  // Records that every statement of step ran.
  Error Record(const SchemaStep& step);

  // The texts of the statements above, for a dry run to print (Record's with its values).
  static std::string_view CreateRecordTableStatement();
  static std::string RecordStatement(const SchemaStep& step);

 private:
  db::Engine& engine_;
};

}  // namespace cm::dao
