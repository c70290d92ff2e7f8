// cm-admin: checks the stored trees and the ledger roll-ups, and repairs what can be derived.
//   cm-admin check [--json]    one line per finding (or a JSON array); exit 0 clean, 1 findings,
//                              2 when the database cannot be read
//   cm-admin repair [--apply]  the plan of derived writes and what is left for a person; --apply
//                              writes the plan under the tree-edit lock, then checks again
// The database is the service's own: the same CM_DB_* settings.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "conf/project.h"
#include "datasource/dbhelper.h"
#include "services/consistency_service.h"

namespace {

constexpr int kClean = 0;
constexpr int kFindings = 1;
constexpr int kUnreadable = 2;

int Usage() {
  std::cerr << "usage: cm-admin check [--json]\n"
               "       cm-admin repair [--apply]\n";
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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty() || args.size() > 2) return Usage();
  const std::string_view command = args[0];
  const std::string_view option = args.size() == 2 ? args[1] : std::string_view();
  const bool isCheck = command == "check" && (option.empty() || option == "--json");
  const bool isRepair = command == "repair" && (option.empty() || option == "--apply");
  if (!isCheck && !isRepair) return Usage();

  if (cm::Error err = cm::conf::LoadDatabase()) {
    std::cerr << err.Text() << "\n";
    return kUnreadable;
  }
  cm::db::Engine engine(EngineFromSettings());
  cm::services::ConsistencyService service(engine);
  return isCheck ? Check(service, option == "--json") : Repair(service, option == "--apply");
}
