#include "support/ledger_invariants.h"

#include <cstdint>
#include <map>
#include <set>
#include <tuple>

namespace cm::test {
namespace {

// Each check is a query whose every row is one violation, described by its cells.
struct Check {
  const char* what;
  const char* sql;
};

const Check kChecks[] = {
    {"contract paid is not the sum of its payments (id, paid, sum)",
     "SELECT c.id, c.paid, s.total FROM cm_contracts c JOIN (SELECT c2.id, "
     "COALESCE(SUM(p.price), 0) AS total FROM cm_contracts c2 LEFT JOIN cm_contracts_paid p ON "
     "p.contracts_id = c2.id AND p.project_id = c2.project_id AND p.bidsection_id = "
     "c2.bidsection_id GROUP BY c2.id) s ON s.id = c.id WHERE c.paid <> s.total"},
    {"contract returned is not the sum of its returns (id, returned, sum)",
     "SELECT c.id, c.returned, s.total FROM cm_contracts c JOIN (SELECT c2.id, "
     "COALESCE(SUM(r.price), 0) AS total FROM cm_contracts c2 LEFT JOIN cm_contracts_return r ON "
     "r.contracts_id = c2.id AND r.project_id = c2.project_id AND r.bidsection_id = "
     "c2.bidsection_id GROUP BY c2.id) s ON s.id = c.id WHERE c.returned <> s.total"},
    {"section totals differ from its contract's (section id, contract id)",
     "SELECT t.id, c.id FROM cm_tree_contracts t JOIN cm_contracts c ON c.id = t.contract_id "
     "WHERE t.contracts_paid <> c.paid OR t.contract_returned <> c.returned"},
    {"bid-section node paid is not the sum of its payments (node id, paid, sum)",
     "SELECT t.id, t.contracts_paid, COALESCE((SELECT SUM(p.price) FROM cm_contracts_paid p "
     "WHERE p.project_id = t.project_id AND p.bidsection_id = t.bidsection_id), 0) AS total "
     "FROM cm_tree t WHERE t.isdelete = 0 AND t.isfolder = 0 HAVING t.contracts_paid <> total"},
    {"bid-section node returned is not the sum of its returns (node id, returned, sum)",
     "SELECT t.id, t.contracts_returned, COALESCE((SELECT SUM(r.price) FROM cm_contracts_return "
     "r WHERE r.project_id = t.project_id AND r.bidsection_id = t.bidsection_id), 0) AS total "
     "FROM cm_tree t WHERE t.isdelete = 0 AND t.isfolder = 0 HAVING t.contracts_returned <> "
     "total"},
    {"two contracts on one section (tree id, project, bid section, count)",
     "SELECT tree_id, project_id, bidsection_id, COUNT(*) AS n FROM cm_contracts GROUP BY "
     "tree_id, project_id, bidsection_id HAVING n > 1"},
    {"section carries a contract of another section or none (section id, contract id)",
     "SELECT t.id, t.contract_id FROM cm_tree_contracts t LEFT JOIN cm_contracts c ON c.id = "
     "t.contract_id WHERE t.contract_id <> 0 AND t.project_id IS NOT NULL AND (c.id IS NULL OR "
     "c.tree_id <> t.tree_id)"},
    {"contract orphaned: its section carries another (contract id, section id, carried)",
     "SELECT c.id, t.id, t.contract_id FROM cm_contracts c JOIN cm_tree_contracts t ON "
     "t.tree_id = c.tree_id AND t.project_id = c.project_id AND t.bidsection_id = "
     "c.bidsection_id WHERE t.contract_id <> c.id"},
};

std::string Cells(const db::Row& row) {
  std::string text;
  for (const auto& cell : row) text += (text.empty() ? "" : ", ") + cell.value_or("NULL");
  return text;
}

void CheckFolderTrees(db::Executor& db, std::vector<std::string>& violations) {
  auto read = db.Query(
      "SELECT id, project_id, parent_id, depth, serial, attribution FROM cm_tree WHERE "
      "isdelete = 0 ORDER BY id",
      {});
  if (read.err) {
    violations.push_back("cannot read cm_tree: " + read.err.Text());
    return;
  }
  struct Node {
    std::int64_t id, project, parent, depth, serial;
    std::string attribution;
  };
  auto as_int = [](const std::optional<std::string>& cell) {
    return cell ? std::stoll(*cell) : std::int64_t{0};
  };
  std::map<std::int64_t, Node> nodes;
  for (const auto& r : read.value.rows)
    nodes[as_int(r[0])] = Node{as_int(r[0]), as_int(r[1]), as_int(r[2]),
                               as_int(r[3]), as_int(r[4]), r[5].value_or("")};
  std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t>> sibling_serials;
  for (const auto& [id, node] : nodes) {
    const std::string name = "folder-tree node " + std::to_string(id);
    if (!sibling_serials.emplace(node.project, node.parent, node.serial).second)
      violations.push_back(name + " repeats a sibling's serial " + std::to_string(node.serial));
    if (node.parent == 0) {
      if (!node.attribution.empty())
        violations.push_back(name + " is top-level with attribution '" + node.attribution + "'");
      continue;
    }
    auto parent = nodes.find(node.parent);
    if (parent == nodes.end()) {
      violations.push_back(name + " names a parent " + std::to_string(node.parent) +
                           " that is not live");
      continue;
    }
    const std::string prefix =
        parent->second.attribution + std::to_string(parent->second.serial) + "-";
    if (node.attribution != prefix)
      violations.push_back(name + " has attribution '" + node.attribution +
                           "' instead of its parent's children prefix '" + prefix + "'");
    if (node.depth != parent->second.depth + 1)
      violations.push_back(name + " has depth " + std::to_string(node.depth) +
                           " under a parent of depth " + std::to_string(parent->second.depth));
  }
}

}  // namespace

std::vector<std::string> LedgerInvariantViolations(db::Executor& db) {
  std::vector<std::string> violations;
  CheckFolderTrees(db, violations);
  for (const Check& check : kChecks) {
    auto rows = db.Query(check.sql, {});
    if (rows.err) {
      violations.push_back(std::string("cannot check: ") + check.what + ": " + rows.err.Text());
      continue;
    }
    for (const db::Row& row : rows.value.rows)
      violations.push_back(std::string(check.what) + ": " + Cells(row));
  }
  return violations;
}

}  // namespace cm::test
