#pragma once
// Brings a database of an earlier release to the newest schema: the steps not yet recorded in
// cm_schema_version, in version order, each recorded as soon as its statements ran (DDL commits at
// once, so a step cannot share a transaction with its record). A failed step stops the run; the
// next run starts again at that step.
#include <functional>
#include <string>
#include <vector>

#include "comm/error.h"
#include "dao/schema_migration_dao.h"

namespace cm::services {

struct MigrationPlan {
  int Version = 0;  // the highest version recorded (0: none)
  bool RecordTableExists = false;
  std::vector<const dao::SchemaStep*> Pending;  // the steps not recorded, by version
};

// The statements that Migrate runs for plan, in order (without the closing ';').
struct PlannedStep {
  const dao::SchemaStep* Step = nullptr;
  std::vector<std::string> Statements;  // the step's own, then its record
};
struct PlannedStatements {
  std::vector<std::string> Setup;  // the record table, when it is missing
  std::vector<PlannedStep> Steps;
};

struct MigrationReport {
  int Applied = 0;  // steps applied and recorded by this run
  int Version = 0;  // the highest version recorded after it
  // When the run stopped: the step and the statement that failed (the error is the result's).
  const dao::SchemaStep* FailedStep = nullptr;
  std::string FailedStatement;
};

// The newest version this build knows.
int NewestSchemaVersion();

class SchemaMigrationService {
 public:
  explicit SchemaMigrationService(db::Engine& engine) : dao_(engine) {}

  // What a run would do now. Reads only.
  Result<MigrationPlan> Plan();
  static PlannedStatements Statements(const MigrationPlan& plan);
  // Applies plan's pending steps; applied(step) after each one is recorded. On an error the
  // report still says what was applied and which statement failed.
  Result<MigrationReport> Migrate(const MigrationPlan& plan,
                                  const std::function<void(const dao::SchemaStep&)>& applied);

 private:
  dao::SchemaMigrationDao dao_;
};

}  // namespace cm::services
