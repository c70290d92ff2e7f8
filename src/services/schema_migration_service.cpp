/*
 * Compares the schema steps built into the program with the versions recorded in the database and
 * runs the missing ones. Plan reads the state; its result is then listed as text by Statements or
 * executed by Migrate. Both follow the same order, the record table first and then each step's
 * statements followed by its record, so a change to one must be made in the other. A plan points
 * into the list behind dao::SchemaSteps and holds no copies of the steps.
 */
#include "services/schema_migration_service.h"

#include <algorithm>
#include <string>
#include <utility>

namespace cm::services {

int NewestSchemaVersion() {
  const auto& steps = dao::SchemaSteps();
  return steps.empty() ? 0 : steps.back().Version;
}

Result<MigrationPlan> SchemaMigrationService::Plan() {
  MigrationPlan plan;
  auto exists = dao_.RecordTableExists();
  if (exists.err) return {{}, exists.err};
  plan.RecordTableExists = exists.value;
  auto applied = dao_.AppliedVersions();
  if (applied.err) return {{}, applied.err};
  const std::vector<int>& versions = applied.value;
  if (!versions.empty()) plan.Version = versions.back();
  // Every step not recorded, not only those above the highest recorded: a database can have
  // taken a later step from a build that lacked an earlier one.
  for (const auto& step : dao::SchemaSteps()) {
    // The search, like versions.back() above, needs the versions in ascending order. With 1, 2 and
    // 4 recorded out of steps 1 to 4, Version is 4 and step 3 alone is pending.
    if (!std::binary_search(versions.begin(), versions.end(), step.Version)) {
      plan.Pending.push_back(&step);
    }
  }
  return {std::move(plan), {}};
}

PlannedStatements SchemaMigrationService::Statements(const MigrationPlan& plan) {
  PlannedStatements planned;
  if (!plan.RecordTableExists && !plan.Pending.empty()) {
    planned.Setup.emplace_back(dao::SchemaMigrationDao::CreateRecordTableStatement());
  }
  for (const dao::SchemaStep* step : plan.Pending) {
    PlannedStep one{step, {}};
    for (std::string_view statement : step->Statements) one.Statements.emplace_back(statement);
    one.Statements.push_back(dao::SchemaMigrationDao::RecordStatement(*step));
    planned.Steps.push_back(std::move(one));
  }
  return planned;
}

Result<MigrationReport> SchemaMigrationService::Migrate(
    const MigrationPlan& plan, const std::function<void(const dao::SchemaStep&)>& applied) {
  MigrationReport report;
  report.Version = plan.Version;
  if (plan.Pending.empty()) return {report, {}};
  if (!plan.RecordTableExists) {
    if (Error err = dao_.CreateRecordTable()) {
      // FailedStep stays null here, which tells this failure from one inside a step.
      report.FailedStatement = dao::SchemaMigrationDao::CreateRecordTableStatement();
      return {std::move(report), err};
    }
  }
  for (const dao::SchemaStep* step : plan.Pending) {
    for (std::string_view statement : step->Statements) {
      if (Error err = dao_.Run(statement)) {
        report.FailedStep = step;
        report.FailedStatement = statement;
        return {std::move(report), err};
      }
    }
    if (Error err = dao_.Record(*step)) {
      report.FailedStep = step;
      report.FailedStatement = dao::SchemaMigrationDao::RecordStatement(*step);
      return {std::move(report), err};
    }
    ++report.Applied;
    // Filling a gap must not lower the version: with 4 recorded, applying step 3 still reports 4.
    report.Version = std::max(report.Version, step->Version);
    if (applied) applied(*step);
  }
  return {std::move(report), {}};
}

}  // namespace cm::services
