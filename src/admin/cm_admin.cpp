// cm-admin: checks the stored trees and the ledger roll-ups, and repairs what can be derived.
//   cm-admin check [--json]    one line per finding (or a JSON array); exit 0 clean, 1 findings,
//                              2 when the database cannot be read
//   cm-admin repair [--apply]  the plan of derived writes and what is left for a person; --apply
//                              writes the plan under the tree-edit lock, then checks again
//   cm-admin migrate [--dry-run]
//                              applies the schema steps the database has not recorded (see
//                              dao/schema_migration_dao.h); --dry-run prints their statements
// The database is the service's own: the same CM_DB_* settings.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conf/project.h"
#include "datasource/dbhelper.h"
#include "services/consistency_service.h"
#include "services/schema_migration_service.h"

namespace {

constexpr int kClean = 0;
constexpr int kFindings = 1;
constexpr int kUnreadable = 2;

int Usage() {
  std::cerr << "usage: cm-admin check [--json]\n"
               "       cm-admin repair [--apply]\n"
               "       cm-admin migrate [--dry-run]\n";
  return kUnreadable;
}

cm::db::EngineOptions EngineFromSettings() {
  const cm::conf::Settings& settings = cm::conf::Get();
  cm::db::EngineOptions options;
  options.host = settings.db.Host;
  options.port = static_cast<int>(settings.db.Port);
  options.user = settings.db.User;
  options.password = settings.db.Pwd;
  options.database = settings.db.Datebase;
  options.pool_size = settings.db_pool_size;
  options.connect_timeout_seconds = settings.db_timeout_seconds;
  options.read_timeout_seconds = settings.db_timeout_seconds;
  options.write_timeout_seconds = settings.db_timeout_seconds;
  options.log_statements = settings.log_sql;
  return options;
}

int Unreadable(const cm::Error& err) {
  std::cerr << "cm-admin: cannot read the database: " << err.Text() << "\n";
  return kUnreadable;
}

int Check(cm::services::ConsistencyService& service, bool json) {
  auto report = service.Check();
  if (report.err) return Unreadable(report.err);
  const auto& findings = report.value.Findings;
  if (json) {
    std::cout << cm::services::FindingsJson(findings);
  } else {
    for (const auto& f : findings) std::cout << cm::services::FindingLine(f) << "\n";
    std::cout << "cm-admin check: " << report.value.Sections << " sections, "
              << report.value.FolderNodes << " folder and bid-section nodes, "
              << report.value.Contracts << " contracts; " << findings.size() << " findings\n";
  }
  return findings.empty() ? kClean : kFindings;
}

int Repair(cm::services::ConsistencyService& service, bool apply) {
  auto report = service.Repair(apply);
  if (report.err) return Unreadable(report.err);
  const auto& planned = report.value.Planned;
  const auto& left = report.value.Left;
  std::cout << (apply ? "written" : "plan") << ": " << planned.size() << " derived values\n";
  for (const auto& f : planned) std::cout << "  " << cm::services::FindingLine(f) << "\n";
  std::cout << "left for a person to decide: " << left.size() << "\n";
  for (const auto& f : left) std::cout << "  " << cm::services::FindingLine(f) << "\n";
  if (apply) return Check(service, false);
  return planned.empty() && left.empty() ? kClean : kFindings;
}

// One line per step applied (with --dry-run: the statements, each ending with ';', and comment
// lines), then a closing line. Exit 0, or 2 when the database cannot be read or a statement fails.
int Migrate(bool dry_run) {
  cm::db::EngineOptions options = EngineFromSettings();
  // A step may rebuild a large table: wait for the server as long as that takes.
  options.read_timeout_seconds = 24 * 60 * 60;
  options.write_timeout_seconds = 24 * 60 * 60;
  cm::db::Engine engine(std::move(options));
  cm::services::SchemaMigrationService service(engine);
  auto plan = service.Plan();
  if (plan.err) return Unreadable(plan.err);
  const auto steps = [](int n) { return std::to_string(n) + (n == 1 ? " step" : " steps"); };
  if (plan.value.Pending.empty()) {
    std::cout << "cm-admin migrate: schema at version " << plan.value.Version;
    if (plan.value.Version > cm::services::NewestSchemaVersion()) {
      std::cout << ", newer than this cm-admin knows (" << cm::services::NewestSchemaVersion()
                << ")";
    } else {
      std::cout << ", the newest";
    }
    std::cout << "; nothing to apply\n";
    return kClean;
  }
  if (dry_run) {
    const auto planned = cm::services::SchemaMigrationService::Statements(plan.value);
    for (const auto& statement : planned.Setup) std::cout << statement << ";\n";
    for (const auto& step : planned.Steps) {
      std::cout << "-- version " << step.Step->Version << ": " << step.Step->Description << "\n";
      for (const auto& statement : step.Statements) std::cout << statement << ";\n";
    }
    std::cout << "-- cm-admin migrate --dry-run: " << steps(static_cast<int>(planned.Steps.size()))
              << " to apply, schema at version " << plan.value.Version << "; nothing written\n";
    return kClean;
  }
  auto report = service.Migrate(plan.value, [](const cm::dao::SchemaStep& step) {
    std::cout << "applied version " << step.Version << ": " << step.Description << std::endl;
  });
  std::cout << "cm-admin migrate: " << steps(report.value.Applied) << " applied, schema at version "
            << report.value.Version << std::endl;
  if (report.err) {
    std::cerr << "cm-admin migrate: ";
    if (report.value.FailedStep != nullptr) {
      std::cerr << "version " << report.value.FailedStep->Version << " ("
                << report.value.FailedStep->Description << ") ";
    }
    std::cerr << "failed on: " << report.value.FailedStatement << ";\n"
              << report.err.Text() << "\n";
    return kUnreadable;
  }
  return kClean;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty() || args.size() > 2) return Usage();
  const std::string_view command = args[0];
  const std::string_view option = args.size() == 2 ? args[1] : std::string_view();
  const bool isCheck = command == "check" && (option.empty() || option == "--json");
  const bool isRepair = command == "repair" && (option.empty() || option == "--apply");
  const bool isMigrate = command == "migrate" && (option.empty() || option == "--dry-run");
  if (!isCheck && !isRepair && !isMigrate) return Usage();

  if (cm::Error err = cm::conf::LoadDatabase()) {
    std::cerr << err.Text() << "\n";
    return kUnreadable;
  }
  if (isMigrate) return Migrate(option == "--dry-run");
  cm::db::Engine engine(EngineFromSettings());
  cm::services::ConsistencyService service(engine);
  return isCheck ? Check(service, option == "--json") : Repair(service, option == "--apply");
}
